// Waiting on one descriptor by a deadline, shared by the POSIX halves.
#pragma once

#include "platform/Terminal.h"

namespace velta::platform::posix {

// Waits for events (WaitEvents) on fd until the deadline, again after a signal: 0 with *ready
// (0 when the deadline passed; kHungUp for a hang-up or an error), or errno.
int WaitFd(int fd, unsigned events, Clock::time_point deadline, unsigned* ready);

}  // namespace velta::platform::posix
