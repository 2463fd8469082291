/*
 * Carries command and answer lines over a byte line made from the device name, and turns that
 * line's result codes into meter codes with a Czech text. Open has to succeed first: until it
 * does, line_ is empty and both WriteLine and ReadLine give meNotOpen. Bytes received beyond one
 * answer wait in buffer_ for the next ReadLine, until WriteLine or Close drops them. Failures pass
 * through Fail, so ErrorText() belongs to the code just returned.
 */
#include "meter/SerialTransport.h"

#include "base/SystemReason.h"
#include "base/Text.h"
#include "meter/MeterResult.h"
#include "platform/Error.h"

namespace meter {

namespace {

namespace line = velta::line;

constexpr uint32_t kSpeeds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

bool KnownSpeed(uint32_t baud) {
    for (uint32_t s : kSpeeds)
        if (s == baud) return true;
    return false;
}

}  // namespace

// line_ is null before the first Open and after a failed one, hence the check. device_ and
// settings_ stay as they are, so Describe still names the last target after closing.
void SerialTransport::Close() {
    if (line_) line_->Close();
    line_.reset();
    buffer_.Clear();
}

// Reads the failure record held by line_, so it must run while line_ still exists.
int SerialTransport::OpenFailure(int c) {
    const line::LineFailure& f = line_->failure();
    // The system number counts only when the record belongs to this very code; otherwise 0 is
    // used, so that the text does not give the reason of some other failure.
    const int err = f.code == c ? f.err : 0;
    const std::string& device = device_;
    switch (c) {
        case line::kLineBusy:
            return Fail(meBusy, TrF("Měřidlo {1} používá jiný program: zavřete jej.", device));
        case line::kLineOpenFailed:
            // A text supplied by the line itself takes precedence over one built from the system
            // number.
            if (!f.detail.empty()) return Fail(meOpenFailed, f.detail);
            if (velta::platform::Is(err, velta::platform::Reason::AccessDenied))
                return Fail(
                    meAccessDenied,
                    TrF("Měřidlo {1} nelze otevřít: chybí oprávnění (skupina dialout).", device));
            return Fail(meOpenFailed,
                        TrF("Měřidlo {1} nelze otevřít: {2}.", device, SystemReasonText(err)));
        case line::kLineNotTerminal:
            return Fail(meOpenFailed, TrF("Měřidlo {1} není sériový port.", device));
        case line::kLineUnknownHost:
            return Fail(meConnectFailed, TrF("Měřidlo {1}: počítač nelze najít.", device));
        case line::kLineConnectFailed:
            return Fail(meConnectFailed,
                        TrF("Měřidlo {1}: nelze se připojit, {2}.", device, SystemReasonText(err)));
        case line::kLineRefused:
            return Fail(meOpenFailed, f.detail);
        default:
            return Fail(meOpenFailed, TrF("Linku měřidla {1} nelze nastavit: {2}.", device,
                                          SystemReasonText(err)));
    }
}

int SerialTransport::Open(const std::string& device, const SerialSettings& settings) {
    Close();
    // Stored before the checks, so that the failure texts and Describe name the new target even
    // when opening fails.
    device_ = device;
    settings_ = settings;
    // Refused before a line is made: 14400, for example, is not in kSpeeds, gives meBadTarget and
    // leaves line_ empty.
    if (!KnownSpeed(settings.baud))
        return Fail(meBadTarget,
                    TrF("Rychlost {1} Bd měřidlo na sériové lince nepodporuje.", settings.baud));
    line_ = line::MakeByteLine(device);
    line::Settings s;
    s.rate = settings.baud;
    s.stopBits = 1;
    s.parity = settings.parity == SerialParity::Even  ? line::Parity::Even
               : settings.parity == SerialParity::Odd ? line::Parity::Odd
                                                      : line::Parity::None;
    // The settings are handed over before Open, which takes only the device name.
    line_->Preset(s);
    if (int c = line_->Open(device)) {
        // The order matters: OpenFailure needs line_ for its reason, and only then may line_ be
        // dropped. With line_ empty, later calls answer meNotOpen.
        const int code = OpenFailure(c);
        line_.reset();
        return code;
    }
    (void)line_->Purge();
    return meOk;
}

int SerialTransport::WriteLine(std::string_view command, Clock::time_point deadline) {
    if (!line_ || !line_->IsOpen()) return Fail(meNotOpen, MeterResultText(meNotOpen));
    // An answer that came too late for the command before would pass for this one's: gone
    // (the line drops its input before sending, too).
    buffer_.Clear();
    std::string text(command);
    // The meter's own line end is used here, not a fixed LF: "READ?" with "\r\n" goes out as 7
    // bytes.
    text += settings_.lineEnd;
    Clock::time_point lineFree;
    const int c = line_->Send(reinterpret_cast<const uint8_t*>(text.data()), text.size(), deadline,
                              &lineFree);
    if (c == line::kLineOk) return meOk;
    const int err = line_->failure().code == c ? line_->failure().err : 0;
    // A failed write without a system number is reported as the meter taking nothing in time; with
    // a number it falls through to meWriteFailed and its reason.
    if (c == line::kLineWriteFailed && err == 0)
        return Fail(meTimeout, TrF("Měřidlo {1} nepřijímá příkazy.", device_));
    if (c == line::kLineGone)
        return Fail(meDisconnected, TrF("Měřidlo {1} bylo odpojeno.", device_));
    return Fail(meWriteFailed,
                TrF("Příkaz pro měřidlo {1} nelze odeslat: {2}.", device_, SystemReasonText(err)));
}

int SerialTransport::ReadLine(std::string& line, Clock::time_point deadline) {
    if (!line_ || !line_->IsOpen()) return Fail(meNotOpen, MeterResultText(meNotOpen));
    // Filled by the lambda in its default case alone and used after the loop for the text of a
    // failed read.
    int err = 0;
    // The lambda only translates codes; a code other than meOk ends ReadLineWith, which hands it
    // back unchanged. meLineTooLong comes from ReadLineWith itself. The deadline is absolute, so
    // several partial receptions share the same time limit.
    const int code = ReadLineWith(buffer_, line, [&](char* data, size_t size, size_t* got) {
        const int c = line_->ReceiveSome(reinterpret_cast<uint8_t*>(data), size, deadline, got);
        switch (c) {
            case line::kLineOk:
                return meOk;
            case line::kLineTimeout:
                return meTimeout;
            case line::kLineGone:
                return meDisconnected;
            default:
                err = line_->failure().err;
                return meReadFailed;
        }
    });
    switch (code) {
        case meOk:
            return meOk;
        case meTimeout:
            return Fail(
                code, TrF("Měřidlo {1} neodpovědělo včas (zkontrolujte rychlost, paritu a kabel).",
                          device_));
        case meDisconnected:
            return Fail(code, TrF("Měřidlo {1} bylo odpojeno.", device_));
        case meLineTooLong:
            return Fail(code,
                        TrF("Měřidlo {1} poslalo odpověď bez konce řádku (zkontrolujte rychlost).",
                            device_));
        default:
            return Fail(code, TrF("Odpověď měřidla {1} nelze přečíst: {2}.", device_,
                                  SystemReasonText(err)));
    }
}

std::string SerialTransport::Describe() const {
    return "serial:" + device_ + ":" + std::to_string(settings_.baud);
}

}  // namespace meter
