// SCPI over a serial line (RS-232 meters): 8 data bits, 1 stop bit, the speed, parity and
// line end the meter is set to. The device is opened for this program alone, as the driver
// libraries open theirs (TIOCEXCL and an advisory flock), in raw mode.
#pragma once

#include <cstdint>
#include <string>

#include "meter/Transport.h"

namespace meter {

enum class SerialParity { None, Even, Odd };

struct SerialSettings {
    uint32_t baud = 9600;
    SerialParity parity = SerialParity::None;
    std::string lineEnd = "\n";  // what ends a command: "\n", "\r\n" or "\r"
};

class SerialTransport final : public FdTransport {
public:
    SerialTransport() = default;

    // Opens and sets up the device. 0, meOpenFailed, meAccessDenied (with the dialout hint),
    // meBusy, or meBadTarget for a speed the system does not know.
    int Open(const std::string& device, const SerialSettings& settings);

    int WriteLine(std::string_view command, Clock::time_point deadline) override;
    int ReadLine(std::string& line, Clock::time_point deadline) override;
    std::string Describe() const override;

private:
    std::string device_;
    SerialSettings settings_;
};

}  // namespace meter
