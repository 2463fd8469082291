// Runs the built velta as a child process: its exit code, standard output and standard error;
// or, for status --watch, its lines as they come, ended by a signal to its pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// Variables for the child: a name with a value sets it, a name with nullptr removes it.
using EnvChanges = std::vector<std::pair<std::string, const char*>>;

struct VeltaResult {
    int code = -1;  // exit code; -1 when it did not end normally
    std::string out, err;
};

// Runs velta with args and waits for it (at most 60 s; then it is killed and code is -1).
VeltaResult RunVelta(const std::vector<std::string>& args, const EnvChanges& env = {});

// Runs velta with its standard output on a pseudo-terminal in raw mode (so the bytes come
// as velta wrote them) and its standard error on a pipe; out holds the terminal's bytes.
VeltaResult RunVeltaOnTerminal(const std::vector<std::string>& args, const EnvChanges& env = {});

// A velta that keeps running (status --watch).
class RunningVelta {
public:
    RunningVelta() = default;
    ~RunningVelta();
    RunningVelta(const RunningVelta&) = delete;
    RunningVelta& operator=(const RunningVelta&) = delete;

    bool Start(const std::vector<std::string>& args, const EnvChanges& env = {});
    // The next line of its standard output (without the newline); empty after timeoutMs.
    std::string ReadLine(int timeoutMs = 10000);
    // Sends sig to its pid and waits for its end; gives the exit code (-1 if killed). rest,
    // when given, gets what it printed on standard output that ReadLine has not taken.
    int Stop(int sig, std::string* rest = nullptr);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};
