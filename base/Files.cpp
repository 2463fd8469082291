#include "base/Files.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/SystemReason.h"

std::string ExecutableFolder() {
    std::string buf(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    buf.resize(static_cast<size_t>(n));
    return FolderOf(buf);
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string FollowLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string target(4096, '\0');
        const ssize_t n = readlink(current.c_str(), target.data(), target.size() - 1);
        if (n <= 0) return current;
        target.resize(static_cast<size_t>(n));
        current = target.front() == '/' ? target : FolderOf(current) + "/" + target;
    }
    return current;
}

std::optional<std::string> ReadWholeFile(const std::string& path, int& err,
                                         const WholeFileRules& rules) {
    err = 0;
    // Non-blocking, so that opening a FIFO without a writer or a terminal returns at once.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        err = errno;
        return std::nullopt;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        err = errno;
        close(fd);
        return std::nullopt;
    }
    const bool stream = S_ISFIFO(st.st_mode);
    if (!S_ISREG(st.st_mode) && !(stream && rules.streams)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return std::nullopt;
    }
    using Clock = std::chrono::steady_clock;
    const auto wait = std::chrono::milliseconds(rules.streamWaitMs);
    auto deadline = Clock::now() + wait;
    // Waits for a stream until the deadline; false when it passed.
    auto awaitStream = [&](int sliceMs) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), sliceMs)));
        return r >= 0 || errno == EINTR;
    };
    std::string bytes;
    bool writerSeen = false;
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && stream) {  // a writer is there, nothing written yet
            writerSeen = true;
            if (!awaitStream(rules.streamWaitMs)) {
                err = ETIMEDOUT;
                break;
            }
            continue;
        }
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) {
            // On a FIFO that no writer has opened yet, a read also gives 0: wait for one.
            if (stream && !writerSeen && bytes.empty()) {
                if (!awaitStream(50)) {
                    err = ETIMEDOUT;
                    break;
                }
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0) writerSeen = true;
                if (!writerSeen) continue;
                if ((p.revents & POLLIN) != 0) continue;
            }
            break;
        }
        writerSeen = true;
        bytes.append(chunk, static_cast<size_t>(n));
        if (stream) deadline = Clock::now() + wait;
        if (rules.maxBytes != 0 && bytes.size() > rules.maxBytes) {
            err = EFBIG;
            break;
        }
    }
    close(fd);
    if (err != 0) return std::nullopt;
    return bytes;
}

std::string SpecialFileKind(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    if (S_ISFIFO(st.st_mode)) return "roura";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "zařízení";
    if (S_ISSOCK(st.st_mode)) return "soket";
    return {};
}

std::string PathReasonText(const std::string& path, int err) {
    // The kind is the reason whatever the call said: opening a device on a file system
    // mounted without devices fails with EACCES, which would send the user the wrong way.
    if (const std::string kind = SpecialFileKind(path); !kind.empty())
        return "není to obyčejný soubor: je to " + kind;
    return SystemReasonText(err);
}

