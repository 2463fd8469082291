// A serial line (or pseudo-terminal) in raw mode: open it for this program alone, set it up,
// send, read by a deadline, and open it again under the same path after an unplug.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "drivers/transport/Deadline.h"
#include "drivers/transport/Margin.h"

namespace velta::drv {

enum class Parity { None, Even, Odd };

// The termios constant of a line speed in Bd; false for a speed the system has none for.
bool SpeedConstant(uint32_t rate, speed_t* constant);

// Raw 8-bit settings of a line on top of t. Gives 0, deBadSpeed or deBadArgument.
int MakeLineSettings(termios* t, uint32_t rate, uint32_t stopBits, Parity parity);

// How late the device open on fd (opened as path) may hand a received byte on, when the
// system tells: the latency timer + 1 ms of a USB converter whose sysfs shows it
// (sysRoot/class/tty/NAME/device/latency_timer). None for any other device, a pseudo-terminal
// too (it may be a relay to a converter elsewhere): its margin is learned (DeliveryMargin).
std::optional<Clock::duration> SystemDeliveryMargin(int fd, const std::string& path,
                                                    const std::string& sysRoot = "/sys");

// Where a learned margin starts on the device open on fd: nothing on a pseudo-terminal (most
// often a program that answers at once), a converter's usual timer on anything else.
Clock::duration StartingDeliveryMargin(int fd);

// "name (PID n)" of the process holding an advisory lock on the device at path, from
// /proc/locks; empty when none is found (another user's process, or no lock taken).
std::string LockHolder(const std::string& path, const std::string& locks = "/proc/locks");

class SerialLine {
public:
    SerialLine() = default;
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Opens a terminal device for this line alone (TIOCEXCL and flock), asks for low-latency
    // delivery where the driver offers it and sets 9600 Bd 8N2; the settings it found are put
    // back when the line closes. The path is kept as given
    // (a symbolic link is not resolved) for Reopen. Gives 0, deOpenFailed, deAccessDenied,
    // deBusy, deNotTerminal or deLineSetup, the failure recorded with its text.
    int Open(const std::string& device);

    // Opens the same path again with the last line settings. Gives 0, deDisconnected while
    // the device is missing, or what Open gives.
    int Reopen();

    // False after an unplug was seen, until Reopen succeeds.
    bool IsOpen() const { return fd_ >= 0; }

    // Gives 0, deBadSpeed, deBadArgument (stop bits other than 1 or 2), deLineSetup or
    // deDisconnected. Every failure of a code that can name a device (deLineSetup,
    // deWriteFailed, deReadFailed here and below) is recorded with this line's device.
    int Configure(uint32_t rate, uint32_t stopBits, Parity parity);

    // Discards stale input, then writes all of data. *lineFree is when its last character
    // will have left the line. Gives 0, deWriteFailed or deDisconnected.
    int Send(const uint8_t* data, size_t size, uint32_t waitTime, Clock::time_point* lineFree);
    // Whether the last Send found bytes waiting that nobody had read (and discarded them).
    bool DiscardedStale() const { return discardedStale_; }

    // Reads size bytes, returning at the last one. *got counts what arrived. Gives 0,
    // deTimeout when the deadline passed first, deReadFailed or deDisconnected.
    int Receive(uint8_t* data, size_t size, const Deadline& deadline, size_t* got);

    // Bytes waiting in the input queue.
    size_t Waiting() const;

    // Reads and drops whatever arrives until notBefore has passed and nothing has come for
    // quiet, counted from *lastByte (moved on with every byte; bytes already waiting count as
    // arriving now), but no later than giveUp. Gives 0 once quiet, deTimeout at giveUp,
    // deReadFailed or deDisconnected.
    int WaitForQuiet(Clock::time_point* lastByte, Clock::duration quiet,
                     Clock::time_point notBefore, Clock::time_point giveUp);

    uint32_t rate() const { return rate_; }
    const std::string& path() const { return path_; }
    // How late the device may hand a received byte on (see DeliveryMargin); the replies that
    // come teach it where the system does not tell.
    Clock::duration deliveryMargin() const { return margin_.Current(); }
    DeliveryMargin& margin() { return margin_; }
    const DeliveryMargin& margin() const { return margin_; }

private:
    // Opens path_ and applies the kept line settings; *sysErr gets the errno of a failed open.
    int OpenDevice(int* sysErr);
    int Apply(uint32_t rate, uint32_t stopBits, Parity parity);
    // Closes the device after an unplug and records the failure's text.
    int Lost();
    void CloseFd();

    int fd_ = -1;
    std::optional<termios> saved_;  // the terminal's settings as found, put back on close
    std::string path_;
    uint32_t rate_ = 9600;
    uint32_t stopBits_ = 2;
    Parity parity_ = Parity::None;
    DeliveryMargin margin_;
    bool discardedStale_ = false;
};

}  // namespace velta::drv
