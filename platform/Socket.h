// UDP and TCP sockets: the operating system's side of the network links. A failure is the
// system's error number (0: done), never an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Terminal.h"  // Clock, WaitEvents

namespace velta::platform {

// A name that could not be resolved to an address (ConnectTcp's only failure that is no
// system error number).
inline constexpr int kUnknownHost = -1;

// Whether text is an IPv4 address a.b.c.d.
bool IsIpv4Address(const std::string& text);

class Socket {
public:
    Socket() = default;
    ~Socket() { Close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A non-blocking UDP socket (0 or errno), then connected to ipv4:port (IsIpv4Address;
    // 0 or errno, the socket closed on failure).
    int OpenUdp();
    int ConnectUdp(const std::string& ipv4, uint16_t port);
    // A non-blocking TCP connection to host (an address or a name, IPv4 or IPv6) and port by
    // the deadline, each address of the name tried in turn; short writes go out at once
    // (no Nagle). 0, kUnknownHost, or errno of the last address tried (ETIMEDOUT when the
    // deadline passed).
    int ConnectTcp(const std::string& host, uint16_t port, Clock::time_point deadline);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // One non-blocking send (a peer that went away is EPIPE, never a signal): 0 with *done,
    // or errno (EAGAIN when the queue is full).
    int Send(const uint8_t* data, size_t size, size_t* done);
    // One non-blocking receive: 0 with *got (0 on a stream: the peer closed), or errno (EAGAIN
    // when nothing waits).
    int Receive(uint8_t* data, size_t size, size_t* got);
    // Waits for events (kReadable, kWritable) until the deadline: 0 with *ready (0 when the
    // deadline passed), or errno.
    int Wait(unsigned events, Clock::time_point deadline, unsigned* ready);
    // Bytes received and not yet read.
    size_t Waiting() const;

private:
    int fd_ = -1;
    bool stream_ = false;  // TCP
};

}  // namespace velta::platform
