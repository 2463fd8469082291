/*
 * Moves a fixed-size memory image between RAM and disk. Loading checks the file's type and size
 * before it reads; saving resolves links, checks that the target may be replaced, fills a
 * temporary file beside it and renames that into place. A single worker thread, started on first
 * use, runs the saves from a map keyed by path. One mutex guards the map and the busy and stop
 * flags; one condition variable wakes the worker, another wakes those waiting for it to finish,
 * and a pipe signals the same to a poll loop.
 */
#include "sim/MemoryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

std::string Reason() { return std::strerror(errno); }

// Works on the text alone: "m.bin" gives ".", "/m.bin" gives "/", and "/a/m.bin" gives "/a".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

LoadResult LoadMemoryFile(const std::string& path, Memory* memory, std::string* error) {
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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
    // One read may give fewer bytes than asked, so the loop goes on from done. A failure midway
    // leaves memory partly overwritten.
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

std::string FollowLinks(const std::string& path) {
    std::string current = path;
    // The bound ends a loop of links; the name returned is then still a link.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // A missing name also ends the walk, which is how a dangling link yields its target's
        // path.
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size() - 1);
        if (n <= 0) return current;
        target.resize(static_cast<size_t>(n));
        // A relative target counts from the link's own folder: /a/l pointing to m.bin gives
        // /a/m.bin.
        current = target.front() == '/' ? target : FolderOf(current) + "/" + target;
    }
    return current;
}

bool CanSaveMemoryFile(const std::string& path, std::string* error) {
    const std::string target = FollowLinks(path);
    const std::string folder = FolderOf(target);
    // The folder must be writable because the save creates and renames an entry in it.
    if (::access(folder.c_str(), W_OK) != 0) {
        *error = "cannot save memory file " + path + ": folder " + folder + ": " + Reason();
        return false;
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        *error = "cannot save memory file " + path + ": " + Reason();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "memory file " + path + " is not a regular file; it is left as it is";
        return false;
    }
    // For root, access() grants writing whatever the mode says, so the write bits are tested too:
    // 0444 is refused.
    if (::access(target.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0) {
        *error = "memory file " + path + " is read-only; it is left as it is";
        return false;
    }
    return true;
}

bool SaveMemoryFile(const std::string& path, const Memory& memory, std::string* error) {
    if (!CanSaveMemoryFile(path, error)) return false;
    const std::string target = FollowLinks(path);
    struct stat st {};
    // The mask drops the file type bits: 0100640 becomes 0640.
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    // A fresh name made with O_EXCL never follows a link planted under it; the data reaches
    // the disk before the rename makes it the memory.
    std::string temp = target + ".XXXXXX";
    // mkstemp replaces the X's in temp itself, so the rename and the unlink below use the real
    // name.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        *error = "cannot create a temporary file beside " + target + ": " + Reason();
        return false;
    }
    // mkstemp makes the file with mode 0600; fchmod sets the wanted mode regardless of the umask.
    bool ok = ::fchmod(fd, mode) == 0;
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
    // close() runs even after a failure, but its error is reported only if no earlier one was.
    if (::close(fd) != 0 && ok) {
        *error = "cannot write " + temp + ": " + Reason();
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        *error = "cannot rename " + temp + " to " + target + ": " + Reason();
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

MemorySaver::MemorySaver() {
    // Non-blocking, so that a full pipe cannot stall the worker, which writes to it holding the
    // mutex.
    if (::pipe2(idlePipe_, O_CLOEXEC | O_NONBLOCK) != 0) idlePipe_[0] = idlePipe_[1] = -1;
}

MemorySaver::~MemorySaver() {
    Flush();
    {
        // Setting the flag under the mutex keeps the worker from missing it between its test and
        // its sleep.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (int fd : idlePipe_)
        if (fd >= 0) ::close(fd);
}

bool MemorySaver::Idle() {
    std::lock_guard lock(mutex_);
    return queued_.empty() && !busy_;
}

void MemorySaver::Schedule(const std::string& path, const Memory& memory, int extraMs) {
    {
        std::lock_guard lock(mutex_);
        // Keyed by path: contents A1, then A2, queued while A0 is being written lead to one more
        // write, of A2.
        queued_[path] = Job{memory, extraMs};
        // Started under the lock, so two callers cannot both start it.
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
}

void MemorySaver::Flush() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queued_.empty() && !busy_; });
}

void MemorySaver::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queued_.empty(); });
        if (queued_.empty()) return;  // stopping with nothing left
        auto first = queued_.begin();
        const std::string path = first->first;
        // Copied out because the entry is erased and the lock released; the same path can then be
        // queued anew during the write.
        const Job job = first->second;
        queued_.erase(first);
        busy_ = true;
        lock.unlock();
        if (job.extraMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(job.extraMs));
        std::string problem;
        if (!SaveMemoryFile(path, job.memory, &problem))
            std::fprintf(stderr, "velta-sim: %s\n", problem.c_str());
        lock.lock();
        busy_ = false;
        if (queued_.empty()) {
            idle_.notify_all();
            const char byte = 1;
            // If the pipe is full the byte is dropped, which does no harm: the pipe is readable
            // already.
            if (idlePipe_[1] >= 0) (void)!::write(idlePipe_[1], &byte, 1);
        }
    }
}

}  // namespace sim
