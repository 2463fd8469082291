// Runs velta-sim as a child process for integration tests: starts it, waits for its ready
// line, talks to its control channel and ends it by its pid.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();  // Stop()
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts the simulator at simPath with args and waits (at most 10 s, reading its
    // stdout) for the ready line. False with the reason, including what the simulator
    // wrote on stderr, when it did not come.
    bool Start(const std::string& simPath, const std::vector<std::string>& args,
               std::string* error = nullptr);
    // Sends one control line and returns the reply line (without the newline); an empty
    // string when no reply came within 10 s or the simulator is gone.
    std::string Command(const std::string& line);
    // Sends bytes as they are (no newline added) and returns the next reply line, as Command.
    std::string SendBytes(const std::string& bytes);
    // SIGTERM by pid and waitpid (SIGKILL if it has not ended within 10 s); idempotent.
    void Stop();

    const std::string& PtyLink() const { return ptyLink_; }
    uint16_t UdpPort() const { return udpPort_; }
    // The meter's TCP port (ready line "meter=HOST:PORT") and pseudo-terminal link, when served.
    uint16_t MeterPort() const { return meterPort_; }
    const std::string& MeterPty() const { return meterPty_; }
    // The tap's link (ready line "tap=LINK"), when served.
    const std::string& TapLink() const { return tapLink_; }
    pid_t Pid() const { return pid_; }
    // Raw wait status after Stop() (or after a failed Start), -1 while none is known.
    int WaitStatus() const { return waitStatus_; }
    // What the simulator wrote on stderr so far.
    const std::string& ErrorOutput();

private:
    bool ReadLine(std::string* line, int timeoutMs);
    void DrainStderr();
    void CloseFds();

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    int errFromChild_ = -1;
    std::string outBuffer_;
    std::string errText_;
    std::string ptyLink_;
    uint16_t udpPort_ = 0;
    uint16_t meterPort_ = 0;
    std::string meterPty_;
    std::string tapLink_;
    int waitStatus_ = -1;
};

// Folder of the built programs and libraries (bin/ of the build tree).
std::string VeltaBinDir();

// A fresh folder under /tmp (mkdtemp); empty string on failure.
std::string MakeTempDir();

// A temporary folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() : path_(MakeTempDir()) {}
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A busy computer for the time the object lives: children that only spin, one per core asked
// for, ended by their pids.
class BusyLoad {
public:
    explicit BusyLoad(int processes);
    ~BusyLoad();
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::vector<pid_t> pids_;
};
