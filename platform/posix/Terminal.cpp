#include "platform/Terminal.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/posix/TerminalSettings.h"
#include "platform/posix/Wait.h"

namespace velta::platform {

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

bool IsPtyDevice(int fd) {
    struct stat info {};
    // Unix98 pseudo-terminal slaves have majors 136 to 143.
    return fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && major(info.st_rdev) >= 136 &&
           major(info.st_rdev) <= 143;
}

// A pseudo-terminal keeps no parity: a C library may then report EINVAL when nothing else
// changed. Everything else taken is enough there, as the terminal has no line to check.
int SetLine(int fd, const termios& wanted) {
    if (tcsetattr(fd, TCSANOW, &wanted) == 0) return 0;
    const int err = errno;
    if (err != EINVAL || (wanted.c_cflag & PARENB) == 0) return err;
    termios now{};
    if (tcgetattr(fd, &now) != 0) return err;
    const tcflag_t others = ~static_cast<tcflag_t>(PARENB);
    const bool rest = (now.c_cflag & others) == (wanted.c_cflag & others) &&
                      now.c_iflag == wanted.c_iflag && cfgetispeed(&now) == cfgetispeed(&wanted);
    return rest && (now.c_cflag & PARENB) == 0 && IsPtyDevice(fd) ? 0 : err;
}

}  // namespace

struct Terminal::Saved {
    termios settings;
};

bool SpeedConstant(uint32_t rate, speed_t* constant) {
    for (const auto& s : kSpeeds) {
        if (s.rate == rate) {
            *constant = s.constant;
            return true;
        }
    }
    return false;
}

bool KnownSpeed(uint32_t rate) {
    speed_t constant;
    return SpeedConstant(rate, &constant);
}

bool DeviceGone(int err) { return err == EIO || err == ENXIO || err == ENODEV; }

int MakeLineSettings(termios* t, const LineSettings& s) {
    speed_t speed;
    if (!SpeedConstant(s.rate, &speed)) return EINVAL;
    if (s.stopBits != 1 && s.stopBits != 2) return EINVAL;
    cfmakeraw(t);
    t->c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    t->c_cflag |= CS8 | CLOCAL | CREAD;
    if (s.stopBits == 2) t->c_cflag |= CSTOPB;
    if (s.parity != Parity::None) t->c_cflag |= PARENB;
    if (s.parity == Parity::Odd) t->c_cflag |= PARODD;
    if (s.dropFaulty) t->c_iflag |= INPCK | IGNPAR;
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
    if (cfsetspeed(t, speed) != 0) return EINVAL;
    return 0;
}

std::optional<Clock::duration> LatencyTimer(const std::string& path, const std::string& sysRoot) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string name(real);
    free(real);
    name = name.substr(name.find_last_of('/') + 1);
    std::ifstream timer(sysRoot + "/class/tty/" + name + "/device/latency_timer");
    int ms = -1;
    if (!(timer >> ms) || ms < 0 || ms > 255) return std::nullopt;
    return std::chrono::milliseconds(ms + 1);
}

Terminal::Terminal() = default;

Terminal::~Terminal() { Close(); }

void Terminal::Close() {
    if (fd_ < 0) return;
    // A terminal that is not only ours (a console, a pseudo-terminal, a port another program
    // set up) gets its settings back.
    if (saved_) (void)tcsetattr(fd_, TCSANOW, &saved_->settings);
    saved_.reset();
    // Closing drops the flock and the TIOCEXCL with it.
    close(fd_);
    fd_ = -1;
}

int Terminal::Open(const std::string& path, bool readOnly) {
    Close();
    int fd;
    do {
        fd = open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // EBUSY: another program set TIOCEXCL (honoured for users other than root).
    if (fd < 0) return errno;
    if (!isatty(fd)) {
        close(fd);
        return ENOTTY;
    }
    // The advisory lock keeps out a second program even where TIOCEXCL does not (root).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        return EBUSY;
    }
    (void)ioctl(fd, TIOCEXCL);
    // A USB serial converter holds received bytes back for up to its latency timer unless
    // asked not to. Devices without the setting (and pseudo-terminals) refuse: ignored.
    serial_struct info{};
    if (ioctl(fd, TIOCGSERIAL, &info) == 0 && (info.flags & ASYNC_LOW_LATENCY) == 0) {
        info.flags |= ASYNC_LOW_LATENCY;
        (void)ioctl(fd, TIOCSSERIAL, &info);
    }
    fd_ = fd;
    termios found{};
    if (tcgetattr(fd, &found) == 0) saved_ = std::make_unique<Saved>(Saved{found});
    return 0;
}

int Terminal::Apply(const LineSettings& settings) {
    if (fd_ < 0) return EBADF;
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return errno;
    if (int err = MakeLineSettings(&t, settings)) return err;
    return SetLine(fd_, t);
}

int Terminal::Write(const uint8_t* data, size_t size, size_t* done) {
    *done = 0;
    for (;;) {
        const ssize_t n = write(fd_, data, size);
        if (n >= 0) {
            *done = static_cast<size_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

int Terminal::Read(uint8_t* data, size_t size, size_t* got) {
    *got = 0;
    for (;;) {
        const ssize_t n = read(fd_, data, size);
        if (n >= 0) {
            *got = static_cast<size_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

int Terminal::Wait(unsigned events, Clock::time_point deadline, unsigned* ready) {
    return posix::WaitFd(fd_, events, deadline, ready);
}

int Terminal::PurgeInput() { return tcflush(fd_, TCIFLUSH) == 0 ? 0 : errno; }

size_t Terminal::Waiting() const {
    int n = 0;
    if (fd_ < 0 || ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

bool Terminal::IsPseudoTerminal() const { return fd_ >= 0 && IsPtyDevice(fd_); }

}  // namespace velta::platform
