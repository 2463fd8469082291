#include "platform/Time.h"

namespace velta::platform {

void LocalTime(std::time_t t, std::tm& local, long& offsetSeconds) {
    local = {};
    localtime_r(&t, &local);
    offsetSeconds = local.tm_gmtoff;
}

std::tm LocalTime(std::time_t t) {
    std::tm local{};
    long offset = 0;
    LocalTime(t, local, offset);
    return local;
}

std::time_t FromUtc(std::tm& utc) { return timegm(&utc); }

}  // namespace velta::platform
