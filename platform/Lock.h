// An exclusive advisory lock on a lock file, between programs: held from a successful TryLock
// until Release or the object's end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velta::platform {

class FileLock {
public:
    FileLock() = default;
    ~FileLock() { Release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens the lock file at path, created when missing; a symbolic link is refused. Another
    // user's lock file, which may not be written, is opened for reading (that locks too);
    // a folder that refuses to create it gives AccessDenied.
    int Open(const std::string& path);
    // Takes the lock without waiting: 0, TryAgain while another holds it, or the error.
    int TryLock();
    // Lets the lock go and closes the file.
    void Release();

private:
    int fd_ = -1;
};

// The id of the first process the lock list (the text of /proc/locks) shows holding a lock on
// the file with device dev and inode ino; a lock still waiting ("->") holds nothing.
std::optional<int> LockHolderPid(std::string_view lockList, uint64_t dev, uint64_t ino);

// "name (PID n)" of a process holding an advisory lock on the file or device at path, "PID n"
// when its name cannot be read; empty when none is listed (another user's process, no lock
// taken, or the file is gone).
std::string LockHolder(const std::string& path, const std::string& locks = "/proc/locks");

}  // namespace velta::platform
