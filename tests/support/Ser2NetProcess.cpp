/*
 * Runs ser2net as a child and tells by probing when it is usable. Start ends an earlier child,
 * writes the configuration, forks, and then alternates between checking that the child still lives
 * and trying its port. The child's output goes to a log file, which is read back only to explain a
 * failed start. pid_ is the shared state: positive while there is a child to end and reap, -1
 * otherwise.
 */
#include "tests/support/Ser2NetProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr const char* kSer2Net = "/usr/sbin/ser2net";
using Clock = std::chrono::steady_clock;

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed without ever listening, which leaves the port for ser2net to bind. Gives 0 when binding
// fails.
uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint16_t port = 0;
    socklen_t size = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Whether something accepts connections on 127.0.0.1:port now. The probe connection is closed
// at once; ser2net only opens its device for a connection that stays.
bool Accepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// WNOHANG makes this a check, not a wait. A true result also reaps the child, so its pid must not
// be used afterwards.
bool Exited(pid_t pid, int* status) { return waitpid(pid, status, WNOHANG) == pid; }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

bool Ser2NetAvailable() { return access(kSer2Net, X_OK) == 0; }

Ser2NetProcess::~Ser2NetProcess() { Stop(); }

std::string Ser2NetProcess::Url() const {
    return std::string(mode_ == Mode::Rfc2217 ? "rfc2217://" : "socket://") +
           "127.0.0.1:" + std::to_string(port_);
}

bool Ser2NetProcess::Start(const std::string& folder, const std::string& device, Mode mode,
                           uint16_t port, std::string* error, const std::string& extraOptions) {
    Stop();
    mode_ = mode;
    // With port 0 a new port is chosen on each call; a restart that must keep its address passes
    // Port() back in.
    port_ = port != 0 ? port : FreePort();
    std::error_code ec;
    const std::string target = std::filesystem::canonical(device, ec).string();
    if (ec) {
        if (error) *error = "no device " + device;
        return false;
    }
    const std::string config = folder + "/ser2net.yaml";
    log_ = folder + "/ser2net.log";
    {
        // The enclosing block closes the stream, so the whole file is on disk before ser2net reads
        // it.
        std::ofstream out(config);
        out << "%YAML 1.1\n---\n"
            << "connection: &velta\n"
            << "  accepter: " << (mode == Mode::Rfc2217 ? "telnet(rfc2217),tcp," : "tcp,")
            << "127.0.0.1," << port_ << "\n"
            << "  connector: serialdev," << target << ",9600n82,local\n"
            << "  options:\n"
            // Bytes go on at once (not gathered for a few character times), as a converter
            // for a field bus is set up.
            << "    chardelay: false\n"
            << "    kickolduser: true\n"
            << extraOptions;
    }
    const std::string pidFile = folder + "/ser2net.pid";
    // Taken before the fork so that the child can compare it with its own getppid.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        if (error) *error = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        // Ends with the test program, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl took effect, no signal would come; the changed parent
        // pid reveals that.
        if (getppid() != parent) _exit(127);
        // O_TRUNC keeps output of an earlier run out of the error text. The copies made by dup2 do
        // not inherit O_CLOEXEC, so descriptors 1 and 2 stay open across execl.
        const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execl(kSer2Net, kSer2Net, "-n", "-u", "-P", pidFile.c_str(), "-c", config.c_str(),
              static_cast<char*>(nullptr));
        // Reached when execl failed. _exit skips the exit handlers and stream buffers copied from
        // the test program.
        _exit(127);
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (Clock::now() < deadline) {
        // Checked before the port, so a ser2net that quits, say over its configuration, is
        // reported at once and not after 10 s. Exited has already reaped it, hence pid_ is cleared
        // without a kill.
        if (Exited(pid_, &status)) {
            pid_ = -1;
            if (error) *error = "ser2net ended: " + ReadAll(log_);
            return false;
        }
        if (Accepts(port_)) return true;
        // Polling the port: ser2net tells nothing when it is ready.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (error)
        *error = "ser2net did not accept on port " + std::to_string(port_) + ": " + ReadAll(log_);
    Stop();
    return false;
}

void Ser2NetProcess::Stop() {
    // Makes a second call harmless, and keeps -1 away from kill, which would signal every process
    // it may reach.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (!Exited(pid_, &status)) {
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            // This wait may block, since SIGKILL cannot be caught or ignored.
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
}
