#include "platform/Lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace velta::platform {

int FileLock::Open(const std::string& path) {
    Release();
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0 && errno == EACCES) {
        // Another user's lock file: a read-only open locks too. No file at all means the
        // folder refused to create it, which is the reason to tell.
        fd_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0 && errno == ENOENT) errno = EACCES;
    }
    return fd_ < 0 ? errno : 0;
}

int FileLock::TryLock() {
    if (fd_ < 0) return EBADF;
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno;  // EWOULDBLOCK while another holds it
    }
    return 0;
}

void FileLock::Release() {
    if (fd_ >= 0) close(fd_);  // closing lets the lock go
    fd_ = -1;
}

}  // namespace velta::platform
