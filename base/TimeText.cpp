/*
 * Formats moments as RFC 3339 or readable local time, and parses RFC 3339 text back for display.
 * Both formatters get the local fields and the zone offset from one LocalTime call, so the two
 * agree. The text overload of ReadableTime checks the shape, converts to a UTC moment and hands it
 * to the other overload.
 */
#include "base/TimeText.h"

#include <cstdio>
#include <ctime>

#include "platform/Time.h"

namespace {

// "+01:00" of an offset east of UTC.
std::string Offset(long seconds) {
    // The sign is written separately, so the minutes are taken from the absolute value: -12600 s
    // gives 210 minutes, "-03:30". The remainder by a day keeps the hours to two digits.
    const int minutes = static_cast<int>(((seconds < 0 ? -seconds : seconds) / 60) % (24 * 60));
    char text[32];
    std::snprintf(text, sizeof text, "%c%02d:%02d", seconds < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

// Reads exactly n decimal digits starting at at. On false, value may already hold part of the
// number.
bool Digits(const std::string& s, size_t at, size_t n, int& value) {
    if (at + n > s.size()) return false;
    value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::string Rfc3339Time(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    long offset = 0;
    velta::platform::LocalTime(t, local, offset);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text + Offset(offset);
}

std::string ReadableTime(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    long offset = 0;
    velta::platform::LocalTime(t, local, offset);
    char text[64];
    std::snprintf(text, sizeof text, "%d. %d. %d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return std::string(text) + " (UTC" + Offset(offset) + ")";
}

std::string ReadableTime(const std::string& t) {
    if (t.empty()) return "neuvedeno";
    std::tm utc{};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The length test comes before the fixed indexes up to 18 are read; the first Digits call
    // checks its own bounds.
    if (!Digits(t, 0, 4, y) || t.size() < 19 || t[4] != '-' || !Digits(t, 5, 2, mo) ||
        t[7] != '-' || !Digits(t, 8, 2, d) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') ||
        !Digits(t, 11, 2, h) || t[13] != ':' || !Digits(t, 14, 2, mi) || t[16] != ':' ||
        !Digits(t, 17, 2, s))
        return t;
    size_t at = 19;
    if (at < t.size() && t[at] == '.')
        for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9';) ++at;
    long offset = 0;  // seconds east of UTC
    if (at + 1 == t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        offset = 0;
    } else if (int oh = 0, om = 0; at + 6 == t.size() && (t[at] == '+' || t[at] == '-') &&
                                   Digits(t, at + 1, 2, oh) && t[at + 3] == ':' &&
                                   Digits(t, at + 4, 2, om)) {
        // "+05:30" gives 5 * 3600 + 30 * 60 = 19800.
        offset = (t[at] == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
    } else {
        return t;  // no zone: which moment it names is not known
    }
    // std::tm counts years from 1900 and months from 0.
    utc.tm_year = y - 1900;
    utc.tm_mon = mo - 1;
    utc.tm_mday = d;
    utc.tm_hour = h;
    utc.tm_min = mi;
    utc.tm_sec = s;
    // The fields were read as if UTC, so an eastern offset is subtracted: 14:03:27+01:00 is
    // 13:03:27 UTC.
    const std::time_t moment = velta::platform::FromUtc(utc) - offset;
    return ReadableTime(std::chrono::system_clock::from_time_t(moment));
}
