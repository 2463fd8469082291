/*
 * Turns deadlines into Win32 wait times and keeps the 1 ms system timer on while its count of
 * holders is above zero.
 */
#include "platform/windows/Wait.h"

#include <timeapi.h>

#include <atomic>

namespace velta::platform::windows {

namespace {
std::atomic<int> gFineTimerHolders{0};
}

DWORD MillisecondsUntil(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // INFINITE would mean no time-out, so longer waits are cut to one below it.
    return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

void HoldFineTimer() {
    if (gFineTimerHolders.fetch_add(1) == 0) timeBeginPeriod(1);
}

void ReleaseFineTimer() {
    if (gFineTimerHolders.fetch_sub(1) == 1) timeEndPeriod(1);
}

}  // namespace velta::platform::windows
