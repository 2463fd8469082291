// The instrument as a user names it: "tcp:HOST[:PORT]", "usbtmc:/dev/usbtmc0",
// "serial:DEVICE[:BAUD]" or "manual". DEVICE is a path, or a device server's serial port
// (rfc2217://HOST:PORT, socket://HOST:PORT). The string only ever names a host or a device to
// open; nothing of it is run or joined into another path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "meter/SerialTransport.h"

namespace meter {

enum class MeterKind { Tcp, Usbtmc, Serial, Manual };

struct MeterTarget {
    MeterKind kind = MeterKind::Manual;
    std::string host;      // Tcp: an address or a name ("::1" or "[::1]" for IPv6)
    uint16_t port = 5025;  // Tcp
    std::string device;    // Usbtmc, Serial: the device file
    uint32_t baud = 9600;  // Serial
};

// false with a Czech text for anything else (a missing host or device, a port outside
// 1..65535, a speed that is not a number, an unknown kind).
bool ParseMeterTarget(std::string_view text, MeterTarget& target, std::string& error);

// The target as a string again, e.g. for the settings file.
std::string FormatMeterTarget(const MeterTarget& target);

}  // namespace meter
