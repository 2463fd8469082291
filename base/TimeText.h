// Times as files and JSON documents carry them.
#pragma once

#include <chrono>
#include <string>

// RFC 3339 local time with its zone, "2026-12-17T14:03:27+01:00".
std::string Rfc3339Time(std::chrono::system_clock::time_point when);
