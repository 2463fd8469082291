// A terminal device (a serial port or a pseudo-terminal) in raw mode: the operating system's
// side of a local serial line. A failure is the system's error number (0: done), never an
// exception, so that each caller words it as its users know it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velta::platform {

using Clock = std::chrono::steady_clock;

enum class Parity { None, Even, Odd };

// 8 data bits always.
struct LineSettings {
    uint32_t rate = 9600;
    uint32_t stopBits = 2;  // 1 or 2
    Parity parity = Parity::None;
    // Characters with a parity or framing error are dropped rather than handed on.
    bool dropFaulty = false;
};

// What a wait found (a mask).
enum WaitEvents : unsigned {
    kReadable = 1,
    kWritable = 2,
    kHungUp = 4,  // the other end went away or the descriptor failed
};

// Whether the system has a line speed of rate Bd.
bool KnownSpeed(uint32_t rate);

// Whether err says the device went away: a USB converter pulled out, a pseudo-terminal whose
// other end closed.
bool DeviceGone(int err);

// How late the device at path may hand a received byte on, when the system tells: the latency
// timer + 1 ms of a USB converter whose sysfs shows it (sysRoot/class/tty/NAME/device/
// latency_timer, NAME of path resolved). None for any other device.
std::optional<Clock::duration> LatencyTimer(const std::string& path,
                                            const std::string& sysRoot = "/sys");

class Terminal {
public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Opens path without blocking, for this program alone (TIOCEXCL and an advisory flock,
    // which keeps out even root's programs), and asks for low-latency delivery where the
    // driver offers it. 0, or errno: EBUSY when another program holds it (exclusive or
    // locked), ENOTTY when it is no terminal, else what open gave. The settings found are
    // put back on Close.
    int Open(const std::string& path, bool readOnly = false);
    // Puts the found settings back (a device already gone refuses, which does no harm) and
    // closes; the lock goes with it.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Raw settings. 0, or errno (EINVAL for a speed the system lacks or stop bits other
    // than 1 or 2). A pseudo-terminal, which keeps no parity, takes the rest without it.
    int Apply(const LineSettings& settings);

    // One non-blocking write: 0 with *done bytes, or errno (EAGAIN when the queue is full).
    int Write(const uint8_t* data, size_t size, size_t* done);
    // One non-blocking read: 0 with *got bytes (0: end of file, the line hung up), or errno
    // (EAGAIN when nothing waits).
    int Read(uint8_t* data, size_t size, size_t* got);
    // Waits for events (kReadable, kWritable) until the deadline: 0 with *ready (0 when the
    // deadline passed), or errno.
    int Wait(unsigned events, Clock::time_point deadline, unsigned* ready);
    // Drops what was received and not yet read. 0 or errno.
    int PurgeInput();
    // Bytes received and not yet read.
    size_t Waiting() const;

    // A Unix98 pseudo-terminal (most often a program that answers at once, or a relay).
    bool IsPseudoTerminal() const;

private:
    struct Saved;
    int fd_ = -1;
    std::unique_ptr<Saved> saved_;  // the settings found at open
};

}  // namespace velta::platform
