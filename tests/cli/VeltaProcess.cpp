#include "tests/cli/VeltaProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "tests/support/SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

int LeftMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Forks and execs velta with stdout and stderr on the given pipe ends (err may be -1: the
// test's own stderr).
pid_t Spawn(const std::vector<std::string>& args, const EnvChanges& env, int out, int err) {
    const std::string path = VeltaBinDir() + "/velta";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    // The texts asserted are the program's own (Czech) whatever the machine's locale; a test
    // of another language sets it in env.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANGUAGE");
    setenv("LANG", "C.UTF-8", 1);
    for (const auto& [name, value] : env) {
        if (value)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    if (err >= 0) dup2(err, STDERR_FILENO);
    execv(path.c_str(), argv.data());
    _exit(127);
}

int ExitCode(int status) { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Reads the child's standard output (a pipe or a terminal) and standard error until both end
// (at most 60 s; then it is killed and the code is -1), closes them and waits for the child.
VeltaResult Collect(pid_t pid, int outFd, int errFd) {
    VeltaResult result;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* texts[2] = {&result.out, &result.err};
    // A terminal reports its end (EIO) once velta and every copy of its side are gone.
    int open = 2;
    while (open > 0 && LeftMs(deadline) > 0) {
        if (poll(fds, 2, LeftMs(deadline)) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                texts[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    if (open > 0) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.code = open > 0 ? -1 : ExitCode(status);
    return result;
}

}  // namespace

VeltaResult RunVelta(const std::vector<std::string>& args, const EnvChanges& env) {
    VeltaResult result;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
    const pid_t pid = Spawn(args, env, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    return Collect(pid, out[0], err[0]);
}

VeltaResult RunVeltaOnTerminal(const std::vector<std::string>& args, const EnvChanges& env) {
    VeltaResult result;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave < 0 || tcgetattr(slave, &raw) != 0) return result;
    cfmakeraw(&raw);  // no CR added before LF: the test sees velta's own bytes
    tcsetattr(slave, TCSANOW, &raw);
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return result;
    const pid_t pid = Spawn(args, env, slave, err[1]);
    close(slave);
    close(err[1]);
    return Collect(pid, master, err[0]);
}

RunningVelta::~RunningVelta() {
    if (pid_ > 0) Stop(SIGKILL);
}

bool RunningVelta::Start(const std::vector<std::string>& args, const EnvChanges& env) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid_ = Spawn(args, env, out[1], -1);
    close(out[1]);
    out_ = out[0];
    return pid_ > 0;
}

std::string RunningVelta::ReadLine(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        pollfd fd = {out_, POLLIN, 0};
        if (LeftMs(deadline) == 0 || poll(&fd, 1, LeftMs(deadline)) <= 0) return {};
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return {};
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

int RunningVelta::Stop(int sig, std::string* rest) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int status = 0;
    // Bounded: a tool that ignores the signal fails the test instead of hanging it.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (LeftMs(deadline) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status = -1;
            break;
        }
        usleep(10000);
    }
    pid_ = -1;
    if (rest) {
        // It has ended: its end of the pipe is closed, so this reads to the end.
        *rest = buffer_;
        buffer_.clear();
        char buf[4096];
        for (ssize_t n; (n = read(out_, buf, sizeof buf)) > 0;)
            rest->append(buf, static_cast<size_t>(n));
    }
    close(out_);
    out_ = -1;
    return ExitCode(status);
}
