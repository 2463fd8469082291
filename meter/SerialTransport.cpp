#include "meter/SerialTransport.h"

#include "base/SystemReason.h"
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

void SerialTransport::Close() {
    if (line_) line_->Close();
    line_.reset();
    buffer_.Clear();
}

int SerialTransport::OpenFailure(int c) {
    const line::LineFailure& f = line_->failure();
    const int err = f.code == c ? f.err : 0;
    const std::string& device = device_;
    switch (c) {
        case line::kLineBusy:
            return Fail(meBusy, "Měřidlo " + device + " používá jiný program: zavřete jej.");
        case line::kLineOpenFailed:
            if (!f.detail.empty()) return Fail(meOpenFailed, f.detail);
            if (velta::platform::Is(err, velta::platform::Reason::AccessDenied))
                return Fail(
                    meAccessDenied,
                    "Měřidlo " + device + " nelze otevřít: chybí oprávnění (skupina dialout).");
            return Fail(meOpenFailed,
                        "Měřidlo " + device + " nelze otevřít: " + SystemReasonText(err) + ".");
        case line::kLineNotTerminal:
            return Fail(meOpenFailed, "Měřidlo " + device + " není sériový port.");
        case line::kLineUnknownHost:
            return Fail(meConnectFailed, "Měřidlo " + device + ": počítač nelze najít.");
        case line::kLineConnectFailed:
            return Fail(meConnectFailed, "Měřidlo " + device + ": nelze se připojit, " +
                                             SystemReasonText(err) + ".");
        case line::kLineRefused:
            return Fail(meOpenFailed, f.detail);
        default:
            return Fail(meOpenFailed, "Linku měřidla " + device +
                                          " nelze nastavit: " + SystemReasonText(err) + ".");
    }
}

int SerialTransport::Open(const std::string& device, const SerialSettings& settings) {
    Close();
    device_ = device;
    settings_ = settings;
    if (!KnownSpeed(settings.baud))
        return Fail(meBadTarget, "Rychlost " + std::to_string(settings.baud) +
                                     " Bd měřidlo na sériové lince nepodporuje.");
    line_ = line::MakeByteLine(device);
    line::Settings s;
    s.rate = settings.baud;
    s.stopBits = 1;
    s.parity = settings.parity == SerialParity::Even  ? line::Parity::Even
               : settings.parity == SerialParity::Odd ? line::Parity::Odd
                                                      : line::Parity::None;
    line_->Preset(s);
    if (int c = line_->Open(device)) {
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
    text += settings_.lineEnd;
    Clock::time_point lineFree;
    const int c = line_->Send(reinterpret_cast<const uint8_t*>(text.data()), text.size(), deadline,
                              &lineFree);
    if (c == line::kLineOk) return meOk;
    const int err = line_->failure().code == c ? line_->failure().err : 0;
    if (c == line::kLineWriteFailed && err == 0)
        return Fail(meTimeout, "Měřidlo " + device_ + " nepřijímá příkazy.");
    if (c == line::kLineGone) return Fail(meDisconnected, "Měřidlo " + device_ + " bylo odpojeno.");
    return Fail(meWriteFailed,
                "Příkaz pro měřidlo " + device_ + " nelze odeslat: " + SystemReasonText(err) + ".");
}

int SerialTransport::ReadLine(std::string& line, Clock::time_point deadline) {
    if (!line_ || !line_->IsOpen()) return Fail(meNotOpen, MeterResultText(meNotOpen));
    int err = 0;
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
