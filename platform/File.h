// Files and folders: opening, reading and writing a file, what a path names, a folder's
// entries, and replacing a file whole. Every call gives 0 or the system's error number
// (platform/Error.h names it); none throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velta::platform {

enum class FileKind { Regular, Folder, Fifo, CharDevice, BlockDevice, Socket, Link, Other };

struct FileInfo {
    FileKind kind = FileKind::Other;
    uint64_t size = 0;
    uint32_t permissions = 0;  // rwx bits of owner, group and others, with set-id and sticky
    uint32_t owner = 0;
    uint64_t device = 0;  // the file system's device, with inode naming the file
    uint64_t inode = 0;
};

// What path names, a symbolic link followed.
int PathInfo(const std::string& path, FileInfo& info);
// The same without following a link at the end (kind Link for one).
int LinkInfo(const std::string& path, FileInfo& info);
// Where a symbolic link points, as written in it.
int ReadLink(const std::string& path, std::string& target);
// 0 when the calling user may write the file (or create in the folder) at path.
int CheckWritable(const std::string& path);
// Whether something is at path (a link to nothing is nothing).
bool Exists(const std::string& path);
// A folder only its owner may enter; an existing one gives Exists.
int MakeFolder(const std::string& path);
int RemoveFile(const std::string& path);
// Renames within one file system, replacing what is at to.
int RenameFile(const std::string& from, const std::string& to);
// The names of a folder's entries ("." and ".." left out), in the system's order.
int ListFolder(const std::string& path, std::vector<std::string>& names);
// Where the last folder separator in path stands (npos for none): '/' here; on Windows a
// typed backslash separates too.
size_t LastSeparator(std::string_view path);
// The running executable's own path; empty when it cannot be found.
std::string ExecutablePath();
// The major and minor numbers within a device number (FileInfo::device).
unsigned DeviceMajor(uint64_t device);
unsigned DeviceMinor(uint64_t device);

// Replaces the regular file at path by bytes: a temporary file in the same folder, written,
// flushed to the disk and renamed over it, with the old file's permissions (0644 for a new
// one). The old file stays whole on failure. A file nobody may write gives AccessDenied, also
// for root; a folder IsFolder and anything else that is no regular file Invalid, untouched.
int ReplaceFile(const std::string& path, std::string_view bytes);

// What became of a wait on a file.
struct Readiness {
    bool any = false;       // something happened before the wait was over
    bool readable = false;  // bytes (or an end) to read
    bool writable = false;
    bool hungUp = false;  // the other end of a pipe is closed
};

// One open file; closed when destroyed. Every file is opened not to be inherited by a child
// process and never to become the controlling terminal.
class File {
public:
    enum Flags : unsigned {
        ReadOnly = 1,
        WriteOnly = 2,
        ReadWrite = 3,
        Create = 4,  // with the permissions given to Open
        Append = 8,
        NoFollow = 16,    // a symbolic link at the end is refused
        NonBlocking = 32  // opening and every transfer return at once
    };

    File() = default;
    ~File();
    File(File&& other) noexcept : fd_(other.fd_), owned_(other.owned_) { other.fd_ = -1; }
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.fd_;
            owned_ = other.owned_;
            other.fd_ = -1;
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The process's standard output, not closed by this object.
    static File StandardOutput();

    int Open(const std::string& path, unsigned flags, uint32_t createPermissions = 0644);
    bool IsOpen() const { return fd_ >= 0; }
    // One read: done 0 with 0 is the end.
    int Read(void* buffer, size_t size, size_t& done);
    // One write: done may be less than size.
    int Write(const void* bytes, size_t size, size_t& done);
    int Info(FileInfo& info) const;
    // Transfers wait again from now on (NonBlocking was for the open only).
    int MakeBlocking();
    // Waits up to ms for bytes to read (or an end), or for room to write. 0 also when the
    // wait is over with nothing (ready.any false); Interrupted when a signal came.
    int WaitReadable(int ms, Readiness& ready);
    int WaitWritable(int ms, Readiness& ready);
    // Closes; the error of the last write that only the close reports.
    int Close();

private:
    explicit File(int fd, bool owned) : fd_(fd), owned_(owned) {}
    int fd_ = -1;
    bool owned_ = true;
};

// The id of the running process.
long ProcessId();

// Whether the process's standard input, output or error is a terminal.
bool StandardInputIsTerminal();
bool StandardOutputIsTerminal();
bool StandardErrorIsTerminal();

}  // namespace velta::platform
