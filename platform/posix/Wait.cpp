/*
 * Waits on one descriptor with ppoll, working out the time left afresh on each pass, so repeated
 * signals cannot stretch the wait beyond the deadline.
 */
#include "platform/posix/Wait.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

namespace velta::platform::posix {

int WaitFd(int fd, unsigned events, Clock::time_point deadline, unsigned* ready) {
    *ready = 0;
    pollfd p{fd, 0, 0};
    if ((events & kReadable) != 0) p.events |= POLLIN;
    if ((events & kWritable) != 0) p.events |= POLLOUT;
    for (;;) {
        auto left = deadline - Clock::now();
        // A passed deadline becomes a zero timeout, which still checks the descriptor once; ppoll
        // refuses a negative one with EINVAL.
        if (left < Clock::duration::zero()) left = Clock::duration::zero();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        p.revents = 0;
        const int n = ppoll(&p, 1, &ts, nullptr);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if ((p.revents & POLLIN) != 0) *ready |= kReadable;
        if ((p.revents & POLLOUT) != 0) *ready |= kWritable;
        // The kernel reports these three even when no event was asked for.
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) *ready |= kHungUp;
        return 0;
    }
}

}  // namespace velta::platform::posix
