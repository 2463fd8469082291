/*
 * Creates a pseudo-terminal pair, makes it a raw line and points a symbolic link at its slave
 * side. Open records the link only as its last step, so Close never removes one after a failed
 * Open. Descriptors from a failed Open stay stored until Close releases them. Call Open only on a
 * closed object, since it overwrites both descriptors.
 */
#include "sim/PublishedPty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

std::string Reason() { return std::strerror(errno); }

}  // namespace

bool PublishedPty::Open(const std::string& link, const char* what, std::optional<speed_t> speed,
                        std::string* error) {
    const std::string prefix = std::string(what) + ": ";
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        *error = prefix + "cannot create a pseudo-terminal: " + Reason();
        return false;
    }
    slavePath_ = name;
    // Reads on the master then end with EAGAIN when no input is left, and writes to a full queue
    // return instead of blocking.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave_ < 0 || tcgetattr(slave_, &tio) != 0) {
        *error = prefix + "cannot open " + slavePath_ + ": " + Reason();
        return false;
    }
    // Raw 8-bit line, as a driver would set it.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    if (speed) {
        cfsetispeed(&tio, *speed);
        cfsetospeed(&tio, *speed);
    }
    if (tcsetattr(slave_, TCSANOW, &tio) != 0) {
        *error = prefix + "cannot set up " + slavePath_ + ": " + Reason();
        return false;
    }

    // lstat looks at the link itself, so a dangling link can still be replaced.
    struct stat info {};
    if (lstat(link.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        *error = std::string(what) + " " + link +
                 " exists and is not a symbolic link; it is left as it is";
        return false;
    }
    // A fresh link renamed over the old one, so the path is never missing or half made.
    const std::string temp = link + ".tmp" + std::to_string(getpid());
    // A leftover of the same name would make symlink fail.
    unlink(temp.c_str());
    if (symlink(slavePath_.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
        *error = prefix + "cannot create the link " + link + ": " + Reason();
        // The error text is built first, because unlink may change errno.
        unlink(temp.c_str());
        return false;
    }
    link_ = link;
    linkMade_ = true;
    return true;
}

void PublishedPty::Close() {
    if (linkMade_) {
        // Remove the link only while it still points at this terminal.
        char target[256];
        // readlink adds no terminating zero, so the string is built from the returned length.
        const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == slavePath_)
            unlink(link_.c_str());
        linkMade_ = false;
    }
    // Setting each descriptor to -1 makes a repeated Close harmless, as when the destructor
    // follows an explicit call.
    for (int* fd : {&master_, &slave_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

}  // namespace sim
