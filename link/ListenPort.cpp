/*
 * Listens on a line without writing to it and stamps each chunk with the interval in which its
 * bytes came. Open checks the speed, sets up a byte line and discards old input; Read then returns
 * chunks, or an empty one on a timeout. Failures of the line pass through LineFailure, which turns
 * them into this class's codes and a text kept in error_. The time drained_ carries the lower
 * bound of the interval from one read to the next.
 */
#include "link/ListenPort.h"

#include "base/SystemReason.h"
#include "base/Text.h"
#include "platform/Error.h"
#include "platform/Lock.h"

namespace {

constexpr uint32_t kSpeeds[] = {300,   600,   1200,   2400,   4800,   9600,  19200,
                                38400, 57600, 115200, 230400, 460800, 921600};

}  // namespace

bool ListenPort::KnownSpeed(uint32_t baud) {
    for (uint32_t s : kSpeeds)
        if (s == baud) return true;
    return false;
}

// Keeps the text and hands the code back, so that a caller can record and return a failure in one
// statement.
int ListenPort::Fail(int code, std::string text) {
    error_ = std::move(text);
    return code;
}

// Needs line_ alive, because the details come from its last failure; callers therefore translate
// first and drop the line afterwards.
int ListenPort::LineFailure(int c) {
    using namespace velta::line;
    const velta::line::LineFailure& f = line_->failure();
    // The recorded system error counts only if it belongs to this code; otherwise 0 is used, so
    // that an older failure's reason is not shown.
    const int err = f.code == c ? f.err : 0;
    switch (c) {
        case kLineBusy: {
            const std::string holder = velta::platform::LockHolder(device_);
            return Fail(kListenBusy,
                        TrF("Port {1} používá {2}: zavřete jej.", device_,
                            (holder.empty() ? Tr("jiný program") : TrF("program {1}", holder))));
        }
        case kLineOpenFailed: {
            if (!f.detail.empty()) return Fail(kListenOpenFailed, f.detail);
            std::string hint;
            // The hint about group rights is added only when access was denied; for other reasons
            // it stays empty.
            if (velta::platform::Is(err, velta::platform::Reason::AccessDenied))
                hint = Tr(" Sériové porty patří skupině dialout: sudo usermod -aG dialout $USER.");
            return Fail(kListenOpenFailed, TrF("Port {1} nelze otevřít: {2}.{3}", device_,
                                               SystemReasonText(err), hint));
        }
        case kLineUnknownHost:
            return Fail(kListenOpenFailed, TrF("Nelze najít počítač linky {1}.", device_));
        case kLineConnectFailed:
            return Fail(kListenOpenFailed,
                        TrF("Nelze se spojit s {1}: {2}.", device_, SystemReasonText(err)));
        case kLineNotTerminal:
            return Fail(kListenNotTerminal, TrF("{1} není sériový port.", device_));
        case kLineBadSpeed:
            return Fail(kListenBadSpeed, Tr("Rychlost nelze nastavit."));
        case kLineSetupFailed:
        case kLineBadArgument:
            return Fail(kListenSetupFailed,
                        TrF("Nelze nastavit linku {1}: {2}.", device_, SystemReasonText(err)));
        case kLineRefused:
            return Fail(kListenSetupFailed, f.detail);
        case kLineGone:
            return Fail(kListenGone, TrF("Převodník {1} byl odpojen.", device_));
        default:
            return Fail(kListenReadFailed,
                        TrF("Chyba při čtení z {1}: {2}.", device_, SystemReasonText(err)));
    }
}

int ListenPort::Open(const std::string& device, uint32_t baud, ListenParity parity,
                     bool dropFaulty) {
    using namespace velta::line;
    // A line from an earlier Open is let go before anything is checked, so a refused speed also
    // leaves the port closed.
    Close();
    device_ = device;
    if (!KnownSpeed(baud))
        return Fail(kListenBadSpeed, TrF("Rychlost {1} Bd nelze nastavit.", baud));
    // Read-only: nothing this end does can put a byte on the line. The settings go with the
    // open, so the line is never set otherwise.
    line_ = MakeByteLine(device);
    Settings settings;
    settings.rate = baud;
    // As the line is set: one stop bit with parity, two without.
    settings.stopBits = parity == ListenParity::None ? 2 : 1;
    settings.parity = parity == ListenParity::Even  ? Parity::Even
                      : parity == ListenParity::Odd ? Parity::Odd
                                                    : Parity::None;
    settings.dropFaulty = dropFaulty;
    line_->Preset(settings);
    if (int c = line_->Open(device, OpenOptions{true})) {
        const int code = LineFailure(c);
        line_.reset();
        return code;
    }
    (void)line_->Purge();  // what came before listening began
    // Start of the first interval: bytes read later arrived after this moment.
    drained_ = std::chrono::steady_clock::now();
    error_.clear();
    return 0;
}

// Bytes in a chunk arrived between since and arrival. If the input was last drained at 100 ms and
// a read returns at 130 ms with 20 bytes, the chunk spans 100 to 130 and the next one starts at
// 130. After a full 4096-byte read the next one still starts at 100.
int ListenPort::Read(ListenChunk* chunk, int timeoutMs) {
    using namespace velta::line;
    chunk->bytes.clear();
    if (!IsOpen()) return Fail(kListenNotOpen, Tr("Port není otevřen."));
    uint8_t buffer[4096];
    size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const int c = line_->ReceiveSome(buffer, sizeof buffer, deadline, &got);
    // A timeout is no failure: it proves that nothing was waiting, so it moves drained_ forward
    // and returns an empty chunk with both times equal.
    if (c == kLineTimeout) {
        drained_ = std::chrono::steady_clock::now();
        chunk->since = chunk->arrival = drained_;
        return 0;
    }
    chunk->since = drained_;
    chunk->arrival = std::chrono::steady_clock::now();
    if (c != kLineOk) {
        const int code = LineFailure(c);
        // Only a lost device closes the line here; after other failures it is kept, and the caller
        // decides whether to read on or close.
        if (c == kLineGone) Close();
        return code;
    }
    // A read that filled the buffer may have left bytes behind: they came by now, no earlier
    // bound is known for them than the last drained read.
    if (got < sizeof buffer) drained_ = chunk->arrival;
    chunk->bytes.assign(buffer, buffer + got);
    return 0;
}

// May be called again or before any Open. device_ and error_ are kept, so the text of the last
// failure outlives the line.
void ListenPort::Close() {
    if (line_) line_->Close();
    line_.reset();
}
