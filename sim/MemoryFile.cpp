#include "sim/MemoryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot create " + temp + ": " + Reason();
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < memory.size()) {
        const ssize_t n = ::write(fd, memory.data() + done, memory.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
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
