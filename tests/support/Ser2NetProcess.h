// Runs Debian's ser2net as a child process for integration tests: a configuration of the
// test's own (one connection on a loopback port, relaying to a pseudo-terminal), started in
// the foreground without UUCP locks or a system pid file, ready once its port accepts, ended
// by its pid.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

class Ser2NetProcess {
public:
    enum class Mode { Rfc2217, Raw };

    Ser2NetProcess() = default;
    ~Ser2NetProcess();  // Stop()
    Ser2NetProcess(const Ser2NetProcess&) = delete;
    Ser2NetProcess& operator=(const Ser2NetProcess&) = delete;

    // Writes folder/ser2net.yaml for device (a symbolic link is followed) and starts ser2net on
    // 127.0.0.1:port (0: a free one, kept for a restart), then waits (at most 10 s) until the
    // port accepts. False with the reason, including what ser2net wrote, when it did not.
    // extraOptions: more lines of the connection's options (YAML, indented by the caller).
    bool Start(const std::string& folder, const std::string& device, Mode mode, uint16_t port = 0,
               std::string* error = nullptr, const std::string& extraOptions = {});
    // SIGTERM by pid and waitpid (SIGKILL if it has not ended within 10 s); idempotent.
    void Stop();

    uint16_t Port() const { return port_; }
    // "rfc2217://127.0.0.1:PORT" or "socket://127.0.0.1:PORT".
    std::string Url() const;
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    Mode mode_ = Mode::Rfc2217;
    std::string log_;
};

// Whether ser2net is installed (the tests that need it skip without it).
bool Ser2NetAvailable();
