#include "drivers/transport/Serial.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "drivers/VeltaDriver.h"
#include "drivers/transport/Errors.h"

namespace velta::drv {

namespace {

struct Speed {
    uint32_t rate;
    speed_t constant;
};

constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Waits for events on fd until the deadline. Gives revents, 0 on time-out, -1 on failure.
int WaitFor(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const timespec left = deadline.Remaining();
        const int n = ppoll(&p, 1, &left, nullptr);
        if (n > 0) return p.revents;
        if (n == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

bool SpeedConstant(uint32_t rate, speed_t* constant) {
    for (const auto& s : kSpeeds) {
        if (s.rate == rate) {
            *constant = s.constant;
            return true;
        }
    }
    return false;
}

SerialLine::~SerialLine() {
    if (fd_ >= 0) close(fd_);
}

int SerialLine::Open(const std::string& device) {
    int fd;
    do {
        fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        return Fail(OpenFailureCode(err), OpenFailureText(device, err));
    }
    if (!isatty(fd)) {
        close(fd);
        return Fail(deNotTerminal, FitDevice("", device, " není sériový port."));
    }
    fd_ = fd;
    const int code = Configure(9600, 2, Parity::None);
    if (code != 0) {
        close(fd_);
        fd_ = -1;
        return Fail(code, FitDevice("Nelze nastavit linku ", device, "."));
    }
    return 0;
}

int MakeLineSettings(termios* t, uint32_t rate, uint32_t stopBits, Parity parity) {
    speed_t speed;
    if (!SpeedConstant(rate, &speed)) return deBadSpeed;
    if (stopBits != 1 && stopBits != 2) return deBadArgument;
    cfmakeraw(t);
    t->c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    t->c_cflag |= CS8 | CLOCAL | CREAD;
    if (stopBits == 2) t->c_cflag |= CSTOPB;
    if (parity != Parity::None) t->c_cflag |= PARENB;
    if (parity == Parity::Odd) t->c_cflag |= PARODD;
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
    if (cfsetspeed(t, speed) != 0) return deBadSpeed;
    return 0;
}

int SerialLine::Configure(uint32_t rate, uint32_t stopBits, Parity parity) {
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return deLineSetup;
    if (int code = MakeLineSettings(&t, rate, stopBits, parity)) return code;
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return deLineSetup;
    rate_ = rate;
    return 0;
}

int SerialLine::Send(const uint8_t* data, size_t size, uint32_t waitTime,
                     Clock::time_point* lineFree) {
    tcflush(fd_, TCIFLUSH);
    const Deadline deadline =
        Deadline::After(LineTime(size, rate_) + std::chrono::milliseconds(waitTime));
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd_, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return deWriteFailed;
        const int ev = WaitFor(fd_, POLLOUT, deadline);
        if (ev <= 0 || (ev & POLLOUT) == 0) return deWriteFailed;
    }
    *lineFree = Clock::now() + LineTime(size, rate_);
    return 0;
}

int SerialLine::Receive(uint8_t* data, size_t size, const Deadline& deadline, size_t* got) {
    *got = 0;
    while (*got < size) {
        const ssize_t n = read(fd_, data + *got, size - *got);
        if (n > 0) {
            *got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return deReadFailed;
        const int ev = WaitFor(fd_, POLLIN, deadline);
        if (ev == 0) return deTimeout;
        if (ev < 0 || (ev & POLLIN) == 0) return deReadFailed;
    }
    return 0;
}

}  // namespace velta::drv
