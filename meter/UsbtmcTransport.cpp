/*
 * Carries command and answer lines through a USBTMC device file. Before writing and before each
 * read the driver's time-out is set from the caller's deadline. ReadLine has its own loop instead
 * of ReadLineWith, because here the end of a message also ends an answer. WriteLine clears
 * buffer_, so what is left of an earlier answer cannot be taken for the next one.
 */
#include "meter/UsbtmcTransport.h"

#include <cstdint>

#include "base/SystemReason.h"
#include "base/Text.h"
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
            return Fail(meBusy, TrF("Měřidlo {1} používá jiný program: zavřete jej.", device));
        if (Is(err, Reason::AccessDenied))
            return Fail(
                meAccessDenied,
                TrF("Měřidlo {1} nelze otevřít: chybí oprávnění (pravidlo udev, viz README).",
                    device));
        return Fail(meOpenFailed,
                    TrF("Měřidlo {1} nelze otevřít: {2}.", device, SystemReasonText(err)));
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
    // Continues after a partial write from the first byte not yet taken, until the line with its
    // LF is out.
    while (done < line.size()) {
        size_t n = 0;
        const int err = device_file_.Write(line.data() + done, line.size() - done, &n);
        if (err == 0) {
            done += n;
            continue;
        }
        // A signal is no failure while time remains: the same bytes are offered again. After the
        // deadline, the next check reports it as a time-out.
        if (Is(err, Reason::Interrupted) && Clock::now() < deadline) continue;
        if (Is(err, Reason::TimedOut) || Is(err, Reason::Interrupted))
            return Fail(meTimeout, TrF("Měřidlo {1} nepřijímá příkazy.", device_));
        if (velta::platform::UsbtmcGone(err))
            return Fail(meDisconnected, TrF("Měřidlo {1} bylo odpojeno.", device_));
        return Fail(meWriteFailed, TrF("Příkaz pro měřidlo {1} nelze odeslat: {2}.", device_,
                                       SystemReasonText(err)));
    }
    return meOk;
}

int UsbtmcTransport::ReadLine(std::string& line, Clock::time_point deadline) {
    if (!device_file_.IsOpen()) return Fail(meNotOpen, MeterResultText(meNotOpen));
    for (;;) {
        // Comes before the deadline check, so a line already buffered is returned even when the
        // time is up.
        if (buffer_.Take(line)) return meOk;
        if (buffer_.Size() > kMaxAnswer) {
            buffer_.Clear();
            return Fail(meLineTooLong,
                        TrF("Měřidlo {1} poslalo odpověď bez konce řádku.", device_));
        }
        // Checked in each round, since interrupted and successful reads both loop back and could
        // otherwise run past the deadline.
        if (Clock::now() >= deadline)
            return Fail(meTimeout, TrF("Měřidlo {1} neodpovědělo včas.", device_));
        device_file_.SetTimeout(deadline);
        char chunk[1024];
        size_t n = 0;
        const int err = device_file_.Read(chunk, sizeof chunk, &n);
        if (err == 0) {
            // A read shorter than 1024 bytes is taken as the end of the message, and an LF is
            // added: "1.5" becomes a complete line. If the instrument sent its own LF, the extra
            // one makes an empty line, which Take skips. A full chunk of 1024 bytes gets no LF, as
            // more may follow. With nothing buffered none is added either.
            buffer_.Append(chunk, n);
            // A message ends the answer even when the instrument sends no line end.
            if (n < sizeof chunk && buffer_.Size() > 0) buffer_.Append("\n", 1);
            continue;
        }
        if (Is(err, Reason::Interrupted)) continue;
        if (Is(err, Reason::TimedOut))
            return Fail(meTimeout, TrF("Měřidlo {1} neodpovědělo včas.", device_));
        if (velta::platform::UsbtmcGone(err))
            return Fail(meDisconnected, TrF("Měřidlo {1} bylo odpojeno.", device_));
        return Fail(meReadFailed,
                    TrF("Odpověď měřidla {1} nelze přečíst: {2}.", device_, SystemReasonText(err)));
    }
}

}  // namespace meter
