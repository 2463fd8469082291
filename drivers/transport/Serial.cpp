#include "drivers/transport/Serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

// What a device that went away gives: a USB converter pulled out, a pseudo-terminal whose
// other end closed.
bool Gone(int err) { return err == EIO || err == ENXIO || err == ENODEV; }

// A USB serial converter holds received bytes back for up to its latency timer (often 16 ms)
// unless asked not to. Devices without the setting (and pseudo-terminals) refuse: ignored.
void AskLowLatency(int fd) {
    serial_struct info{};
    if (ioctl(fd, TIOCGSERIAL, &info) != 0 || (info.flags & ASYNC_LOW_LATENCY) != 0) return;
    info.flags |= ASYNC_LOW_LATENCY;
    (void)ioctl(fd, TIOCSSERIAL, &info);
}

std::string BusyText(const std::string& device) {
    const std::string holder = LockHolder(device);
    if (holder.empty())
        return FitDevice("Port ", device,
                         " používá jiný program: zavřete jej nebo zvolte jiný port.");
    return FitDevice("Port ", device, " používá program " + holder + ": zavřete jej.");
}

// A failure of a line already open, recorded with its device and the system's reason (err,
// or 0 for none), so that _Error never shows another device's detail of the same code.
int LineFailure(int code, const std::string& device, int err) {
    const std::string reason = err != 0 ? ": " + SystemReason(err) + "." : ".";
    switch (code) {
        case deLineSetup:
            return Fail(code, FitDevice("Nelze nastavit linku ", device, reason));
        case deWriteFailed:
            return Fail(code, FitDevice("Dotaz nelze odeslat na ", device,
                                        err != 0 ? reason : ": linka nepřijímá data."));
        case deReadFailed:
            return Fail(code, FitDevice("Chyba při čtení z ", device, reason));
        default:
            return code;
    }
}

}  // namespace

std::string LockHolder(const std::string& path, const std::string& locks) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return {};
    std::ifstream in(locks);
    std::string line;
    while (std::getline(in, line)) {
        // "1: FLOCK  ADVISORY  WRITE 4242 00:05:87 0 EOF"; a waiting lock has "->" after the id.
        std::istringstream words(line);
        std::string id, type, mode, access, where;
        long pid = 0;
        if (!(words >> id >> type)) continue;
        if (type == "->" && !(words >> type)) continue;
        if (!(words >> mode >> access >> pid >> where) || pid <= 0) continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        if (major != major(info.st_dev) || minor != minor(info.st_dev) || inode != info.st_ino)
            continue;
        std::ifstream commFile("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(commFile, name);
        if (name.empty()) return "PID " + std::to_string(pid);
        return name + " (PID " + std::to_string(pid) + ")";
    }
    return {};
}

std::optional<Clock::duration> SystemDeliveryMargin(int fd, const std::string& path,
                                                    const std::string& sysRoot) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return std::nullopt;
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

Clock::duration StartingDeliveryMargin(int fd) {
    struct stat info {};
    // Unix98 pseudo-terminal slaves.
    if (fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && major(info.st_rdev) >= 136 &&
        major(info.st_rdev) <= 143)
        return Clock::duration::zero();
    return kUnknownDeliveryMargin;
}

bool SpeedConstant(uint32_t rate, speed_t* constant) {
    for (const auto& s : kSpeeds) {
        if (s.rate == rate) {
            *constant = s.constant;
            return true;
        }
    }
    return false;
}

SerialLine::~SerialLine() { CloseFd(); }

void SerialLine::CloseFd() {
    if (fd_ < 0) return;
    // A terminal that is not only ours (a console, a pseudo-terminal, a port another program
    // set up) gets its settings back; a device already gone refuses, which does no harm.
    if (saved_) (void)tcsetattr(fd_, TCSANOW, &*saved_);
    saved_.reset();
    // Closing drops the flock and the TIOCEXCL with it.
    close(fd_);
    fd_ = -1;
}

int SerialLine::Open(const std::string& device) {
    path_ = device;
    int err = 0;
    const int code = OpenDevice(&err);
    // What the replies taught survives a reopen of the same path, not a new open.
    if (code == 0) margin_.Reset(SystemDeliveryMargin(fd_, device), StartingDeliveryMargin(fd_));
    return code;
}

int SerialLine::OpenDevice(int* sysErr) {
    const std::string& device = path_;
    int fd;
    do {
        fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        *sysErr = err;
        // EBUSY: another program set TIOCEXCL (honoured for users other than root).
        if (err == EBUSY) return Fail(deBusy, BusyText(device));
        return Fail(OpenFailureCode(err), OpenFailureText(device, err));
    }
    if (!isatty(fd)) {
        close(fd);
        return Fail(deNotTerminal, FitDevice("", device, " není sériový port."));
    }
    // The advisory lock keeps out a second program even where TIOCEXCL does not (root).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        return Fail(deBusy, BusyText(device));
    }
    (void)ioctl(fd, TIOCEXCL);
    AskLowLatency(fd);
    fd_ = fd;
    termios found{};
    if (tcgetattr(fd, &found) == 0) saved_ = found;
    const int code = Apply(rate_, stopBits_, parity_);
    if (code != 0) {
        CloseFd();
        return code;  // recorded by Apply
    }
    return 0;
}

