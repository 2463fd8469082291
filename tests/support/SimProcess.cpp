/*
 * Runs the simulator as a child and talks to it in lines over pipes. Start forks it and waits for
 * a first line beginning with "ready ", from which it takes the addresses the simulator offers.
 * Command and SendBytes then write to its input and read one line back through ReadLine, which
 * keeps surplus bytes in outBuffer_ for the next call. Error output is collected separately in
 * errText_, and Stop ends the child before closing the pipes. Temporary folders and a processor
 * load for tests are here too.
 */
#include "tests/support/SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// The limit for the ready line, for each reply, and for each of the two stages of Stop.
constexpr int kWaitMs = 10000;

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting without end.
int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// Waits for the child to end, bounded: a pidfd turns the wait into a poll.
bool WaitBounded(pid_t pid, int timeoutMs, int* status) {
    // If the kernel gives no pidfd, the code goes on to the plain waitpid below, which has no time
    // limit.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd fd = {pidfd, POLLIN, 0};
        int ready;
        do ready = poll(&fd, 1, timeoutMs);
        while (ready < 0 && errno == EINTR);
        close(pidfd);
        // False means time ran out and the child is not reaped; the caller may signal the same pid
        // again.
        if (ready == 0) return false;
    }
    while (waitpid(pid, status, 0) < 0) {
        // Any other error, such as no such child, means there is nothing left to wait for.
        if (errno != EINTR) return true;
    }
    return true;
}

}  // namespace

SimProcess::~SimProcess() { Stop(); }

bool SimProcess::Start(const std::string& simPath, const std::vector<std::string>& args,
                       std::string* error) {
    // Ends a previous child first; the fields below are then reset so that nothing from that run
    // shows through.
    Stop();
    waitStatus_ = -1;
    outBuffer_.clear();
    errText_.clear();
    ptyLink_.clear();
    udpPort_ = 0;
    meterPort_ = 0;
    meterPty_.clear();
    tapLink_.clear();
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return fail("pipe failed");
    if (pipe2(out, O_CLOEXEC) != 0) return fail("pipe failed");
    if (pipe2(err, O_CLOEXEC) != 0) return fail("pipe failed");

    // Built before the fork, so the child need not allocate memory, which is unsafe after forking
    // a threaded program. The pointers borrow from simPath and args.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(simPath.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return fail(std::string("fork failed: ") + std::strerror(errno));
    if (pid_ == 0) {
        // The simulator must not outlive a test that crashed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        // The copies lose the close-on-exec flag while the pipe ends themselves keep it, so the
        // simulator gets just the three standard streams.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(simPath.c_str(), argv.data());
        const char text[] = "cannot execute the simulator\n";
        (void)!write(STDERR_FILENO, text, sizeof text - 1);
        _exit(127);
    }
    // The parent must give up the child's ends: with out[1] still open here, ReadLine would see no
    // end of file when the simulator dies and would wait for its timeout.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    errFromChild_ = err[0];
    // Lets DrainStderr stop when the pipe is empty instead of blocking while the simulator runs.
    fcntl(errFromChild_, F_SETFL, O_NONBLOCK);

    std::string line;
    if (!ReadLine(&line, kWaitMs) || line.rfind("ready ", 0) != 0) {
        std::string reason =
            line.empty() ? "no ready line from " + simPath : "unexpected first line: " + line;
        Stop();
        DrainStderr();
        if (WIFEXITED(waitStatus_))
            reason += " (exit code " + std::to_string(WEXITSTATUS(waitStatus_)) + ")";
        if (!errText_.empty()) reason += ": " + errText_;
        return fail(reason);
    }
    // ready pty=<LINK or -> udp=<host:port or -> pid=<pid>
    for (size_t at = 0; at < line.size();) {
        // Cuts the line at spaces; words that match no prefix, such as "ready" itself, are passed
        // over.
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        const std::string word = line.substr(at, end - at);
        if (word.rfind("pty=", 0) == 0 && word != "pty=-") ptyLink_ = word.substr(4);
        if (word.rfind("udp=", 0) == 0 && word != "udp=-")
            udpPort_ = static_cast<uint16_t>(std::atoi(word.substr(word.rfind(':') + 1).c_str()));
        // The equals sign belongs to the prefix, so "meter-pty=" does not match here.
        if (word.rfind("meter=", 0) == 0)
            meterPort_ = static_cast<uint16_t>(std::atoi(word.substr(word.rfind(':') + 1).c_str()));
        if (word.rfind("meter-pty=", 0) == 0) meterPty_ = word.substr(10);
        if (word.rfind("tap=", 0) == 0) tapLink_ = word.substr(4);
        at = end + 1;
    }
    return true;
}

