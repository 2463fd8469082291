#include "line/TerminalLine.h"

#include "platform/Error.h"

namespace velta::line {

namespace {

platform::LineSettings Platform(const Settings& s) {
    const platform::Parity parity = s.parity == Parity::Even  ? platform::Parity::Even
                                    : s.parity == Parity::Odd ? platform::Parity::Odd
                                                              : platform::Parity::None;
    return {s.rate, s.stopBits, parity, s.dropFaulty};
}

}  // namespace

int TerminalLine::OpenLine(bool fresh) {
    const int err = terminal_.Open(name_, options_.readOnly);
    if (err != 0) {
        // The path is missing or leads nowhere until the device is plugged in again.
        if (!fresh && (platform::Is(err, platform::Reason::NotFound) || platform::DeviceGone(err)))
            return Lost();
        if (platform::Is(err, platform::Reason::Busy)) return Fail(kLineBusy, err);
        if (platform::Is(err, platform::Reason::NotTerminal)) return Fail(kLineNotTerminal, err);
        return Fail(kLineOpenFailed, err);
    }
    if (int code = ApplySettings(settings_)) {
        terminal_.Close();
        return code;
    }
    // What the replies taught survives a reopen of the same path, not a new open. A
    // pseudo-terminal starts at nothing (most often a program that answers at once), anything
    // else at a converter's usual timer.
    if (fresh)
        margin_.Reset(platform::LatencyTimer(name_), terminal_.IsPseudoTerminal()
                                                         ? Clock::duration::zero()
                                                         : kUnknownDeliveryMargin);
    return kLineOk;
}

int TerminalLine::ApplySettings(const Settings& settings) {
    const int err = terminal_.Apply(Platform(settings));
    if (err == 0) return kLineOk;
    return platform::DeviceGone(err) ? Lost() : Fail(kLineSetupFailed, err);
}

int TerminalLine::ReadNow(uint8_t* data, size_t size, size_t* got) {
    const int err = terminal_.Read(data, size, got);
    if (err == 0) {
        // End of file on a terminal in raw mode: the line was hung up.
        return *got == 0 ? Lost() : kLineOk;
    }
    *got = 0;
    if (platform::Is(err, platform::Reason::TryAgain)) return kLineOk;
    if (platform::DeviceGone(err)) return Lost();
    return Fail(kLineReadFailed, err);
}

int TerminalLine::WaitReadable(Clock::time_point deadline) {
    unsigned ready = 0;
    if (int err = terminal_.Wait(platform::kReadable, deadline, &ready))
        return Fail(kLineReadFailed, err);
    if ((ready & platform::kHungUp) != 0 && (ready & platform::kReadable) == 0) return Lost();
    return kLineOk;
}

int TerminalLine::WriteAll(const uint8_t* data, size_t size, Clock::time_point deadline) {
    size_t done = 0;
    while (done < size) {
        size_t n = 0;
        const int err = terminal_.Write(data + done, size - done, &n);
        if (err == 0 && n > 0) {
            done += n;
            continue;
        }
        if (platform::DeviceGone(err)) return Lost();
        if (err != 0 && !platform::Is(err, platform::Reason::TryAgain))
            return Fail(kLineWriteFailed, err);
        unsigned ready = 0;
        if (int waitErr = terminal_.Wait(platform::kWritable, deadline, &ready))
            return Fail(kLineWriteFailed, waitErr);
        if ((ready & platform::kHungUp) != 0 && (ready & platform::kWritable) == 0) return Lost();
        if ((ready & platform::kWritable) == 0) return Fail(kLineWriteFailed, 0);
    }
    return kLineOk;
}

int TerminalLine::PurgeInput() {
    const int err = terminal_.PurgeInput();
    return err != 0 && platform::DeviceGone(err) ? Lost() : kLineOk;
}

}  // namespace velta::line
