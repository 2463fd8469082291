#include "base/Files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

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
