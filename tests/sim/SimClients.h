// Raw-byte clients for the simulator's transports, and a CRC of the tests' own so that
// frames are built without the simulator's code.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/SimProcess.h"

using Bytes = std::vector<uint8_t>;

// Bitwise CRC-16/MODBUS straight from its definition.
inline uint16_t TestCrc(const Bytes& data) {
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

inline Bytes WithCrc(Bytes data) {
    const uint16_t crc = TestCrc(data);
    data.push_back(static_cast<uint8_t>(crc & 0xFF));
    data.push_back(static_cast<uint8_t>(crc >> 8));
    return data;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::string SimPath() { return VeltaBinDir() + "/velta-sim"; }

// A simulated bus served on a pseudo-terminal (COM1 in a folder of its own) and on a free
// loopback UDP port.
class SimOnBusTest : public ::testing::Test {
protected:
    void Start(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--pty", dir_.File("COM1"), "--udp", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(sim_.Start(SimPath(), args, &error)) << error;
    }
    TempDir dir_;
    SimProcess sim_;
};

class PtyClient {
public:
    ~PtyClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool Open(const std::string& path, speed_t speed = B9600) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return false;
        termios tio{};
        tcgetattr(fd_, &tio);
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd_, TCSANOW, &tio);
        SetSpeed(speed);
        tcflush(fd_, TCIFLUSH);
        return true;
    }
    void SetSpeed(speed_t speed) {
        termios tio{};
        tcgetattr(fd_, &tio);
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    bool Write(const Bytes& bytes) {
        return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Up to n bytes; fewer only when the deadline (a guard against a hang) passed.
    Bytes Read(size_t n, int timeoutMs = 5000) {
        Bytes got;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p = {fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            uint8_t buffer[512];
            const ssize_t r = read(fd_, buffer, std::min(sizeof buffer, n - got.size()));
            if (r <= 0) break;
            got.insert(got.end(), buffer, buffer + r);
        }
        return got;
    }
    // One read as it came: its bytes and when the read returned.
    struct Chunk {
        std::chrono::steady_clock::time_point at;
        Bytes bytes;
    };
    // Up to n bytes as they arrive, read by read; fewer only when the deadline passed.
    std::vector<Chunk> ReadChunks(size_t n, int timeoutMs = 5000) {
        std::vector<Chunk> chunks;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (size_t got = 0; got < n;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p = {fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            uint8_t buffer[512];
            const ssize_t r = read(fd_, buffer, std::min(sizeof buffer, n - got));
            if (r <= 0) break;
            chunks.push_back({std::chrono::steady_clock::now(), Bytes(buffer, buffer + r)});
            got += static_cast<size_t>(r);
        }
        return chunks;
    }

private:
    int fd_ = -1;
};

class UdpClient {
public:
    ~UdpClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool Open(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    bool Send(const Bytes& bytes) {
        return send(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    }
    std::optional<Bytes> Receive(int timeoutMs = 5000) {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
        uint8_t buffer[2048];
        const ssize_t r = recv(fd_, buffer, sizeof buffer, 0);
        if (r < 0) return std::nullopt;
        return Bytes(buffer, buffer + r);
    }

private:
    int fd_ = -1;
};

// ORBIS-2 request: the frame and its CRC.
inline Bytes Orbis(const Bytes& frame) { return WithCrc(frame); }

// LAN converter request: transaction number (high byte first) and the ORBIS-2 request.
inline Bytes Lan(uint16_t transaction, const Bytes& frame) {
    return Concat(
        {static_cast<uint8_t>(transaction >> 8), static_cast<uint8_t>(transaction & 0xFF)},
        Orbis(frame));
}

// The reply is a good ORBIS-2 reply to the given command with the given status.
inline ::testing::AssertionResult IsReply(const Bytes& reply, uint8_t command, uint8_t status = 0) {
    if (reply.size() != 10)
        return ::testing::AssertionFailure() << "reply of " << reply.size() << " bytes";
    if (WithCrc(Bytes(reply.begin(), reply.begin() + 8)) != reply)
        return ::testing::AssertionFailure() << "bad CRC";
    if (reply[1] != command || reply[2] != status)
        return ::testing::AssertionFailure()
               << "command " << int(reply[1]) << " status " << int(reply[2]);
    return ::testing::AssertionSuccess();
}

// Waits until the simulator has counted n frames: the pseudo-terminal hands bytes over
// asynchronously, so a control command may otherwise overtake a request.
inline bool WaitForCount(SimProcess& sim, uint64_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const std::string want = "ok " + std::to_string(n);
    while (std::chrono::steady_clock::now() < deadline)
        if (sim.Command("count") == want) return true;
    return false;
}
