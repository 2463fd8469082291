// Peers of the tests' own for the real driver libraries: a pseudo-terminal whose far end a
// thread answers, and a UDP socket on 127.0.0.1. Each answers by a script given per exchange.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "drivers/transport/Crc.h"

using Bytes = std::vector<uint8_t>;

inline Bytes WithCrc(Bytes b) {
    b.resize(b.size() + 2);
    velta::drv::AppendCrc(b.data(), b.size() - 2);
    return b;
}

// What a peer sends back for a request (possibly several writes or datagrams).
using Script = std::function<std::vector<Bytes>(const Bytes& request)>;

// Bounds a peer's wait so that a broken library fails a test instead of hanging it.
inline constexpr int kPeerGuardMs = 5000;

class PtyPeer {
public:
    PtyPeer() {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0) name_ = ttyname(slave_);
    }
    ~PtyPeer() {
        Join();
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& name() const { return name_; }
    int slave() const { return slave_; }
    int master() const { return master_; }

    // Reads one request of requestSize bytes on a thread of its own and writes what the
    // script gives back.
    void AnswerOnce(size_t requestSize, Script script) {
        Join();
        request.clear();
        thread_ = std::thread([this, requestSize, script = std::move(script)] {
            Bytes got;
            while (got.size() < requestSize) {
                pollfd p{master_, POLLIN, 0};
                if (poll(&p, 1, kPeerGuardMs) <= 0) break;
                uint8_t buffer[64];
                const ssize_t n =
                    read(master_, buffer, std::min(sizeof buffer, requestSize - got.size()));
                if (n <= 0) break;
                got.insert(got.end(), buffer, buffer + n);
            }
            request = got;
            if (got.size() < requestSize) return;
            for (const Bytes& piece : script(got))
                if (write(master_, piece.data(), piece.size()) !=
                    static_cast<ssize_t>(piece.size()))
                    return;
        });
    }

    void Join() {
        if (thread_.joinable()) thread_.join();
    }

    Bytes request;  // what the last AnswerOnce read; valid after Join

private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
    std::thread thread_;
};

// A pseudo-terminal whose far end answers every request of requestSize bytes on a thread of
// its own until the peer goes: each reply after the delay in force when its request came.
// With chatter on it also writes a byte of noise after each read and every few ms, so that
// the line is never quiet.
class LoopPeer {
public:
    LoopPeer(size_t requestSize, std::function<Bytes(const Bytes&)> answer)
        : requestSize_(requestSize), answer_(std::move(answer)) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        name_ = ttyname(slave_);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { Run(); });
    }
    ~LoopPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    LoopPeer(const LoopPeer&) = delete;
    LoopPeer& operator=(const LoopPeer&) = delete;

    const std::string& name() const { return name_; }

    std::atomic<int> delayMs{0};
    std::atomic<bool> chatter{false};
    std::atomic<int> requests{0};  // whole requests read so far

private:
    void Run() {
        Bytes got;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, chatter ? 5 : 20) > 0) {
                uint8_t buffer[256];
                const ssize_t n = read(master_, buffer, sizeof buffer);
                if (n > 0) got.insert(got.end(), buffer, buffer + n);
            }
            if (chatter) Write({0x5A});
            while (got.size() >= requestSize_ && !stop_) {
                const Bytes request(got.begin(), got.begin() + static_cast<long>(requestSize_));
                got.erase(got.begin(), got.begin() + static_cast<long>(requestSize_));
                ++requests;
                const auto due =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs.load());
                while (!stop_ && std::chrono::steady_clock::now() < due)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                Write(answer_(request));
            }
        }
    }
    void Write(const Bytes& b) {
        if (!b.empty() && write(master_, b.data(), b.size()) < 0) return;
    }

    size_t requestSize_;
    std::function<Bytes(const Bytes&)> answer_;
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class UdpPeer {
public:
    UdpPeer() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~UdpPeer() {
        Join();
        close(fd_);
    }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    uint16_t port() const { return port_; }

    // Receives one datagram on a thread of its own and sends each datagram the script gives.
    void AnswerOnce(Script script) {
        Join();
        thread_ = std::thread([this, script = std::move(script)] {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, kPeerGuardMs) <= 0) return;
            uint8_t buffer[64];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) return;
            request.assign(buffer, buffer + n);
            for (const Bytes& d : script(request))
                sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        });
    }

    void Join() {
        if (thread_.joinable()) thread_.join();
    }

    Bytes request;

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};
