#include "drivers/transport/Udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "drivers/VeltaDriver.h"
#include "drivers/transport/Deadline.h"
#include "drivers/transport/Errors.h"
#include "drivers/transport/Frames.h"

namespace velta::drv {

UdpLine::UdpLine() {
    std::random_device random;
    transaction_ = static_cast<uint16_t>(random());
}

UdpLine::~UdpLine() {
    if (fd_ >= 0) close(fd_);
}

int UdpLine::Open(const char* ipText, uint32_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    if (ipText == nullptr || inet_pton(AF_INET, ipText, &peer.sin_addr) != 1) {
        const std::string shown = ipText ? std::string(ipText).substr(0, 40) : std::string();
        return Fail(deBadIpAddress,
                    "Chybná IP adresa „" + shown + "“: zadejte adresu IPv4 ve tvaru a.b.c.d.");
    }
    if (port == 0 || port > 65535) return deBadArgument;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    const std::string where = std::string(ipText) + ":" + std::to_string(port);
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return Fail(deSocket, "Nelze otevřít síťové spojení: " + SystemReason(errno) + ".");
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        const int err = errno;
        close(fd_);
        fd_ = -1;
        return Fail(deSocket, "Nelze se spojit s " + where + ": " + SystemReason(err) + ".");
    }
    return 0;
}

int UdpLine::Exchange(const uint8_t* frame, uint8_t* reply, uint32_t waitTime) {
    uint8_t buffer[64];
    // Whatever is queued (late replies, errors of earlier sends) belongs to no one now.
    for (;;) {
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n >= 0) continue;
        if (errno == EINTR || errno == ECONNREFUSED) continue;
        break;
    }

    const uint16_t transaction = ++transaction_;
    uint8_t request[kUdpSize];
    BuildUdpRequest(transaction, frame, request);
    ssize_t sent;
    do {
        sent = send(fd_, request, sizeof request, 0);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return errno == ECONNREFUSED ? deConnectionRefused : deWriteFailed;
    if (static_cast<size_t>(sent) != sizeof request) return deWriteFailed;

    const Deadline deadline = Deadline::After(std::chrono::milliseconds(waitTime));
    for (;;) {
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n >= 0) {
            if (UdpReplyBelongs(transaction, buffer, static_cast<size_t>(n))) {
                std::memcpy(reply, buffer + 2, kOrbisSize);
                return 0;
            }
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == ECONNREFUSED) return deConnectionRefused;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return deReadFailed;
        pollfd p{fd_, POLLIN, 0};
        const timespec left = deadline.Remaining();
        const int ready = ppoll(&p, 1, &left, nullptr);
        if (ready == 0) return deTimeout;
        if (ready < 0 && errno != EINTR) return deReadFailed;
    }
}

}  // namespace velta::drv
