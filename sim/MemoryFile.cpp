#include "sim/MemoryFile.h"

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

LoadResult LoadMemoryFile(const std::string& path, Memory* memory, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return LoadResult::Absent;
        *error = "cannot open memory file " + path + ": " + Reason();
        return LoadResult::Failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != kMemorySize) {
        *error = "memory file " + path + " is not a regular file of " +
                 std::to_string(kMemorySize) + " bytes; it is left as it is";
        ::close(fd);
        return LoadResult::Failed;
    }
    size_t done = 0;
    while (done < memory->size()) {
        const ssize_t n = ::read(fd, memory->data() + done, memory->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = "cannot read memory file " + path + ": " + (n < 0 ? Reason() : "file shrank");
            ::close(fd);
            return LoadResult::Failed;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return LoadResult::Loaded;
}

bool SaveMemoryFile(const std::string& path, const Memory& memory, std::string* error) {
    // A fresh name made with O_EXCL never follows a link planted under it; the data reaches
    // the disk before the rename makes it the memory.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        *error = "cannot create a temporary file beside " + path + ": " + Reason();
        return false;
    }
    bool ok = ::fchmod(fd, 0644) == 0;
    size_t done = 0;
    while (ok && done < memory.size()) {
        const ssize_t n = ::write(fd, memory.data() + done, memory.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (!ok) *error = "cannot write " + temp + ": " + Reason();
    if (::close(fd) != 0 && ok) {
        *error = "cannot write " + temp + ": " + Reason();
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        *error = "cannot rename " + temp + " to " + path + ": " + Reason();
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace sim
