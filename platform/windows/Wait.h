// Deadlines as Win32 waits take them, shared by the Windows halves.
#pragma once

#include <windows.h>

#include "platform/Terminal.h"

namespace velta::platform::windows {

// Milliseconds from now to the deadline, rounded up so that a wait never ends before it;
// 0 once it passed.
DWORD MillisecondsUntil(Clock::time_point deadline);

// While a serial port or a socket is open, the system's timer runs at 1 ms, so that a wait
// by a deadline ends within a millisecond of it (the default tick is some 15.6 ms).
void HoldFineTimer();
void ReleaseFineTimer();

}  // namespace velta::platform::windows
