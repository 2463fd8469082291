#include "platform/Terminal.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "platform/windows/Text.h"
#include "platform/windows/Wait.h"

namespace velta::platform {

using windows::FromHandle;
using windows::ToHandle;

namespace {

constexpr uint32_t kSpeeds[] = {
    50,     75,     110,     134,     150,     200,     300,     600,     1200,    1800,
    2400,   4800,   9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,
    576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

// "COM3" (any case) is the device \\.\COM3, which also reaches COM10 and up; anything else is
// taken as the system's own name for the device.
std::string DeviceName(const std::string& path) {
    if (path.size() > 3 &&
        std::equal(
            path.begin(), path.begin() + 3, "COM",
            [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }) &&
        std::all_of(path.begin() + 3, path.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
        return "\\\\.\\COM" + path.substr(3);
    return path;
}

// One overlapped transfer, waited for to its end.
int Transfer(HANDLE h, bool write, void* data, DWORD size, DWORD* done, HANDLE event) {
    *done = 0;
    OVERLAPPED ov{};
    ov.hEvent = event;
    ResetEvent(event);
    const BOOL ok =
        write ? WriteFile(h, data, size, nullptr, &ov) : ReadFile(h, data, size, nullptr, &ov);
    if (!ok && GetLastError() != ERROR_IO_PENDING) return windows::LastFailure();
    if (!GetOverlappedResult(h, &ov, done, TRUE)) return windows::LastFailure();
    return 0;
}

}  // namespace

// The state found at open, put back on close, and what a transfer needs.
struct Terminal::Saved {
    DCB settings{};
    COMMTIMEOUTS timeouts{};
    bool haveSettings = false;
    HANDLE event = nullptr;  // for the overlapped transfers
    // A byte the wait for readable took off the line, handed out by the next Read.
    bool held = false;
    uint8_t heldByte = 0;
    // The read time-out now set, in ms (MAXDWORD: none set yet).
    DWORD waitSet = MAXDWORD;
};

bool KnownSpeed(uint32_t rate) {
    return std::find(std::begin(kSpeeds), std::end(kSpeeds), rate) != std::end(kSpeeds);
}

// A USB converter pulled out fails every transfer on its open handle with one of these.
bool DeviceGone(int err) {
    return err == ERROR_BAD_COMMAND || err == ERROR_DEVICE_NOT_CONNECTED ||
           err == ERROR_DEVICE_REMOVED || err == ERROR_NO_SUCH_DEVICE || err == ERROR_GEN_FAILURE ||
           err == ERROR_DEV_NOT_EXIST || err == ERROR_NOT_READY;
}

// The converter's latency timer lies in its driver's registry settings, which are not read
// here: the margin is learned from the replies.
std::optional<Clock::duration> LatencyTimer(const std::string&, const std::string&) {
    return std::nullopt;
}

Terminal::Terminal() = default;

Terminal::~Terminal() { Close(); }

void Terminal::Close() {
    if (fd_ < 0) return;
    HANDLE h = ToHandle(fd_);
    if (saved_) {
        if (saved_->haveSettings) {
            (void)SetCommState(h, &saved_->settings);
            (void)SetCommTimeouts(h, &saved_->timeouts);
        }
        if (saved_->event != nullptr) CloseHandle(saved_->event);
    }
    saved_.reset();
    CloseHandle(h);
    windows::ReleaseFineTimer();
    fd_ = -1;
}

int Terminal::Open(const std::string& path, bool readOnly) {
    Close();
    const std::wstring name = windows::Wide(DeviceName(path));
    // Share mode 0: the port is this program's alone while open.
    HANDLE h = CreateFileW(name.c_str(), readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const int err = windows::LastFailure();
        // A port another program holds is refused as access denied.
        if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) return ERROR_BUSY;
        return err;
    }
    auto saved = std::make_unique<Saved>();
    saved->settings.DCBlength = sizeof(DCB);
    if (GetFileType(h) != FILE_TYPE_CHAR || !GetCommState(h, &saved->settings) ||
        !GetCommTimeouts(h, &saved->timeouts)) {
        CloseHandle(h);
        return windows::kNotTerminalError;
    }
    saved->haveSettings = true;
    saved->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (saved->event == nullptr) {
        const int err = windows::LastFailure();
        CloseHandle(h);
        return err;
    }
    (void)SetupComm(h, 4096, 4096);
    // Writes never time out; reads are set by each wait.
    COMMTIMEOUTS none{};
    none.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(h, &none)) {
        const int err = windows::LastFailure();
        CloseHandle(saved->event);
        CloseHandle(h);
        return err;
    }
    saved->waitSet = 0;
    fd_ = FromHandle(h);
    saved_ = std::move(saved);
    windows::HoldFineTimer();
    return 0;
}

int Terminal::Apply(const LineSettings& s) {
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    if (!KnownSpeed(s.rate) || (s.stopBits != 1 && s.stopBits != 2)) return ERROR_INVALID_PARAMETER;
    HANDLE h = ToHandle(fd_);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) return windows::LastFailure();
    dcb.BaudRate = s.rate;
    dcb.ByteSize = 8;
    dcb.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.Parity = s.parity == Parity::Even  ? EVENPARITY
                 : s.parity == Parity::Odd ? ODDPARITY
                                           : NOPARITY;
    dcb.fBinary = TRUE;
    dcb.fParity = s.parity != Parity::None ? TRUE : FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    // dropFaulty: Windows hands a faulty character on like any other; the frame checks above
    // refuse what it spoils.
    if (!SetCommState(h, &dcb)) return windows::LastFailure();
    return 0;
}

int Terminal::Write(const uint8_t* data, size_t size, size_t* done) {
    *done = 0;
    DWORD n = 0;
    if (int err = Transfer(ToHandle(fd_), true, const_cast<uint8_t*>(data),
                           static_cast<DWORD>(std::min<size_t>(size, 1u << 20)), &n, saved_->event))
        return err;
    *done = n;
    return 0;
}

int Terminal::Read(uint8_t* data, size_t size, size_t* got) {
    *got = 0;
    if (size == 0) return 0;
    size_t taken = 0;
    if (saved_->held) {
        data[taken++] = saved_->heldByte;
        saved_->held = false;
    }
    const size_t waiting = std::min(size - taken, Waiting());
    if (waiting > 0) {
        DWORD n = 0;
        // Only what is there is asked for, so that the read returns at once whatever
        // time-out is set.
        if (int err = Transfer(ToHandle(fd_), false, data + taken, static_cast<DWORD>(waiting), &n,
                               saved_->event)) {
            if (taken == 0) return err;
            n = 0;
        }
        taken += n;
    }
    *got = taken;
    return taken == 0 ? WSAEWOULDBLOCK : 0;
}

// Readable: a read of one byte with the time left as its whole time-out (COMMTIMEOUTS with
// only the constant set), which ends as soon as the byte is in; the byte is held for Read.
// Writable: always, as a write waits for its bytes to go.
int Terminal::Wait(unsigned events, Clock::time_point deadline, unsigned* ready) {
    *ready = 0;
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    if ((events & kWritable) != 0) *ready |= kWritable;
    if ((events & kReadable) == 0 || *ready != 0) {
        if ((events & kReadable) != 0 && (saved_->held || Waiting() > 0)) *ready |= kReadable;
        return 0;
    }
    HANDLE h = ToHandle(fd_);
    for (;;) {
        if (saved_->held || Waiting() > 0) {
            *ready |= kReadable;
            return 0;
        }
        const DWORD ms = windows::MillisecondsUntil(deadline);
        if (ms == 0) return 0;
        if (saved_->waitSet != ms) {
            COMMTIMEOUTS t{};
            t.ReadTotalTimeoutConstant = ms;
            if (!SetCommTimeouts(h, &t)) return windows::LastFailure();
            saved_->waitSet = ms;
        }
        DWORD n = 0;
        // Wine ends a read that timed out with ERROR_TIMEOUT, Windows with 0 bytes.
        if (int err = Transfer(h, false, &saved_->heldByte, 1, &n, saved_->event);
            err != 0 && err != ERROR_TIMEOUT && err != ERROR_SEM_TIMEOUT)
            return err;
        if (n == 1) {
            saved_->held = true;
            *ready |= kReadable;
            return 0;
        }
        // Nothing within the time-out: the deadline has passed, or the timer ran short of it.
        if (Clock::now() >= deadline) return 0;
    }
}

int Terminal::PurgeInput() {
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    saved_->held = false;
    return PurgeComm(ToHandle(fd_), PURGE_RXCLEAR | PURGE_RXABORT) ? 0 : windows::LastFailure();
}

size_t Terminal::Waiting() const {
    if (fd_ < 0) return 0;
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(ToHandle(fd_), &errors, &status)) return saved_->held ? 1 : 0;
    return status.cbInQue + (saved_->held ? 1u : 0u);
}

// Windows has no pseudo-terminals.
bool Terminal::IsPseudoTerminal() const { return false; }

}  // namespace velta::platform
