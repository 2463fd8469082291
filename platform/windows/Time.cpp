#include "platform/Time.h"

namespace velta::platform {

void LocalTime(std::time_t t, std::tm& local, long& offsetSeconds) {
    local = {};
    localtime_s(&local, &t);
    // The local fields read as UTC are ahead of the moment by the offset.
    std::tm asUtc = local;
    offsetSeconds = static_cast<long>(_mkgmtime(&asUtc) - t);
}

std::time_t FromUtc(std::tm& utc) { return _mkgmtime(&utc); }

}  // namespace velta::platform
