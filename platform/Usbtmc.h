// A USBTMC device file (a measuring instrument on USB): the operating system's side. A failure
// is the system's error number (0: done), never an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Terminal.h"  // Clock

namespace velta::platform {

class UsbtmcDevice {
public:
    UsbtmcDevice() = default;
    ~UsbtmcDevice() { Close(); }
    UsbtmcDevice(const UsbtmcDevice&) = delete;
    UsbtmcDevice& operator=(const UsbtmcDevice&) = delete;

    // 0 or errno.
    int Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // The device's own time-out for the next transfers, from the time left to the deadline
    // (100 ms to 10 minutes).
    void SetTimeout(Clock::time_point deadline);
    // One blocking write (a signal gives EINTR): 0 with *done, or errno (ETIMEDOUT).
    int Write(const char* data, size_t size, size_t* done);
    // One blocking read of at most one message: 0 with *got, or errno (ETIMEDOUT).
    int Read(char* data, size_t size, size_t* got);

private:
    int fd_ = -1;
};

// Whether err says the instrument went away.
bool UsbtmcGone(int err);

}  // namespace velta::platform
