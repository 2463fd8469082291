// SCPI through the Linux kernel's USBTMC driver (/dev/usbtmcN): a write() is one command
// message, a read() gives the answer message; the driver's own time-out bounds each, and is
// set from the deadline before every call.
#pragma once

#include <string>

#include "meter/Transport.h"

namespace meter {

class UsbtmcTransport final : public FdTransport {
public:
    UsbtmcTransport() = default;

    // Opens the device file. 0, meOpenFailed, meAccessDenied (with the udev rule hint) or
    // meBusy.
    int Open(const std::string& device);

    int WriteLine(std::string_view command, Clock::time_point deadline) override;
    int ReadLine(std::string& line, Clock::time_point deadline) override;
    std::string Describe() const override { return "usbtmc:" + device_; }

private:
    // Gives the driver the time left to the deadline (at least its 100 ms minimum).
    void SetTimeout(Clock::time_point deadline);

    std::string device_;
};

}  // namespace meter
