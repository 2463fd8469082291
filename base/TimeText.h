// Times as files and JSON documents carry them, and as a person reads them.
#pragma once

#include <chrono>
#include <string>

// RFC 3339 local time with its zone, "2026-12-17T14:03:27+01:00".
std::string Rfc3339Time(std::chrono::system_clock::time_point when);

// Local time with its offset, as a person reads it on a page or in a table:
// "17. 12. 2026 14:03:27 (UTC+01:00)".
std::string ReadableTime(std::chrono::system_clock::time_point when);
// An RFC 3339 time of any zone ("Z", "+05:30", fractions of a second allowed) shown as above in
// this machine's local time; a text of another shape as it is, nothing as "neuvedeno".
std::string ReadableTime(const std::string& rfc3339);
