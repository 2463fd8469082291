/*
 * Wraps one non-blocking UDP or TCP socket and reports failures as errno values. UDP takes OpenUdp
 * and then ConnectUdp, while ConnectTcp resolves, opens and connects in one call; both ways of
 * opening close the previous descriptor first. Send and Receive return EAGAIN rather than block,
 * so a caller pairs them with Wait. stream_ records that the descriptor is TCP, which Receive
 * needs to know.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/Wait.h"

namespace velta::platform {

bool IsIpv4Address(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

void Socket::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    stream_ = false;
}

int Socket::OpenUdp() {
    Close();
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return fd_ < 0 ? errno : 0;
}

int Socket::ConnectUdp(const std::string& ipv4, uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    if (inet_pton(AF_INET, ipv4.c_str(), &peer.sin_addr) != 1) return EINVAL;
    peer.sin_port = htons(port);
    // On a datagram socket this sends nothing: it fixes the peer for send and makes recv ignore
    // other senders.
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        const int err = errno;
        Close();
        return err;
    }
    return 0;
}

int Socket::ConnectTcp(const std::string& host, uint16_t port, Clock::time_point deadline) {
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
        return kUnknownHost;
    int err = ETIMEDOUT;
    // Tries the addresses in the resolver's order until one connects. They share the deadline, so
    // if the first uses it up, the next get only an immediate check. When none connects, the error
    // of the last attempt is returned.
    for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        // An interrupted connect carries on in the background just as with EINPROGRESS, so both
        // are waited for instead of calling connect again.
        if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) {
            unsigned ready = 0;
            const int waitErr = posix::WaitFd(fd, kWritable, deadline, &ready);
            if (waitErr != 0 || ready == 0) {
                err = waitErr != 0 ? waitErr : ETIMEDOUT;
                close(fd);
                continue;
            }
            // Writable means only that the attempt has ended. SO_ERROR tells how, for example
            // ECONNREFUSED, and goes into errno so that the check below serves an immediate
            // failure and a late one alike.
            int soError = 0;
            socklen_t size = sizeof soError;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size);
            rc = soError == 0 ? 0 : -1;
            errno = soError;
        }
        if (rc != 0) {
            err = errno;
            close(fd);
            continue;
        }
        const int one = 1;
        // Small writes go out at once instead of waiting for earlier data to be acknowledged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fd_ = fd;
        stream_ = true;
    }
    freeaddrinfo(found);
    return fd_ >= 0 ? 0 : err;
}

int Socket::Send(const uint8_t* data, size_t size, size_t* done) {
    *done = 0;
    for (;;) {
        // MSG_NOSIGNAL makes a closed connection show up as EPIPE instead of a SIGPIPE, which by
        // default ends the process.
        const ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
        if (n >= 0) {
            *done = static_cast<size_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

int Socket::Receive(uint8_t* data, size_t size, size_t* got) {
    *got = 0;
    for (;;) {
        const ssize_t n = recv(fd_, data, size, MSG_DONTWAIT);
        // Zero bytes is a success too: with room in the buffer, TCP gives it when the peer has
        // closed its side, UDP for an empty datagram.
        if (n >= 0) {
            *got = static_cast<size_t>(n);
            // A peer that sends its answer in two small writes (a server's reply to a command,
            // then the data) holds the second back until the first is acknowledged: acknowledge
            // at once rather than after the usual delay of some 40 ms.
            if (stream_ && n > 0) {
                const int one = 1;
                setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            }
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

int Socket::Wait(unsigned events, Clock::time_point deadline, unsigned* ready) {
    return posix::WaitFd(fd_, events, deadline, ready);
}

size_t Socket::Waiting() const {
    int n = 0;
    if (fd_ < 0 || ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

}  // namespace velta::platform
