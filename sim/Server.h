// One module, or a bus of several, on its transports: a pseudo-terminal and/or a UDP socket, served
// by a single poll() loop together with the control channel on stdin.
#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/Control.h"
#include "sim/Framing.h"
#include "sim/Meter.h"

namespace sim {

// One module of a bus given with --module ADDRESS:BAUD.
struct ModuleSpec {
    uint8_t address = 1;
    int speedCode = kDefaultSpeedCode;
};

struct Options {
    std::string ptyLink;  // empty: no pseudo-terminal
    LineForm form = LineForm::Orbis;
    bool udp = false;
    std::string udpHost;
    uint16_t udpPort = 0;
    bool allowNonLoopback = false;
    std::string memoryPath;           // empty: memory lives only while the simulator runs; a folder
                                      // (one file a module) when modules is not empty
    std::vector<ModuleSpec> modules;  // empty: one module with factory address and speed
    std::string name = "VELTA-AO";
    std::string version = "1.03";
    bool wireTiming = false;
    std::array<ConverterError, kOutputCount> errors{};
    std::vector<std::vector<std::string>> faults;  // fault words given at start
    MeterOptions meter;
};

class Server {
public:
    explicit Server(Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Loads the memory and binds every transport; false with a message on failure.
    bool Start(std::string* error);
    // Prints the ready line and serves until a signal or "quit"; gives the exit code.
    int Run();

private:
    using Clock = std::chrono::steady_clock;
    enum class Target { Pty, Udp };

    struct Pending {
        Clock::time_point due;
        uint64_t order = 0;
        Target target = Target::Pty;
        sockaddr_in peer{};
        std::vector<uint8_t> bytes;
        bool late = false;  // held by "fault late"; goes out when the next request comes
    };

    bool StartPty(std::string* error);
    bool StartUdp(std::string* error);
    void ReadPty();
    void ReadUdp();
    void ReadControl();
    void ServeLine(const LineRequest& request);
    void ServeDatagram(const uint8_t* data, size_t size, const sockaddr_in& peer);
    bool PtySpeedMatches(const SimState& state) const;
    // Counts the exchange and applies the faults that take the frame away.
    bool Accept(SimState& state);
    void Queue(Target target, const sockaddr_in* peer, std::vector<uint8_t> bytes,
               Clock::time_point due, bool late);
    // The reply bytes on the line, each at its own time when the wire is timed.
    void QueuePaced(std::vector<uint8_t> bytes, size_t requestLength, uint32_t baud, int delayMs);
    bool MakeModule(const std::string& memoryPath, const ModuleSpec* spec, std::string* error);
    std::string Control(const std::string& line);
    void SendDue();
    void Send(const Pending& pending);
    int NextTimeoutMs() const;
    void Cleanup();

    Options options_;
    std::vector<SimState> states_;  // the modules on the line, in the order given
    int master_ = -1;
    int slave_ = -1;  // kept open so the master never sees a hang-up between clients
    std::string slavePath_;
    bool linkMade_ = false;
    int udp_ = -1;
    std::string udpName_;
    int signals_ = -1;
    bool controlOpen_ = true;
    bool quit_ = false;
    std::string controlInput_;
    bool discardLine_ = false;  // inside a line that was too long, until its end
    static constexpr size_t kMaxControlLine = 65536;
    std::optional<Deframer> deframer_;
    std::vector<Pending> pending_;
    uint64_t order_ = 0;
    uint32_t garbageSeed_ = 0x5A;
    Meter meter_;
};

}  // namespace sim
