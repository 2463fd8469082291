/*
 * Converts between UTC seconds and broken-down time with the C library's localtime_r and timegm.
 */
#include "platform/Time.h"

namespace velta::platform {

void LocalTime(std::time_t t, std::tm& local, long& offsetSeconds) {
    local = {};
    localtime_r(&t, &local);
    offsetSeconds = local.tm_gmtoff;
}

std::time_t FromUtc(std::tm& utc) { return timegm(&utc); }

}  // namespace velta::platform
