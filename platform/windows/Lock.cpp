#include "platform/Lock.h"

#include <windows.h>

#include "platform/windows/Text.h"

namespace velta::platform {

using windows::FromHandle;
using windows::ToHandle;

int FileLock::Open(const std::string& path) {
    Release();
    const std::wstring wide = windows::Wide(path);
    const DWORD a = GetFileAttributesW(wide.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return ERROR_CANT_RESOLVE_FILENAME;  // a link is refused
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        // A lock file that may not be written: opened for reading, which locks too. No file
        // at all means the folder refused to create it, which is the reason to tell.
        h = CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND)
            SetLastError(ERROR_ACCESS_DENIED);
    }
    if (h == INVALID_HANDLE_VALUE) return windows::LastFailure();
    fd_ = FromHandle(h);
    return 0;
}

// A lock on the file's first byte, held by this handle: a second handle, of this program or
// another, does not get it.
int FileLock::TryLock() {
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    OVERLAPPED at{};
    if (LockFileEx(ToHandle(fd_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at))
        return 0;
    const int err = windows::LastFailure();
    return err == ERROR_IO_PENDING ? ERROR_LOCK_VIOLATION : err;  // held by another
}

void FileLock::Release() {
    if (fd_ >= 0) CloseHandle(ToHandle(fd_));  // closing lets the lock go
    fd_ = -1;
}

// Windows does not tell who holds a port or a file.
std::string LockHolder(const std::string&, const std::string&) { return {}; }

}  // namespace velta::platform
