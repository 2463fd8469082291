// A bench multimeter that measures the simulated outputs: SCPI on a TCP port and/or a
// pseudo-terminal. Its reading follows an output change as a first-order settle, so a tool
// that reads at once measures the old value still; noise and faults on demand.
#pragma once

#include <poll.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/Control.h"
#include "sim/PublishedPty.h"

namespace sim {

struct MeterOptions {
    bool tcp = false;
    std::string tcpHost;
    uint16_t tcpPort = 0;
    std::string ptyLink;   // empty: no pseudo-terminal
    double noiseMv = 0.0;  // each reading within ±noiseMv of the true value
    double tauMs = 5.0;    // time constant of the settle after an output change

    bool Enabled() const { return tcp || !ptyLink.empty(); }
};

// Takes args[i] when it is a meter option (moving i past its value): 0 taken, 2 error (text
// in *error), -1 not a meter option.
int ParseMeterOption(const std::vector<std::string>& args, size_t& i, MeterOptions* options,
                     std::string* error);

// The meter's part of --help: its options, then its control commands.
extern const char* const kMeterUsage;
extern const char* const kMeterControlHelp;

enum class MeterFault { None, Silent, Garbage, Overload, Error };

class Meter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxClients = 4;
    static constexpr int kMaxFds = kMaxClients + 2;  // listener, clients, pseudo-terminal

    Meter() = default;
    ~Meter() { Stop(); }
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    // Binds the transports and watches every module's outputs; false with a message.
    bool Start(const MeterOptions& options, bool allowNonLoopback, std::vector<SimState>& states,
               std::string* error);
    // " meter=HOST:PORT" and/or " meter-pty=LINK" for the ready line; empty when off.
    std::string ReadyWords() const;
    // Puts the meter's descriptors into fds; gives how many.
    nfds_t AddPollFds(pollfd* fds) const;
    // Serves what poll reported on the descriptors AddPollFds gave.
    void Serve(const pollfd* fds, nfds_t count);
    // The bus gained a module (at its end) or lost the one at index removed: the meter
    // follows, its leads staying on the module they were on (the first if that one went).
    void BusChanged(std::optional<size_t> removed);
    // A control command given as its words, "meter" first.
    std::string Control(const std::vector<std::string>& words);
    void Stop();

    // One command line (several commands may be joined by ";"); the answer line, empty when
    // nothing answers. The transports use it; so do the tests.
    std::string Handle(const std::string& line);

private:
    struct Track {
        bool moved = false;  // never changed: the output stands at its value
        double from = 0.0;   // where the reading stood when the output last changed
        Clock::time_point since;
    };
    struct Client {
        int fd = -1;
        std::string input;
    };

    bool StartTcp(const MeterOptions& options, bool allowNonLoopback, std::string* error);
    bool StartPty(std::string* error);
    void Watch();
    void OutputChanged(size_t module, int output, double before);
    double Apparent(size_t module, int output, double target, Clock::time_point now) const;
    double Measure();
    std::string One(const std::string& command);
    void PushError(int code, const char* text);
    void Feed(std::string& input, const char* data, size_t size, int fd, const char* lineEnd);
    void CloseClient(size_t k);

    MeterOptions options_;
    std::vector<SimState>* states_ = nullptr;
    std::vector<std::array<Track, kOutputCount>> tracks_;
    size_t module_ = 0;
    int output_ = 0;
    double range_ = 0.0;  // 0: autoranging
    MeterFault fault_ = MeterFault::None;
    std::vector<std::string> errors_;
    uint64_t noiseState_ = 0x9E3779B97F4A7C15ull;

    int listener_ = -1;
    std::string tcpName_;
    std::vector<Client> clients_;
    PublishedPty pty_;
    std::string ptyInput_;
};

}  // namespace sim
