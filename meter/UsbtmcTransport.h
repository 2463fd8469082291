// SCPI through the Linux kernel's USBTMC driver (/dev/usbtmcN): a write() is one command
// message, a read() gives the answer message; the driver's own time-out bounds each, and is
// set from the deadline before every call.
#pragma once

#include <string>

#include "meter/Transport.h"
#include "platform/Usbtmc.h"

namespace meter {

class UsbtmcTransport final : public Transport {
public:
    UsbtmcTransport() = default;
    ~UsbtmcTransport() override { UsbtmcTransport::Close(); }

    // Opens the device file. 0, meOpenFailed, meAccessDenied (with the udev rule hint) or
    // meBusy.
    int Open(const std::string& device);

    int WriteLine(std::string_view command, Clock::time_point deadline) override;
    int ReadLine(std::string& line, Clock::time_point deadline) override;
    void Close() override {
        device_file_.Close();
        buffer_.Clear();
    }
    std::string Describe() const override { return "usbtmc:" + device_; }

private:
    std::string device_;
    velta::platform::UsbtmcDevice device_file_;
    LineBuffer buffer_;
};

}  // namespace meter
