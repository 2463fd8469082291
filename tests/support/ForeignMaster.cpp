/*
 * Puts bytes on a serial line through its own descriptor. Open sets the line up and must succeed
 * first; Send then appends a checksum to a frame, while Ask sends bytes unchanged and counts the
 * answer without keeping it.
 */
#include "tests/support/ForeignMaster.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

ForeignMaster::~ForeignMaster() {
    if (fd_ >= 0) close(fd_);
}

bool ForeignMaster::Open(const std::string& path, speed_t speed) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return false;
    cfmakeraw(&t);
    // CLOCAL makes the line ignore modem control signals; CREAD turns the receiver on, which Ask
    // needs.
    t.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&t, speed);
    return tcsetattr(fd_, TCSANOW, &t) == 0;
}

bool ForeignMaster::Send(std::vector<uint8_t> frame) {
    uint16_t crc = 0xFFFF;
    for (const uint8_t byte : frame) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    // Low byte first, as Modbus RTU orders it: 0x1234 goes out as 34 12.
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return write(fd_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

size_t ForeignMaster::Ask(const std::vector<uint8_t>& request, size_t replyBytes, int timeoutMs) {
    if (write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        return 0;
    size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got < replyBytes && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        // Short 20 ms polls bring the loop back to check the deadline during silence.
        if (poll(&p, 1, 20) <= 0) continue;
        uint8_t buffer[256];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) got += static_cast<size_t>(n);
    }
    return got;
}
