// A serial line (or pseudo-terminal) in raw mode: open, set up, send, read by a deadline.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/transport/Deadline.h"

namespace velta::drv {

enum class Parity { None, Even, Odd };

// The termios constant of a line speed in Bd; false for a speed the system has none for.
bool SpeedConstant(uint32_t rate, speed_t* constant);

// Raw 8-bit settings of a line on top of t. Gives 0, deBadSpeed or deBadArgument.
int MakeLineSettings(termios* t, uint32_t rate, uint32_t stopBits, Parity parity);

class SerialLine {
public:
    SerialLine() = default;
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Opens a terminal device and sets it to 9600 Bd 8N2. Gives 0, deOpenFailed,
    // deAccessDenied, deNotTerminal or deLineSetup, the failure recorded with its text.
    int Open(const std::string& device);

    // Gives 0, deBadSpeed, deBadArgument (stop bits other than 1 or 2) or deLineSetup.
    int Configure(uint32_t rate, uint32_t stopBits, Parity parity);

    // Discards stale input, then writes all of data. *lineFree is when its last character
    // will have left the line. Gives 0 or deWriteFailed.
    int Send(const uint8_t* data, size_t size, uint32_t waitTime, Clock::time_point* lineFree);

    // Reads size bytes, returning at the last one. *got counts what arrived. Gives 0,
    // deTimeout when the deadline passed first, or deReadFailed.
    int Receive(uint8_t* data, size_t size, const Deadline& deadline, size_t* got);

    uint32_t rate() const { return rate_; }

private:
    int fd_ = -1;
    uint32_t rate_ = 9600;
};

}  // namespace velta::drv