int SerialLine::Reopen() {
    CloseFd();
    int err = 0;
    const int code = OpenDevice(&err);
    // The path is missing or leads nowhere until the device is plugged in again.
    if (code == deOpenFailed && (err == ENOENT || Gone(err))) return Lost();
    return code;
}

int SerialLine::Lost() {
    CloseFd();
    return Fail(deDisconnected, FitDevice("Převodník ", path_,
                                          " byl odpojen: připojte jej, další dotaz jej otevře."));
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

int SerialLine::Apply(uint32_t rate, uint32_t stopBits, Parity parity) {
    termios t{};
    if (tcgetattr(fd_, &t) != 0)
        return Gone(errno) ? Lost() : LineFailure(deLineSetup, path_, errno);
    if (int code = MakeLineSettings(&t, rate, stopBits, parity)) return code;
    if (tcsetattr(fd_, TCSANOW, &t) != 0)
        return Gone(errno) ? Lost() : LineFailure(deLineSetup, path_, errno);
    return 0;
}

int SerialLine::Configure(uint32_t rate, uint32_t stopBits, Parity parity) {
    termios check{};
    if (int code = MakeLineSettings(&check, rate, stopBits, parity)) return code;
    if (fd_ < 0) {
        if (int code = Reopen()) return code;
    }
    if (int code = Apply(rate, stopBits, parity)) return code;
    rate_ = rate;
    stopBits_ = stopBits;
    parity_ = parity;
    return 0;
}

int SerialLine::Send(const uint8_t* data, size_t size, uint32_t waitTime,
                     Clock::time_point* lineFree) {
    discardedStale_ = Waiting() > 0;
    if (tcflush(fd_, TCIFLUSH) != 0 && Gone(errno)) return Lost();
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
        if (n < 0 && Gone(errno)) return Lost();
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return LineFailure(deWriteFailed, path_, errno);
        const int ev = WaitFor(fd_, POLLOUT, deadline);
        if (ev > 0 && (ev & (POLLHUP | POLLERR)) != 0 && (ev & POLLOUT) == 0) return Lost();
        if (ev < 0) return LineFailure(deWriteFailed, path_, errno);
        if ((ev & POLLOUT) == 0) return LineFailure(deWriteFailed, path_, 0);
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
        // End of file on a terminal in raw mode: the line was hung up.
        if (n == 0) return Lost();
        if (errno == EINTR) continue;
        if (Gone(errno)) return Lost();
        if (errno != EAGAIN && errno != EWOULDBLOCK) return LineFailure(deReadFailed, path_, errno);
        const int ev = WaitFor(fd_, POLLIN, deadline);
        if (ev == 0) return deTimeout;
        if (ev > 0 && (ev & POLLIN) == 0 && (ev & (POLLHUP | POLLERR)) != 0) return Lost();
        if (ev < 0) return LineFailure(deReadFailed, path_, errno);
        if ((ev & POLLIN) == 0) return LineFailure(deReadFailed, path_, 0);
    }
    return 0;
}

size_t SerialLine::Waiting() const {
    int n = 0;
    if (fd_ < 0 || ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

int SerialLine::WaitForQuiet(Clock::time_point* lastByte, Clock::duration quiet,
                             Clock::time_point notBefore, Clock::time_point giveUp) {
    uint8_t sink[256];
    for (;;) {
        const ssize_t n = read(fd_, sink, sizeof sink);
        if (n > 0) {
            // When bytes that were already waiting came is unknown: as late as possible.
            *lastByte = std::max(*lastByte, Clock::now());
            continue;
        }
        if (n == 0) return Lost();
        if (errno == EINTR) continue;
        if (Gone(errno)) return Lost();
        if (errno != EAGAIN && errno != EWOULDBLOCK) return LineFailure(deReadFailed, path_, errno);

        const Clock::time_point quietAt = std::max(*lastByte + quiet, notBefore);
        const Clock::time_point now = Clock::now();
        if (now >= quietAt) return 0;
        if (now >= giveUp) return deTimeout;
        const int ev = WaitFor(fd_, POLLIN, Deadline(std::min(quietAt, giveUp)));
        if (ev == 0) continue;  // the loop's read finds nothing and the clock decides
        if (ev > 0 && (ev & POLLIN) == 0 && (ev & (POLLHUP | POLLERR)) != 0) return Lost();
        if (ev < 0) return LineFailure(deReadFailed, path_, errno);
        if ((ev & POLLIN) == 0) return LineFailure(deReadFailed, path_, 0);
    }
}

}  // namespace velta::drv
