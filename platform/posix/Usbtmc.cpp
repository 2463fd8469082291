/*
 * Exchanges data with a USB test instrument through the kernel's usbtmc device. The descriptor is
 * opened in blocking mode, so the driver's own timeout, set by SetTimeout, bounds a transfer.
 */
#include "platform/Usbtmc.h"

#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velta::platform {

bool UsbtmcGone(int err) {
    return err == ENODEV || err == ENXIO || err == ESHUTDOWN || err == EPIPE;
}

int UsbtmcDevice::Open(const std::string& path) {
    Close();
    int fd;
    do fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    fd_ = fd;
    return 0;
}

void UsbtmcDevice::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void UsbtmcDevice::SetTimeout(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline already passed still gives the driver 100 ms, and one an hour away is cut to
    // 600000 ms.
    uint32_t ms = static_cast<uint32_t>(std::clamp<long long>(left, 100, 600000));
    (void)ioctl(fd_, USBTMC_IOCTL_SET_TIMEOUT, &ms);
}

int UsbtmcDevice::Write(const char* data, size_t size, size_t* done) {
    *done = 0;
    const ssize_t n = write(fd_, data, size);
    if (n < 0) return errno;
    // A transfer of no bytes counts as an error, so a caller repeating until all is written cannot
    // spin without progress.
    if (n == 0) return EIO;
    *done = static_cast<size_t>(n);
    return 0;
}

int UsbtmcDevice::Read(char* data, size_t size, size_t* got) {
    *got = 0;
    const ssize_t n = read(fd_, data, size);
    if (n < 0) return errno;
    if (n == 0) return EIO;
    *got = static_cast<size_t>(n);
    return 0;
}

}  // namespace velta::platform
