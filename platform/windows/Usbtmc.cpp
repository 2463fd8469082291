#include "platform/Usbtmc.h"

#include <windows.h>

namespace velta::platform {

// Windows has no USBTMC device files: the instrument is reached over TCP or its serial port.
bool UsbtmcGone(int) { return false; }

int UsbtmcDevice::Open(const std::string&) {
    Close();
    return ERROR_NOT_SUPPORTED;
}

void UsbtmcDevice::Close() { fd_ = -1; }

void UsbtmcDevice::SetTimeout(Clock::time_point) {}

int UsbtmcDevice::Write(const char*, size_t, size_t* done) {
    *done = 0;
    return ERROR_INVALID_HANDLE;
}

int UsbtmcDevice::Read(char*, size_t, size_t* got) {
    *got = 0;
    return ERROR_INVALID_HANDLE;
}

}  // namespace velta::platform
