#include "meter/Transport.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "meter/MeterResult.h"

namespace meter {

int Transport::Fail(int code, std::string text) {
    error_ = std::move(text);
    return code;
}

void FdTransport::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    buffer_.Clear();
}

bool LineBuffer::Take(std::string& line) {
    for (;;) {
        const size_t end = buffer_.find_first_of("\r\n");
        if (end == std::string::npos) return false;
        std::string found = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        // CR LF gives an empty line between them, as does a stray line end: skipped.
        if (found.empty()) continue;
        line = std::move(found);
        return true;
    }
}

int WaitFd(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = deadline - Clock::now();
        if (left < Clock::duration::zero()) left = Clock::duration::zero();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(ns / 1000000000);
        ts.tv_nsec = static_cast<long>(ns % 1000000000);
        pollfd p = {fd, events, 0};
        const int ready = ppoll(&p, 1, &ts, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) return 0;
        return p.revents;
    }
}

int WriteAll(int fd, const char* data, size_t size, Clock::time_point deadline, bool socket) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = socket ? send(fd, data + done, size - done, MSG_NOSIGNAL)
                                 : write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        const int ev = WaitFd(fd, POLLOUT, deadline);
        if (ev < 0) return -1;
        if (ev == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if ((ev & POLLOUT) == 0) {
            errno = EPIPE;
            return -1;
        }
    }
    return 0;
}

int ReadLineFd(int fd, LineBuffer& buffer, std::string& line, Clock::time_point deadline,
               int* err) {
    *err = 0;
    for (;;) {
        if (buffer.Take(line)) return meOk;
        if (buffer.Size() > kMaxAnswer) {
            buffer.Clear();
            return meLineTooLong;
        }
        char chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            buffer.Append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return meDisconnected;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            *err = errno;
            return (errno == EIO || errno == ENXIO || errno == ENODEV || errno == ECONNRESET)
                       ? meDisconnected
                       : meReadFailed;
        }
        const int ev = WaitFd(fd, POLLIN, deadline);
        if (ev < 0) {
            *err = errno;
            return meReadFailed;
        }
        if (ev == 0) return meTimeout;
        // Hung up with nothing left to read: the far end is gone.
        if ((ev & POLLIN) == 0 && (ev & (POLLHUP | POLLERR | POLLNVAL)) != 0) return meDisconnected;
    }
}

}  // namespace meter
