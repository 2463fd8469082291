// Calendar time: a moment in the local zone with its offset, and a UTC calendar time as a
// moment.
#pragma once

#include <ctime>

namespace velta::platform {

// The local calendar time of t and the zone's offset east of UTC then, in seconds.
void LocalTime(std::time_t t, std::tm& local, long& offsetSeconds);

// The same without the offset.
inline std::tm LocalTime(std::time_t t) {
    std::tm local{};
    long offset = 0;
    LocalTime(t, local, offset);
    return local;
}

// The moment a UTC calendar time names (normalising its fields).
std::time_t FromUtc(std::tm& utc);

}  // namespace velta::platform
