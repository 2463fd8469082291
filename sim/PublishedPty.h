// A pseudo-terminal published under a symbolic link: what the simulator serves its module line
// and its meter on. The link is made atomically and removed again only while it still points
// at this terminal, so a second simulator that took the name over keeps it.
#pragma once

#include <termios.h>

#include <optional>
#include <string>

namespace sim {

class PublishedPty {
public:
    PublishedPty() = default;
    ~PublishedPty() { Close(); }
    PublishedPty(const PublishedPty&) = delete;
    PublishedPty& operator=(const PublishedPty&) = delete;

    // Opens a raw 8-bit terminal (at speed, when given) and links it as link. what names the
    // option in error texts ("--pty"). A path that exists and is not a link is left alone.
    bool Open(const std::string& link, const char* what, std::optional<speed_t> speed,
              std::string* error);
    // Removes the link (if still ours) and closes both sides.
    void Close();

    int Master() const { return master_; }
    // The terminal's own side, kept open so the master never sees a hang-up between clients.
    int Slave() const { return slave_; }
    bool Published() const { return linkMade_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string link_;
    bool linkMade_ = false;
};

}  // namespace sim
