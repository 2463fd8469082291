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
#include "sim/Line.h"
#include "sim/MemoryFile.h"
#include "sim/Meter.h"
#include "sim/PublishedPty.h"

namespace sim {

// One module of a bus given with --module ADDRESS:BAUD[:WORD...] (or "bus add").
struct ModuleSetup {
    uint8_t address = 1;
    int speedCode = kDefaultSpeedCode;
    std::optional<LineParity> parity;  // answers on a Modbus RTU line at this parity only
    bool factory = false;              // factory-fresh memory, whatever its file held
    uint16_t unit = 0;                 // 0: factory calibration, no converter error
};

// Reads ADDRESS:BAUD followed by any of none|even|odd, factory, unit=N; false with a message.
bool ParseModuleSetup(const std::string& text, ModuleSetup* setup, std::string* error);
// "none", "even" or "odd".
const char* ParityName(LineParity parity);

struct Options {
    std::string ptyLink;   // empty: no pseudo-terminal
    std::string tapLink;   // empty: no tap; else a second terminal hearing the --pty line
    bool tapUart = false;  // the tap hears as a UART set like its terminal
    LineParity lineParity = LineParity::None;
    bool lineParityGiven = false;  // --parity: also the parity Modbus modules answer at
    LineForm form = LineForm::Orbis;
    bool udp = false;
    std::string udpHost;
    uint16_t udpPort = 0;
    bool allowNonLoopback = false;
    std::string memoryPath;  // empty: memory lives only while the simulator runs; a folder
                             // (one file a module) when modules is not empty
    std::vector<ModuleSetup> modules;  // empty: one module with factory address and speed
    std::string name = "VELTA-AO";
    std::string version = "1.03";
    bool wireTiming = false;       // --wire-timing itself
    bool field = false;            // --field: a timed line too
    LineSettings line;             // with --field's parts already in
    std::optional<uint64_t> seed;  // none: from the clock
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

    // One reply (or garbage datagram) waiting for its time. On a timed line its bytes go one
    // character time apart, and any byte gaps on top: byte k is due at
    // first + k * character + gaps[k].
    struct Pending {
        Clock::time_point due;  // of the next byte
        uint64_t order = 0;
        Target target = Target::Pty;
        sockaddr_in peer{};
        std::vector<uint8_t> bytes;
        size_t sent = 0;
        Clock::time_point first;
        Clock::duration character{};        // zero: all bytes at once, but for gaps
        std::vector<Clock::duration> gaps;  // empty, or the gaps so far before each byte
        Clock::time_point DueOf(size_t k) const {
            return first + character * static_cast<Clock::rep>(k) +
                   (gaps.empty() ? Clock::duration::zero() : gaps[k]);
        }
        bool Paced() const { return character > Clock::duration::zero() || !gaps.empty(); }
    };
    struct Later {
        bool operator()(const Pending& a, const Pending& b) const {
            return a.due != b.due ? a.due > b.due : a.order > b.order;
        }
    };

