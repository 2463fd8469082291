#include "meter/SerialTransport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/SystemReason.h"
#include "meter/MeterResult.h"

namespace meter {

namespace {

bool SpeedOf(uint32_t baud, speed_t* speed) {
    static const struct {
        uint32_t baud;
        speed_t constant;
    } kSpeeds[] = {{300, B300},     {600, B600},      {1200, B1200},   {2400, B2400},
                   {4800, B4800},   {9600, B9600},    {19200, B19200}, {38400, B38400},
                   {57600, B57600}, {115200, B115200}};
    for (const auto& s : kSpeeds) {
        if (s.baud == baud) {
            *speed = s.constant;
            return true;
        }
    }
    return false;
}

}  // namespace

int SerialTransport::Open(const std::string& device, const SerialSettings& settings) {
    Close();
    device_ = device;
    settings_ = settings;
    speed_t speed = B9600;
    if (!SpeedOf(settings.baud, &speed))
        return Fail(meBadTarget, "Rychlost " + std::to_string(settings.baud) +
                                     " Bd měřidlo na sériové lince nepodporuje.");
    int fd;
    do fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        if (err == EBUSY)
            return Fail(meBusy, "Měřidlo " + device + " používá jiný program: zavřete jej.");
        if (err == EACCES || err == EPERM)
            return Fail(meAccessDenied,
                        "Měřidlo " + device + " nelze otevřít: chybí oprávnění (skupina dialout).");
        return Fail(meOpenFailed,
                    "Měřidlo " + device + " nelze otevřít: " + SystemReasonText(err) + ".");
    }
    if (!isatty(fd)) {
        close(fd);
        return Fail(meOpenFailed, "Měřidlo " + device + " není sériový port.");
    }
    // The advisory lock keeps out a second program even where TIOCEXCL does not (root).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        return Fail(meBusy, "Měřidlo " + device + " používá jiný program: zavřete jej.");
    }
    (void)ioctl(fd, TIOCEXCL);
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        const int err = errno;
        close(fd);
        return Fail(meOpenFailed,
                    "Linku měřidla " + device + " nelze nastavit: " + SystemReasonText(err) + ".");
    }
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    if (settings.parity != SerialParity::None) t.c_cflag |= PARENB;
    if (settings.parity == SerialParity::Odd) t.c_cflag |= PARODD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetspeed(&t, speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        const int err = errno;
        close(fd);
        return Fail(meOpenFailed,
                    "Linku měřidla " + device + " nelze nastavit: " + SystemReasonText(err) + ".");
    }
    tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    return meOk;
}

int SerialTransport::WriteLine(std::string_view command, Clock::time_point deadline) {
    if (fd_ < 0) return Fail(meNotOpen, MeterResultText(meNotOpen));
    // An answer that came too late for the command before would pass for this one's: gone.
    buffer_.Clear();
    tcflush(fd_, TCIFLUSH);
    std::string line(command);
    line += settings_.lineEnd;
    if (WriteAll(fd_, line.data(), line.size(), deadline) != 0) {
        const int err = errno;
        if (err == ETIMEDOUT) return Fail(meTimeout, "Měřidlo " + device_ + " nepřijímá příkazy.");
        if (err == EIO || err == ENXIO || err == ENODEV)
            return Fail(meDisconnected, "Měřidlo " + device_ + " bylo odpojeno.");
        return Fail(meWriteFailed, "Příkaz pro měřidlo " + device_ +
                                       " nelze odeslat: " + SystemReasonText(err) + ".");
    }
    return meOk;
}

int SerialTransport::ReadLine(std::string& line, Clock::time_point deadline) {
    if (fd_ < 0) return Fail(meNotOpen, MeterResultText(meNotOpen));
    int err = 0;
    const int code = ReadLineFd(fd_, buffer_, line, deadline, &err);
    switch (code) {
        case meOk:
            return meOk;
        case meTimeout:
            return Fail(code, "Měřidlo " + device_ +
                                  " neodpovědělo včas (zkontrolujte rychlost, paritu a kabel).");
        case meDisconnected:
            return Fail(code, "Měřidlo " + device_ + " bylo odpojeno.");
        case meLineTooLong:
            return Fail(code, "Měřidlo " + device_ +
                                  " poslalo odpověď bez konce řádku (zkontrolujte rychlost).");
        default:
            return Fail(code, "Odpověď měřidla " + device_ +
                                  " nelze přečíst: " + SystemReasonText(err) + ".");
    }
}

std::string SerialTransport::Describe() const {
    return "serial:" + device_ + ":" + std::to_string(settings_.baud);
}

}  // namespace meter
