// A master that is not this program: it opens the simulator's line itself and writes frames
// onto it as another master on the bus would.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ForeignMaster {
public:
    ForeignMaster() = default;
    ~ForeignMaster();
    ForeignMaster(const ForeignMaster&) = delete;
    ForeignMaster& operator=(const ForeignMaster&) = delete;

    // Opens path raw at speed; false when it cannot be opened or set.
    bool Open(const std::string& path, speed_t speed = B9600);
    // Writes frame followed by its CRC-16 (computed here, not by the program under test).
    bool Send(std::vector<uint8_t> frame);
    // Writes request as it is and waits up to timeoutMs for replyBytes bytes, as a master
    // would; gives how many came.
    size_t Ask(const std::vector<uint8_t>& request, size_t replyBytes, int timeoutMs = 300);

private:
    int fd_ = -1;
};
