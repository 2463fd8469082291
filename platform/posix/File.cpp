/*
 * Wraps POSIX file calls so that failures come back as errno values, copied before another call
 * can change them. Path queries and open files share one translation of stat results, and both
 * waits share one poll. ReplaceFile works on raw descriptors and carries the strictest order:
 * check the target, fill a temporary file, flush it, close it, rename it, then flush the folder. A
 * File holds one descriptor, with -1 meaning closed, and a flag saying whether closing is its job.
 */
#include "platform/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace velta::platform {

namespace {

FileKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Folder;
    if (S_ISFIFO(mode)) return FileKind::Fifo;
    if (S_ISCHR(mode)) return FileKind::CharDevice;
    if (S_ISBLK(mode)) return FileKind::BlockDevice;
    if (S_ISSOCK(mode)) return FileKind::Socket;
    if (S_ISLNK(mode)) return FileKind::Link;
    return FileKind::Other;
}

// The mode splits in two: its type bits choose the kind and the mask keeps the rest, so 0100644
// gives Regular and 0644.
void Fill(const struct stat& st, FileInfo& info) {
    info.kind = KindOf(st.st_mode);
    info.size = static_cast<uint64_t>(st.st_size);
    info.permissions = static_cast<uint32_t>(st.st_mode & 07777);
    info.owner = st.st_uid;
    info.device = st.st_dev;
    info.inode = st.st_ino;
}

// A bare "a.txt" gives "." and "/a.txt" gives "/", since cutting at the slash would leave an empty
// path there.
std::string FolderOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// One poll on one descriptor; a negative ms waits without limit. The result is reset first, so a
// failure leaves no stale flags. poll reports hang-ups and errors unasked: any can be true with
// readable and writable both false.
int Wait(int fd, short events, int ms, Readiness& ready) {
    ready = {};
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, ms);
    if (r < 0) return errno;
    ready.any = r > 0;
    ready.readable = (p.revents & POLLIN) != 0;
    ready.writable = (p.revents & POLLOUT) != 0;
    ready.hungUp = (p.revents & POLLHUP) != 0;
    return 0;
}

}  // namespace

int PathInfo(const std::string& path, FileInfo& info) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return errno;
    Fill(st, info);
    return 0;
}

int LinkInfo(const std::string& path, FileInfo& info) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno;
    Fill(st, info);
    return 0;
}

int ReadLink(const std::string& path, std::string& target) {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0) return errno;
    if (n == 0) return EINVAL;
    // readlink writes no terminating zero; its count alone gives the length.
    buffer.resize(static_cast<size_t>(n));
    target = std::move(buffer);
    return 0;
}

int CheckWritable(const std::string& path) { return access(path.c_str(), W_OK) == 0 ? 0 : errno; }

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

int MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 ? 0 : errno; }

int RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 ? 0 : errno; }

int RenameFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int ListFolder(const std::string& path, std::vector<std::string>& names) {
    // Emptied before the folder is opened, so a failure leaves no names of an earlier call.
    names.clear();
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return errno;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return 0;
}

std::string ExecutablePath() {
    std::string path;
    if (ReadLink("/proc/self/exe", path) != 0) return {};
    return path;
}

unsigned DeviceMajor(uint64_t device) { return major(static_cast<dev_t>(device)); }
unsigned DeviceMinor(uint64_t device) { return minor(static_cast<dev_t>(device)); }

int ReplaceFile(const std::string& path, std::string_view bytes) {
    const std::string folder = FolderOfPath(path);
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    // A read-only file stays as it is, also for root, whom the rename alone would not stop.
    if (exists && (access(path.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0)) return EACCES;
    // Only a regular file may be renamed over: a device or a FIFO in its place stays.
    if (exists && !S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    const mode_t mode = exists ? (st.st_mode & 07777) : 0644;
    // The temporary name extends path itself, which keeps both in one folder, as rename cannot
    // cross file systems. mkstemp overwrites the X's in place, so tmp then holds the real name.
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) return errno;
    int err = 0;
    // mkstemp creates the file for its owner only; fchmod sets the wanted mode exactly, unaffected
    // by the umask.
    if (fchmod(fd, mode) != 0) err = errno;
    size_t done = 0;
    // A write may take only part: of 10 bytes, 4 may go first and the next pass sends the other 6.
    while (err == 0 && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    // The bytes must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    if (err == 0 && fsync(fd) != 0) err = errno;
    // Closed after a failure too, but the first error is the one kept.
    if (close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && std::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        unlink(tmp.c_str());
        return err;
    }
    // Make the rename itself durable.
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so a failure to open or flush the folder is not
    // reported.
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

size_t LastSeparator(std::string_view path) { return path.rfind('/'); }

File::~File() { Close(); }

File File::StandardOutput() { return File(STDOUT_FILENO, false); }

int File::Open(const std::string& path, unsigned flags, uint32_t createPermissions) {
    // An object can be reused: the file it held is closed first, and a failed open leaves it
    // closed.
    Close();
    int o = O_CLOEXEC | O_NOCTTY;
    // ReadWrite is both access bits together (1 | 2 = 3), so it serves as the mask; with neither
    // bit set the file opens for reading.
    switch (flags & ReadWrite) {
        case WriteOnly:
            o |= O_WRONLY;
            break;
        case ReadWrite:
            o |= O_RDWR;
            break;
        default:
            o |= O_RDONLY;
    }
    if ((flags & Create) != 0) o |= O_CREAT;
    if ((flags & Append) != 0) o |= O_APPEND;
    if ((flags & NoFollow) != 0) o |= O_NOFOLLOW;
    if ((flags & NonBlocking) != 0) o |= O_NONBLOCK;
    const int fd = open(path.c_str(), o, static_cast<mode_t>(createPermissions));
    if (fd < 0) return errno;
    fd_ = fd;
    // Set again because the object may have held standard output, which it does not own.
    owned_ = true;
    return 0;
}

int File::Read(void* buffer, size_t size, size_t& done) {
    done = 0;
    const ssize_t n = read(fd_, buffer, size);
    if (n < 0) return errno;
    done = static_cast<size_t>(n);
    return 0;
}

int File::Write(const void* bytes, size_t size, size_t& done) {
    done = 0;
    const ssize_t n = write(fd_, bytes, size);
    if (n < 0) return errno;
    done = static_cast<size_t>(n);
    return 0;
}

int File::Info(FileInfo& info) const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return errno;
    Fill(st, info);
    return 0;
}

int File::MakeBlocking() {
    // The current flags are read first so that clearing O_NONBLOCK keeps the others, such as
    // O_APPEND.
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0) return errno;
    return fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0 ? 0 : errno;
}

int File::WaitReadable(int ms, Readiness& ready) { return Wait(fd_, POLLIN, ms, ready); }

int File::WaitWritable(int ms, Readiness& ready) { return Wait(fd_, POLLOUT, ms, ready); }

int File::Close() {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    // Forgotten before the close, so even a failed close is not repeated on a number the system
    // may have given to another file.
    fd_ = -1;
    if (!owned_) return 0;
    return close(fd) == 0 ? 0 : errno;
}

long ProcessId() { return static_cast<long>(getpid()); }

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace velta::platform