int ReplaceFileAtomically(const std::string& path, std::string_view bytes) {
    const std::string folder = FolderOf(path);
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    // A read-only file stays as it is, also for root, whom the rename alone would not stop.
    if (exists && (access(path.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0)) return EACCES;
    // Only a regular file may be renamed over: a device or a FIFO in its place stays.
    if (exists && !S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    const mode_t mode = exists ? (st.st_mode & 07777) : 0644;
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) return errno;
    int err = 0;
    if (fchmod(fd, mode) != 0) err = errno;
    size_t done = 0;
    while (err == 0 && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    if (err == 0 && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        unlink(tmp.c_str());
        return err;
    }
    // Make the rename itself durable.
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

namespace {

// A reader that went away gives EPIPE instead of ending the program.
class PipeSignalHeld {
public:
    PipeSignalHeld() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    }
    ~PipeSignalHeld() {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec none{0, 0};
            sigtimedwait(&pipe, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

private:
    sigset_t old_{};
    bool wasPending_ = false;
};

// Writes everything to a stream; a stream that takes nothing for waitMs gives ETIMEDOUT.
int WriteStream(int fd, std::string_view bytes, int waitMs) {
    PipeSignalHeld held;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n >= 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return errno;
        pollfd p{fd, POLLOUT, 0};
        const int r = poll(&p, 1, waitMs);
        if (r == 0) return ETIMEDOUT;
        if (r < 0 && errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

int WriteWholeFile(const std::string& path, std::string_view bytes, int streamWaitMs) {
    if (path == "-") return WriteStream(STDOUT_FILENO, bytes, streamWaitMs);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return errno;
        // Nothing there yet, or a link to nothing: the file is created where the link points.
        return ReplaceFileAtomically(FollowLinks(path), bytes);
    }
    if (S_ISREG(st.st_mode)) return ReplaceFileAtomically(FollowLinks(path), bytes);
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISFIFO(st.st_mode)) return EINVAL;
    // A FIFO or a pipe: opened as it is named, since /dev/fd/N of a pipe is no path to follow.
    // Non-blocking, so that a FIFO without a reader fails at once instead of hanging; it is
    // asked again until a reader comes or the wait is over.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(streamWaitMs);
    int fd = -1;
    for (;;) {
        fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) break;
        if (errno != ENXIO && errno != EINTR) return errno;
        if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int err = WriteStream(fd, bytes, streamWaitMs);
    if (close(fd) != 0 && err == 0) return errno;
    return err;
}

std::string SaveRefusalText(const std::string& path) {
    if (path == "-") return {};
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return "je to složka";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "je to zařízení";
    if (S_ISSOCK(st.st_mode)) return "je to soket";
    return "není to obyčejný soubor ani roura";
}

namespace {

// The first bytes of a regular file; nothing for anything else. Non-blocking, so that a FIFO
// or a device is never waited on.
std::string FileHead(const std::string& path, size_t limit) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    std::string head;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        head.resize(limit);
        size_t done = 0;
        while (done < limit) {
            const ssize_t n = read(fd, head.data() + done, limit - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        head.resize(done);
    }
    close(fd);
    return head;
}

size_t SkipBlanks(std::string_view text, size_t at) {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    return at;
}

struct DocumentFormat {
    ProgramDocument document;
    const char* format;  // the JSON "format" field's value
    const char* text;
};
constexpr DocumentFormat kDocumentFormats[] = {
    {ProgramDocument::Site, "velta-site", "soubor instalace"},
    {ProgramDocument::Profile, "velta-profile", "profil modulu"},
    {ProgramDocument::CalibrationRecord, "velta-calibration-record", "záznam kalibrace"},
};

}  // namespace

ProgramDocument ProgramDocumentAt(const std::string& path) {
    const std::string head = FileHead(path, kProgramDocumentProbeBytes);
    std::string_view text = head;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // A JSON object, its "format" field anywhere in the head (the program writes it first).
    if (size_t start = SkipBlanks(text, 0); start >= text.size() || text[start] != '{')
        return ProgramDocument::None;
    constexpr std::string_view key = "\"format\"";
    for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        size_t p = SkipBlanks(text, at + key.size());
        if (p >= text.size() || text[p] != ':') continue;
        p = SkipBlanks(text, p + 1);
        if (p >= text.size() || text[p] != '"') continue;
        const size_t end = text.find('"', p + 1);
        if (end == std::string_view::npos) break;
        const std::string_view value = text.substr(p + 1, end - p - 1);
        for (const DocumentFormat& f : kDocumentFormats)
            if (value == f.format) return f.document;
    }
    return ProgramDocument::None;
}

const char* ProgramDocumentText(ProgramDocument document) {
    for (const DocumentFormat& f : kDocumentFormats)
        if (f.document == document) return f.text;
    return "";
}

std::string ExportRefusalText(const std::string& path) {
    const ProgramDocument document = ProgramDocumentAt(path);
    if (document == ProgramDocument::None) return {};
    return "Soubor " + path + " je " + ProgramDocumentText(document) + "; export jej nepřepíše.";
}
