// SCPI over a serial line (RS-232 meters): 8 data bits, 1 stop bit, the speed, parity and
// line end the meter is set to. The device is opened for this program alone, as the driver
// libraries open theirs (TIOCEXCL and an advisory flock), in raw mode; an RFC 2217 or raw TCP
// port of a device server (rfc2217://HOST:PORT, socket://HOST:PORT) serves as well.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "line/ByteLine.h"
#include "meter/Transport.h"

namespace meter {

enum class SerialParity { None, Even, Odd };

struct SerialSettings {
    uint32_t baud = 9600;
    SerialParity parity = SerialParity::None;
    std::string lineEnd = "\n";  // what ends a command: "\n", "\r\n" or "\r"
};

class SerialTransport final : public Transport {
public:
    SerialTransport() = default;
    ~SerialTransport() override { SerialTransport::Close(); }

    // Opens and sets up the device. 0, meOpenFailed, meAccessDenied (with the dialout hint),
    // meBusy, or meBadTarget for a speed the system does not know.
    int Open(const std::string& device, const SerialSettings& settings);

    int WriteLine(std::string_view command, Clock::time_point deadline) override;
    int ReadLine(std::string& line, Clock::time_point deadline) override;
    void Close() override;
    std::string Describe() const override;

private:
    // The device's failure of the line's code c, in the meter's codes and words.
    int OpenFailure(int c);

    std::unique_ptr<velta::line::ByteLine> line_;
    LineBuffer buffer_;
    std::string device_;
    SerialSettings settings_;
};

}  // namespace meter
