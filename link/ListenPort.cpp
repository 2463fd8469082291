#include "link/ListenPort.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/LockHolder.h"
#include "base/SystemReason.h"

namespace {

bool IsPseudoTerminal(int fd) {
    struct stat st {};
    // Unix98 pseudo-terminal slaves have majors 136 to 143.
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

struct Speed {
    uint32_t baud;
    speed_t constant;
};

constexpr Speed kSpeeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},   {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool SpeedOf(uint32_t baud, speed_t* constant) {
    for (const Speed& s : kSpeeds)
        if (s.baud == baud) {
            *constant = s.constant;
            return true;
        }
    return false;
}

bool Gone(int err) { return err == EIO || err == ENXIO || err == ENODEV; }

// A pseudo-terminal keeps no parity: the C library then reports EINVAL when nothing else
// changed. Everything else taken is enough there, as the terminal has no line to check.
bool SetLine(int fd, const termios& wanted) {
    if (tcsetattr(fd, TCSANOW, &wanted) == 0) return true;
    if (errno != EINVAL || (wanted.c_cflag & PARENB) == 0) return false;
    termios now{};
    if (tcgetattr(fd, &now) != 0) return false;
    const tcflag_t others = ~static_cast<tcflag_t>(PARENB);
    const bool rest = (now.c_cflag & others) == (wanted.c_cflag & others) &&
                      now.c_iflag == wanted.c_iflag && cfgetispeed(&now) == cfgetispeed(&wanted);
    errno = EINVAL;
    return rest && (now.c_cflag & PARENB) == 0 && isatty(fd) && IsPseudoTerminal(fd);
}

}  // namespace

bool ListenPort::KnownSpeed(uint32_t baud) {
    speed_t constant;
    return SpeedOf(baud, &constant);
}

int ListenPort::Fail(int code, std::string text) {
    error_ = std::move(text);
    return code;
}

int ListenPort::Open(const std::string& device, uint32_t baud, ListenParity parity,
                     bool dropFaulty) {
    Close();
    device_ = device;
    speed_t speed;
    if (!SpeedOf(baud, &speed))
        return Fail(kListenBadSpeed, "Rychlost " + std::to_string(baud) + " Bd nelze nastavit.");
    // Read-only: nothing this end does can put a byte on the line.
    int fd;
    do fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        if (err == EBUSY)
            return Fail(kListenBusy, "Port " + device + " používá jiný program: zavřete jej.");
        std::string hint;
        if (err == EACCES)
            hint = " Sériové porty patří skupině dialout: sudo usermod -aG dialout $USER.";
        return Fail(kListenOpenFailed,
                    "Port " + device + " nelze otevřít: " + SystemReasonText(err) + "." + hint);
    }
    if (!isatty(fd)) {
        close(fd);
        return Fail(kListenNotTerminal, device + " není sériový port.");
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        const std::string holder = LockHolderText(device);
        return Fail(kListenBusy, "Port " + device + " používá " +
                                     (holder.empty() ? "jiný program" : "program " + holder) +
                                     ": zavřete jej.");
    }
    (void)ioctl(fd, TIOCEXCL);
    // A USB converter otherwise holds bytes back for its latency timer; refused: used as is.
    serial_struct info{};
    if (ioctl(fd, TIOCGSERIAL, &info) == 0 && (info.flags & ASYNC_LOW_LATENCY) == 0) {
        info.flags |= ASYNC_LOW_LATENCY;
        (void)ioctl(fd, TIOCSSERIAL, &info);
    }
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        const int err = errno;
        close(fd);
        return Fail(kListenSetupFailed,
                    "Nelze nastavit linku " + device + ": " + SystemReasonText(err) + ".");
    }
    saved_ = t;
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // As the line is set: one stop bit with parity, two without.
    if (parity != ListenParity::None) t.c_cflag |= PARENB;
    if (parity == ListenParity::None) t.c_cflag |= CSTOPB;
    if (parity == ListenParity::Odd) t.c_cflag |= PARODD;
    if (dropFaulty) t.c_iflag |= INPCK | IGNPAR;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    fd_ = fd;
    if (cfsetspeed(&t, speed) != 0 || !SetLine(fd, t)) {
        const int err = errno;
        Close();
        return Fail(kListenSetupFailed,
                    "Nelze nastavit linku " + device + ": " + SystemReasonText(err) + ".");
    }
    (void)tcflush(fd, TCIFLUSH);  // what came before listening began
    drained_ = std::chrono::steady_clock::now();
    error_.clear();
    return 0;
}

int ListenPort::Read(ListenChunk* chunk, int timeoutMs) {
    chunk->bytes.clear();
    if (fd_ < 0) return Fail(kListenNotOpen, "Port není otevřen.");
    pollfd p{fd_, POLLIN, 0};
    int n;
    do n = poll(&p, 1, timeoutMs);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return Fail(kListenReadFailed,
                    "Chyba při čtení z " + device_ + ": " + SystemReasonText(errno) + ".");
    if (n == 0) {
        drained_ = std::chrono::steady_clock::now();
        chunk->since = chunk->arrival = drained_;
        return 0;
    }
    uint8_t buffer[4096];
    ssize_t got;
    do got = read(fd_, buffer, sizeof buffer);
    while (got < 0 && errno == EINTR);
    chunk->since = drained_;
    chunk->arrival = std::chrono::steady_clock::now();
    // A read that filled the buffer may have left bytes behind: they came by now, no earlier
    // bound is known for them than the last drained read.
    if (got < static_cast<ssize_t>(sizeof buffer)) drained_ = chunk->arrival;
    if (got > 0) {
        chunk->bytes.assign(buffer, buffer + got);
        return 0;
    }
    if (got < 0 && errno == EAGAIN) return 0;
    const int err = got < 0 ? errno : EIO;
    if (got == 0 || Gone(err) || (p.revents & (POLLHUP | POLLERR)) != 0) {
        Close();
        return Fail(kListenGone, "Převodník " + device_ + " byl odpojen.");
    }
    return Fail(kListenReadFailed,
                "Chyba při čtení z " + device_ + ": " + SystemReasonText(err) + ".");
}

void ListenPort::Close() {
    if (fd_ < 0) return;
    if (saved_) (void)tcsetattr(fd_, TCSANOW, &*saved_);
    saved_.reset();
    close(fd_);
    fd_ = -1;
}
