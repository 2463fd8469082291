/*
 * Opens UDP and TCP sockets over Winsock and sends, receives and waits on them without blocking in
 * the transfers themselves. OpenUdp comes before ConnectUdp, while ConnectTcp does the whole
 * opening on its own; both ways of opening first close what was open. Results are 0 or an error
 * number, and byte counts go through pointers. An open socket holds the fine timer once, taken
 * when fd_ is set and given back in Close, so the failure paths that never set fd_ call
 * closesocket directly.
 */
#include "platform/Socket.h"

#include <mswsock.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows/Text.h"
#include "platform/windows/Wait.h"

namespace velta::platform {

namespace {

// Winsock is started once for the process, on the first socket.
bool StartWinsock() {
    // A local static is initialised once even if several threads arrive together. A failed start
    // is remembered as well and is not tried again.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// By way of unsigned, so that an int with its top bit set is not sign-extended into a different
// 64-bit value.
SOCKET ToSocket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

int FromSocket(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }

int SetNonBlocking(SOCKET s) {
    u_long on = 1;
    if (ioctlsocket(s, FIONBIO, &on) != 0) return WSAGetLastError();
    // Not inherited by a child process.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return 0;
}

// Waits on one socket by the deadline with select, which takes microseconds. A failed
// connect shows among the exceptions, and counts as writable as on Linux (SO_ERROR tells).
int WaitSocket(SOCKET s, unsigned events, Clock::time_point deadline, unsigned* ready) {
    *ready = 0;
    // The sets and the time left are built anew on each turn, because select overwrites the sets
    // with its answer and an interrupted wait has used up part of the time.
    for (;;) {
        fd_set readable, writable, failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        if ((events & kReadable) != 0) FD_SET(s, &readable);
        if ((events & kWritable) != 0) FD_SET(s, &writable);
        FD_SET(s, &failed);
        auto left = deadline - Clock::now();
        // A deadline already past becomes a zero wait, so the socket is still looked at once.
        if (left < Clock::duration::zero()) left = Clock::duration::zero();
        // Rounded up, so that a remainder of 300 ns waits 1 microsecond instead of spinning with
        // zero. 1.25 s becomes 1250000, split into 1 second and 250000 microseconds.
        const auto us = std::chrono::ceil<std::chrono::microseconds>(left).count();
        timeval tv{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
        const int n = select(0, &readable, &writable, &failed, &tv);
        if (n == SOCKET_ERROR) {
            const int err = WSAGetLastError();
            if (err == WSAEINTR) continue;
            return err;
        }
        if (n == 0) {
            if (Clock::now() < deadline) continue;  // the timer ran short of the deadline
            return 0;
        }
        if (FD_ISSET(s, &readable)) *ready |= kReadable;
        if (FD_ISSET(s, &writable)) *ready |= kWritable;
        // For a waiting connect this gives both bits, so ConnectTcp goes on to ask for the real
        // error instead of taking it for a timeout. A caller that asked for reading alone gets
        // kHungUp.
        if (FD_ISSET(s, &failed)) *ready |= kHungUp | (events & kWritable);
        return 0;
    }
}

}  // namespace

bool IsIpv4Address(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

void Socket::Close() {
    if (fd_ >= 0) {
        closesocket(ToSocket(fd_));
        windows::ReleaseFineTimer();
    }
    fd_ = -1;
    // Receive reads some errors differently for datagrams, and OpenUdp relies on this reset to be
    // treated as a datagram socket.
    stream_ = false;
}

int Socket::OpenUdp() {
    Close();
    if (!StartWinsock()) return WSANOTINITIALISED;
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return WSAGetLastError();
    if (int err = SetNonBlocking(s)) {
        closesocket(s);
        return err;
    }
    // A port unreachable answer to an earlier datagram is reported on the socket, as on Linux
    // (Winsock's UDP does so by default; said here so that the intent shows).
    BOOL report = TRUE;
    DWORD returned = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    fd_ = FromSocket(s);
    windows::HoldFineTimer();
    return 0;
}

int Socket::ConnectUdp(const std::string& ipv4, uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    // Takes a numeric IPv4 address and no host names; text that does not parse leaves the socket
    // open and unconnected.
    if (inet_pton(AF_INET, ipv4.c_str(), &peer.sin_addr) != 1) return WSAEINVAL;
    peer.sin_port = htons(port);
    if (connect(ToSocket(fd_), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        const int err = WSAGetLastError();
        Close();
        return err;
    }
    return 0;
}

int Socket::ConnectTcp(const std::string& host, uint16_t port, Clock::time_point deadline) {
    Close();
    if (!StartWinsock()) return WSANOTINITIALISED;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
        return kUnknownHost;
    int err = WSAETIMEDOUT;
    SOCKET connected = INVALID_SOCKET;
    // Tries the addresses in the order found and stops at the first that connects. They share one
    // deadline, so a slow address leaves less time for the next, and if none connects the error of
    // the last one tried is returned.
    for (addrinfo* a = found; a != nullptr && connected == INVALID_SOCKET; a = a->ai_next) {
        const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            err = WSAGetLastError();
            continue;
        }
        if (int e = SetNonBlocking(s)) {
            err = e;
            closesocket(s);
            continue;
        }
        int rc = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
        if (rc != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            unsigned ready = 0;
            const int waitErr = WaitSocket(s, kWritable, deadline, &ready);
            if (waitErr != 0 || ready == 0) {
                err = waitErr != 0 ? waitErr : WSAETIMEDOUT;
                closesocket(s);
                continue;
            }
            int soError = 0;
            int size = sizeof soError;
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &size);
            rc = soError == 0 ? 0 : -1;
            // Puts the connect's own result where the check below looks for it, so an immediate
            // failure and a delayed one are handled by the same lines.
            WSASetLastError(soError);
        }
        if (rc != 0) {
            err = WSAGetLastError();
            closesocket(s);
            continue;
        }
        const BOOL one = TRUE;
        // Small writes go out at once instead of being held back to be joined with later ones.
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        connected = s;
    }
    freeaddrinfo(found);
    if (connected == INVALID_SOCKET) return err;
    fd_ = FromSocket(connected);
    stream_ = true;
    windows::HoldFineTimer();
    return 0;
}

int Socket::Send(const uint8_t* data, size_t size, size_t* done) {
    *done = 0;
    const int n = send(ToSocket(fd_), reinterpret_cast<const char*>(data),
                       static_cast<int>(std::min<size_t>(size, 1u << 30)), 0);
    // A full send buffer comes back as WSAEWOULDBLOCK, since the socket does not block. On success
    // fewer bytes than asked may have been taken, so the caller continues from done.
    if (n == SOCKET_ERROR) return WSAGetLastError();
    *done = static_cast<size_t>(n);
    return 0;
}

int Socket::Receive(uint8_t* data, size_t size, size_t* got) {
    *got = 0;
    const int n = recv(ToSocket(fd_), reinterpret_cast<char*>(data),
                       static_cast<int>(std::min<size_t>(size, 1u << 30)), 0);
    if (n == SOCKET_ERROR) {
        const int err = WSAGetLastError();
        // On a datagram socket a reset is the port unreachable answer: nobody listens there.
        if (!stream_ && err == WSAECONNRESET) return WSAECONNREFUSED;
        // A datagram larger than the buffer: its first part, as on Linux.
        if (!stream_ && err == WSAEMSGSIZE) {
            *got = size;
            return 0;
        }
        return err;
    }
    *got = static_cast<size_t>(n);
    return 0;
}

int Socket::Wait(unsigned events, Clock::time_point deadline, unsigned* ready) {
    // A return of 0 with *ready at 0 means that the deadline passed. kHungUp may be set without
    // having been asked for.
    return WaitSocket(ToSocket(fd_), events, deadline, ready);
}

size_t Socket::Waiting() const {
    u_long n = 0;
    // A closed socket and a failed query both count as nothing waiting, so 0 is no proof that the
    // connection is still alive.
    if (fd_ < 0 || ioctlsocket(ToSocket(fd_), FIONREAD, &n) != 0) return 0;
    return static_cast<size_t>(n);
}

}  // namespace velta::platform