// Looks in the buffer before reading, so a line that has already arrived is returned even after
// the pipe is closed. With "a\nb" buffered it gives "a" and keeps "b". On a timeout an unfinished
// line stays buffered for the next call.
bool SimProcess::ReadLine(std::string* line, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = outBuffer_.find('\n');
        if (end != std::string::npos) {
            *line = outBuffer_.substr(0, end);
            outBuffer_.erase(0, end + 1);
            return true;
        }
        if (fromChild_ < 0) return false;
        pollfd fd = {fromChild_, POLLIN, 0};
        // The remaining time is worked out anew each round, so output that trickles in cannot
        // stretch the limit.
        const int ready = poll(&fd, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(fromChild_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        outBuffer_.append(buffer, static_cast<size_t>(n));
    }
}

std::string SimProcess::Command(const std::string& line) { return SendBytes(line + "\n"); }

// Waits for exactly one reply line, so text must bring its own newline, which Command adds. An
// empty result stands for a failed write or no reply in time.
std::string SimProcess::SendBytes(const std::string& text) {
    if (toChild_ < 0) return {};
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(toChild_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        // A pipe may take only part of the text; the next round continues from there.
        done += static_cast<size_t>(n);
    }
    std::string reply;
    if (!ReadLine(&reply, kWaitMs)) return {};
    return reply;
}

void SimProcess::DrainStderr() {
    if (errFromChild_ < 0) return;
    char buffer[4096];
    ssize_t n;
    // Ends at end of file or when the non-blocking read finds nothing more.
    while ((n = read(errFromChild_, buffer, sizeof buffer)) > 0)
        errText_.append(buffer, static_cast<size_t>(n));
}

const std::string& SimProcess::ErrorOutput() {
    DrainStderr();
    return errText_;
}

void SimProcess::CloseFds() {
    for (int* fd : {&toChild_, &fromChild_, &errFromChild_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void SimProcess::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Up to 10 s to end by itself after SIGTERM, then SIGKILL and a second bounded wait.
        if (!WaitBounded(pid_, kWaitMs, &status)) {
            kill(pid_, SIGKILL);
            WaitBounded(pid_, kWaitMs, &status);
        }
        waitStatus_ = status;
        pid_ = -1;
    }
    // Drained after the child has ended and before the pipes close, so its last messages are kept;
    // ErrorOutput still returns them until the next Start.
    DrainStderr();
    CloseFds();
}

std::string VeltaBinDir() { return VELTA_BIN_DIR; }

std::string MakeTempDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char path[] = "/tmp/velta-test-XXXXXX";
    return mkdtemp(path) ? std::string(path) : std::string();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    // Taking an error code keeps remove_all from throwing file system errors out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

BusyLoad::BusyLoad(int processes) {
    for (int k = 0; k < processes; ++k) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Only a loop: nothing that a child of a threaded program may not do. It ends with
            // the test, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // volatile forces a real load and store each round, so the loop cannot be optimised
            // away.
            volatile unsigned long n = 0;
            for (;;) {
                const unsigned long next = n + 1;
                n = next;
            }
        }
        // A failed fork gives -1, which must stay out of the list: the destructor's kill would
        // send SIGKILL to every process it may reach.
        if (pid > 0) pids_.push_back(pid);
    }
}

BusyLoad::~BusyLoad() {
    // All are killed before the first wait, so none keeps loading the machine while another is
    // reaped.
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
}
