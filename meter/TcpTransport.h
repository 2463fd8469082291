// Raw SCPI over a TCP socket (LAN instruments, port 5025 by convention): commands and answers
// end with LF.
#pragma once

#include <cstdint>
#include <string>

#include "meter/Transport.h"
#include "platform/Socket.h"

namespace meter {

namespace platform = velta::platform;

inline constexpr uint16_t kScpiPort = 5025;

class TcpTransport final : public Transport {
public:
    TcpTransport() = default;
    ~TcpTransport() override { TcpTransport::Close(); }

    // Connects to host (an IPv4/IPv6 address or a name) and port by the deadline. 0,
    // meConnectFailed or meTimeout, with the text naming the address and the reason.
    int Open(const std::string& host, uint16_t port, Clock::time_point deadline);

    int WriteLine(std::string_view command, Clock::time_point deadline) override;
    int ReadLine(std::string& line, Clock::time_point deadline) override;
    void Close() override;
    std::string Describe() const override;

private:
    platform::Socket socket_;
    LineBuffer buffer_;
    std::string host_;
    uint16_t port_ = kScpiPort;
};

}  // namespace meter
