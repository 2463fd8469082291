#include "base/TimeText.h"

#include <ctime>

std::string Rfc3339Time(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    const std::string s = text;
    // strftime writes the zone as +0100; RFC 3339 wants +01:00.
    const size_t n = s.size();
    if (n < 5 || (s[n - 5] != '+' && s[n - 5] != '-')) return s;
    return s.substr(0, n - 2) + ":" + s.substr(n - 2);
}
