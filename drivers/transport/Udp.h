// ORBIS-2 over UDP: one connected socket, a transaction number for each exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Socket.h"

namespace velta::drv {

class UdpLine {
public:
    UdpLine();
    UdpLine(const UdpLine&) = delete;
    UdpLine& operator=(const UdpLine&) = delete;

    // ipText: IPv4 address text (Windows-1250). Gives 0, deBadIpAddress, deBadArgument (port
    // 0 or above 65535) or deSocket, the failure recorded with its text.
    int Open(const char* ipText, uint32_t port);

    // One request, one reply: drains what is queued, sends the datagram and waits up to
    // waitTime ms for the datagram with its transaction number, dropping every other.
    // reply gets the 10 bytes of the serial reply, checked only for its CRC.
    // Gives 0, deTimeout, deWriteFailed, deReadFailed or deConnectionRefused.
    int Exchange(const uint8_t* frame, uint8_t* reply, uint32_t waitTime);

private:
    platform::Socket socket_;
    uint16_t transaction_;
};

}  // namespace velta::drv
