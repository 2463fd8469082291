#include "meter/UsbtmcTransport.h"

#include <cstdint>

#include "base/SystemReason.h"
#include "meter/MeterResult.h"
#include "platform/Error.h"

namespace meter {

using velta::platform::Is;
using velta::platform::Reason;

int UsbtmcTransport::Open(const std::string& device) {
    Close();
    device_ = device;
    if (int err = device_file_.Open(device)) {
        if (Is(err, Reason::Busy))
            return Fail(meBusy, "Měřidlo " + device + " používá jiný program: zavřete jej.");
        if (Is(err, Reason::AccessDenied))
            return Fail(meAccessDenied,
                        "Měřidlo " + device +
                            " nelze otevřít: chybí oprávnění (pravidlo udev, viz README).");
        return Fail(meOpenFailed,
                    "Měřidlo " + device + " nelze otevřít: " + SystemReasonText(err) + ".");
    }
    return meOk;
}

int UsbtmcTransport::WriteLine(std::string_view command, Clock::time_point deadline) {
    if (!device_file_.IsOpen()) return Fail(meNotOpen, MeterResultText(meNotOpen));
    buffer_.Clear();
    std::string line(command);
    line += '\n';
    // The driver's own time-out bounds each call: the time left to the deadline.
    device_file_.SetTimeout(deadline);
    size_t done = 0;
    while (done < line.size()) {
        size_t n = 0;
        const int err = device_file_.Write(line.data() + done, line.size() - done, &n);
        if (err == 0) {
            done += n;
            continue;
        }
        if (Is(err, Reason::Interrupted) && Clock::now() < deadline) continue;
        if (Is(err, Reason::TimedOut) || Is(err, Reason::Interrupted))
            return Fail(meTimeout, "Měřidlo " + device_ + " nepřijímá příkazy.");
        if (velta::platform::UsbtmcGone(err))
            return Fail(meDisconnected, "Měřidlo " + device_ + " bylo odpojeno.");
        return Fail(meWriteFailed, "Příkaz pro měřidlo " + device_ +
                                       " nelze odeslat: " + SystemReasonText(err) + ".");
    }
    return meOk;
}

int UsbtmcTransport::ReadLine(std::string& line, Clock::time_point deadline) {
    if (!device_file_.IsOpen()) return Fail(meNotOpen, MeterResultText(meNotOpen));
    for (;;) {
        if (buffer_.Take(line)) return meOk;
        if (buffer_.Size() > kMaxAnswer) {
            buffer_.Clear();
            return Fail(meLineTooLong, "Měřidlo " + device_ + " poslalo odpověď bez konce řádku.");
        }
        if (Clock::now() >= deadline)
            return Fail(meTimeout, "Měřidlo " + device_ + " neodpovědělo včas.");
        device_file_.SetTimeout(deadline);
        char chunk[1024];
        size_t n = 0;
        const int err = device_file_.Read(chunk, sizeof chunk, &n);
        if (err == 0) {
            buffer_.Append(chunk, n);
            // A message ends the answer even when the instrument sends no line end.
            if (n < sizeof chunk && buffer_.Size() > 0) buffer_.Append("\n", 1);
            continue;
        }
        if (Is(err, Reason::Interrupted)) continue;
        if (Is(err, Reason::TimedOut))
            return Fail(meTimeout, "Měřidlo " + device_ + " neodpovědělo včas.");
        if (velta::platform::UsbtmcGone(err))
            return Fail(meDisconnected, "Měřidlo " + device_ + " bylo odpojeno.");
        return Fail(meReadFailed, "Odpověď měřidla " + device_ +
                                      " nelze přečíst: " + SystemReasonText(err) + ".");
    }
}

}  // namespace meter