    bool StartPty(std::string* error);
    bool StartUdp(std::string* error);
    void ReadPty();
    void ReadUdp();
    void ReadControl();
    // The tap hears every byte of the --pty line as it passes; what a listener writes into
    // the tap goes nowhere and is only counted.
    void Tap(const uint8_t* data, size_t size);
    // Reply bytes on their way to the master, through its converter when it has a latency.
    void ToMaster(const uint8_t* data, size_t size);
    // Into a terminal's master side; what does not fit is lost, as on a line nobody reads.
    static void WriteOut(int fd, const uint8_t* data, size_t size);
    static void WriteOut(int fd, const std::vector<uint8_t>& bytes);
    // What the converters' timers hand on by now.
    void FireConverters(Clock::time_point now);
    // The line's unkindness, switched at start or from the control channel.
    void SetLine(const LineSettings& settings);
    std::string Line(const std::vector<std::string>& words);
    // What a UART set like the tap's terminal makes of bytes on the line.
    std::vector<uint8_t> AsTapHears(const uint8_t* data, size_t size);
    void ReadTap();
    // Answers on the control channel once every save asked for before is written, so that an
    // answer always finds the memory file up to date; the lines are served meanwhile.
    void ControlReply(const std::string& line);
    void ReleaseReplies();
    void ServeLine(const LineRequest& request);
    void ServeDatagram(const uint8_t* data, size_t size, const sockaddr_in& peer);
    bool PtySpeedMatches(const SimState& state) const;
    // The parity the master set on the pseudo-terminal.
    LineParity PtyParity() const;
    // The parity a module answers at on a Modbus RTU line; none: any.
    std::optional<LineParity> ParityOf(const SimState& state) const;
    // Counts the exchange and applies the faults that take the frame away.
    bool Accept(SimState& state);
    // False when the reply is dropped: the queue is full.
    bool Queue(Target target, const sockaddr_in* peer, std::vector<uint8_t> bytes,
               Clock::time_point due, bool late, Clock::duration character = {},
               std::vector<Clock::duration> gaps = {});
    // The module's turnaround for one reply, in ms: drawn, or 1 ms on a timed line.
    double DrawTurnaroundMs();
    // The reply bytes on the line, each at its own time when the wire is timed.
    void QueuePaced(std::vector<uint8_t> bytes, size_t requestLength, uint32_t baud, int delayMs);
    bool MakeModule(const std::string& memoryPath, const ModuleSetup* setup, std::string* error);
    std::string ModulePath(uint8_t address) const;
    std::string Control(const std::string& line);
    std::string Bus(const std::vector<std::string>& words);
    // move, restart and factory: what a technician does to the module itself.
    std::string Service(SimState& state, const std::vector<std::string>& words);
    void SendDue();
    // Sends what of pending is due at now; true when bytes are left for later.
    bool Send(Pending& pending, Clock::time_point now);
    int NextTimeoutMs() const;
    void Cleanup();

    Options options_;
    MemorySaver saver_;  // outlives the modules that queue saves on it
    // The modules on the line, in the order given or added; nothing outside the control
    // channel keeps a reference to one, since "bus" commands add and remove them.
    std::vector<SimState> states_;
    uint64_t nextId_ = 1;
    PublishedPty pty_;
    PublishedPty tap_;
    uint64_t tapHeard_ = 0;    // bytes written into the tap from its far side
    uint32_t garble_ = 12345;  // the wrong speed's bytes, reproducible from run to run
    double garbleCarry_ = 0;
    int udp_ = -1;
    std::string udpName_;
    int signals_ = -1;
    bool controlOpen_ = true;
    bool quit_ = false;
    std::string controlInput_;
    std::vector<std::string> heldReplies_;  // control answers waiting for the saver
    bool discardLine_ = false;              // inside a line that was too long, until its end
    static constexpr size_t kMaxControlLine = 65536;
    std::optional<Deframer> deframer_;
    // Replies waiting for their time, soonest first; bounded (see kMaxPending), so that a
    // flood of requests costs neither memory nor a re-sort per pass.
    std::vector<Pending> pending_;  // a heap under Later
    std::vector<Pending> late_;  // held by "fault late": out at their time or at the next request
    Clock::time_point ptyLineFree_{};  // with --wire-timing: the end of the last reply booked
    uint64_t order_ = 0;
    uint64_t dropped_ = 0;  // replies the full queue or the busy line left unanswered
    uint32_t garbageSeed_ = 0x5A;
    Meter meter_;
    bool wireTiming_ = false;
    LineSettings line_;
    uint64_t seed_ = 0;
    LineRandom random_{0};
    UsbConverter toMaster_;  // the master's converter on the --pty line
    UsbConverter toTap_;     // the tap's, a second converter with a timer of its own
    double tapPhase_ = 0;    // where the tap's timer fires, as a share of the period
};

}  // namespace sim
