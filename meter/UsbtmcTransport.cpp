#include "meter/UsbtmcTransport.h"

#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/SystemReason.h"
#include "meter/MeterResult.h"

namespace meter {

namespace {

bool Gone(int err) { return err == ENODEV || err == ENXIO || err == ESHUTDOWN || err == EPIPE; }

}  // namespace

int UsbtmcTransport::Open(const std::string& device) {
    Close();
    device_ = device;
    int fd;
    do fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        if (err == EBUSY)
            return Fail(meBusy, "Měřidlo " + device + " používá jiný program: zavřete jej.");
        if (err == EACCES || err == EPERM)
            return Fail(meAccessDenied,
                        "Měřidlo " + device +
                            " nelze otevřít: chybí oprávnění (pravidlo udev, viz README).");
        return Fail(meOpenFailed,
                    "Měřidlo " + device + " nelze otevřít: " + SystemReasonText(err) + ".");
    }
    fd_ = fd;
    return meOk;
}

void UsbtmcTransport::SetTimeout(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    uint32_t ms = static_cast<uint32_t>(std::clamp<long long>(left, 100, 600000));
    (void)ioctl(fd_, USBTMC_IOCTL_SET_TIMEOUT, &ms);
}

int UsbtmcTransport::WriteLine(std::string_view command, Clock::time_point deadline) {
    if (fd_ < 0) return Fail(meNotOpen, MeterResultText(meNotOpen));
    buffer_.Clear();
    std::string line(command);
    line += '\n';
    SetTimeout(deadline);
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd_, line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR && Clock::now() < deadline) continue;
        const int err = n < 0 ? errno : EIO;
        if (err == ETIMEDOUT || err == EINTR)
            return Fail(meTimeout, "Měřidlo " + device_ + " nepřijímá příkazy.");
        if (Gone(err)) return Fail(meDisconnected, "Měřidlo " + device_ + " bylo odpojeno.");
        return Fail(meWriteFailed, "Příkaz pro měřidlo " + device_ +
                                       " nelze odeslat: " + SystemReasonText(err) + ".");
    }
    return meOk;
}

int UsbtmcTransport::ReadLine(std::string& line, Clock::time_point deadline) {
    if (fd_ < 0) return Fail(meNotOpen, MeterResultText(meNotOpen));
    for (;;) {
        if (buffer_.Take(line)) return meOk;
        if (buffer_.Size() > kMaxAnswer) {
            buffer_.Clear();
            return Fail(meLineTooLong, "Měřidlo " + device_ + " poslalo odpověď bez konce řádku.");
        }
        if (Clock::now() >= deadline)
            return Fail(meTimeout, "Měřidlo " + device_ + " neodpovědělo včas.");
        SetTimeout(deadline);
        char chunk[1024];
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.Append(chunk, static_cast<size_t>(n));
            // A message ends the answer even when the instrument sends no line end.
            if (static_cast<size_t>(n) < sizeof chunk && buffer_.Size() > 0)
                buffer_.Append("\n", 1);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int err = n < 0 ? errno : EIO;
        if (err == ETIMEDOUT) return Fail(meTimeout, "Měřidlo " + device_ + " neodpovědělo včas.");
        if (Gone(err)) return Fail(meDisconnected, "Měřidlo " + device_ + " bylo odpojeno.");
        return Fail(meReadFailed, "Odpověď měřidla " + device_ +
                                      " nelze přečíst: " + SystemReasonText(err) + ".");
    }
}

}  // namespace meter
