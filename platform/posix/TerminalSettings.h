// The termios side of Terminal, for its own tests.
#pragma once

#include <termios.h>

#include <cstdint>

#include "platform/Terminal.h"

namespace velta::platform {

// The termios constant of a line speed in Bd; false for a speed the system has none for.
bool SpeedConstant(uint32_t rate, speed_t* constant);

// Raw 8-bit settings on top of t. 0, or EINVAL for an unknown speed or stop bits other than
// 1 or 2.
int MakeLineSettings(termios* t, const LineSettings& settings);

}  // namespace velta::platform
