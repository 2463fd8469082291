/*
 * Carries one request and its reply at a time over a UDP socket tied to a single address and port.
 * Open has to succeed before Exchange, which empties the queue, sends the frame under a new
 * transaction number and reads until a reply with that number arrives or the time runs out.
 * Datagrams that do not match are dropped without ending the wait.
 */
#include "drivers/transport/Udp.h"

#include <cstring>
#include <random>

#include "drivers/VeltaDriver.h"
#include "drivers/transport/Deadline.h"
#include "drivers/transport/Errors.h"
#include "drivers/transport/Frames.h"
#include "drivers/transport/Text.h"
#include "platform/Error.h"

namespace velta::drv {

UdpLine::UdpLine() {
    std::random_device random;
    // A random start makes it unlikely that a late reply to an earlier UdpLine matches a number
    // used by this one.
    transaction_ = static_cast<uint16_t>(random());
}

int UdpLine::Open(const char* ipText, uint32_t port) {
    if (ipText == nullptr || !platform::IsIpv4Address(ipText)) {
        const std::string shown = ipText ? std::string(ipText).substr(0, 40) : std::string();
        return Fail(
            deBadIpAddress,
            FitDevice(DTr("Chybná IP adresa „{1}“: zadejte adresu IPv4 ve tvaru a.b.c.d."), shown));
    }
    // Checked before the cast to 16 bits below, which would turn 65537 into port 1.
    if (port == 0 || port > 65535) return deBadArgument;
    const std::string where = std::string(ipText) + ":" + std::to_string(port);
    if (int err = socket_.OpenUdp())
        return Fail(deSocket,
                    FitDevice(DTr("Nelze otevřít síťové spojení: {1}."), SystemReason(err)));
    if (int err = socket_.ConnectUdp(ipText, static_cast<uint16_t>(port)))
        return Fail(deSocket,
                    FitDevice(DTr("Nelze se spojit s {1}: {2}."), where, SystemReason(err)));
    return 0;
}

int UdpLine::Exchange(const uint8_t* frame, uint8_t* reply, uint32_t waitTime) {
    uint8_t buffer[64];
    size_t n = 0;
    // Whatever is queued (late replies, errors of earlier sends) belongs to no one now.
    for (;;) {
        // A refusal caused by an earlier send is reported here and skipped, so it does not fail
        // the new request. Any other error, such as TryAgain on an empty queue, ends the loop.
        const int err = socket_.Receive(buffer, sizeof buffer, &n);
        if (err == 0 || platform::Is(err, platform::Reason::ConnectionRefused)) continue;
        break;
    }

    // The 16-bit counter wraps from 65535 to 0.
    const uint16_t transaction = ++transaction_;
    uint8_t request[kUdpSize];
    BuildUdpRequest(transaction, frame, request);
    size_t sent = 0;
    if (int err = socket_.Send(request, sizeof request, &sent))
        return platform::Is(err, platform::Reason::ConnectionRefused) ? deConnectionRefused
                                                                      : deWriteFailed;
    if (sent != sizeof request) return deWriteFailed;

    // Set once for the whole wait, so datagrams that do not belong cannot prolong it.
    const Deadline deadline = Deadline::After(std::chrono::milliseconds(waitTime));
    for (;;) {
        const int err = socket_.Receive(buffer, sizeof buffer, &n);
        if (err == 0) {
            if (UdpReplyBelongs(transaction, buffer, n)) {
                // The frame follows the two leading bytes. reply needs room for kOrbisSize bytes
                // and is left untouched on every failure.
                std::memcpy(reply, buffer + 2, kOrbisSize);
                return 0;
            }
            continue;
        }
        if (platform::Is(err, platform::Reason::ConnectionRefused)) return deConnectionRefused;
        if (!platform::Is(err, platform::Reason::TryAgain)) return deReadFailed;
        unsigned ready = 0;
        const int waitErr = socket_.Wait(platform::kReadable, deadline.at(), &ready);
        if (waitErr != 0) return deReadFailed;
        if (ready == 0) return deTimeout;
    }
}

}  // namespace velta::drv
