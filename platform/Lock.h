// An exclusive advisory lock on a lock file, between programs: held from a successful TryLock
// until Release or the object's end.
#pragma once

#include <string>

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

}  // namespace velta::platform
