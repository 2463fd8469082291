// Listening as a source of the traffic monitor: a thread of its own reads a listen-only
// device, frames and pairs what it hears, decodes each exchange into a monitor line (noise
// too) and, when asked, writes each line to the continuous log. The window only shows what
// it is handed; nothing here waits on the window thread. No window code.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/ListenPort.h"
#include "live/Listener.h"
#include "live/Traffic.h"
#include "live/TrafficLog.h"

// The monitor's lines of what a listener decided, as every listening front shows them: the
// interface column names the device. The wall time of a listener's steady time, and its
// bytes as hex ("01 64 00").
std::chrono::system_clock::time_point ListenWallTime(std::chrono::steady_clock::time_point t);
std::string ListenHex(const std::vector<uint8_t>& bytes);
TrafficLine ListenNoiseLine(const ListenedNoise& noise, const std::string& device);
TrafficLine ListenExchangeLine(TrafficDecoder& decoder, const ListenedExchange& exchange,
                               ListenProtocol protocol, const std::string& device);

struct ListenMonitorOptions {
    std::string device;
    ListenSettings settings;  // protocol, speed, wait time
    ListenParity parity = ListenParity::None;
    std::optional<TrafficLogSettings> log;
};

class ListenMonitor {
public:
    // Called on the listening thread for each line, in line order.
    using LineFn = std::function<void(const TrafficLine&)>;
    // Called on the listening thread once when listening ends by itself (the device went
    // away, a read or a log write failed), with the Czech text.
    using EndFn = std::function<void(const std::string&)>;

    ListenMonitor() = default;
    ~ListenMonitor() { Stop(); }
    ListenMonitor(const ListenMonitor&) = delete;
    ListenMonitor& operator=(const ListenMonitor&) = delete;

    // Opens the device (and the log) here, then listens on a thread until Stop. 0, or a
    // ListenPort or TrafficLog code with *error in Czech; nothing runs then.
    int Start(const ListenMonitorOptions& options, LineFn line, EndFn ended, std::string* error);
    // Ends listening; what was heard until now is decided and handed on first.
    void Stop();
    bool Running() const { return thread_.joinable(); }

    // Statistics per module address and the noise so far.
    std::map<uint8_t, ListenStats> Stats() const;
    uint64_t NoiseBytes() const;

private:
    void Run();
    void Publish(Listener& listener, TrafficDecoder& decoder);

    ListenMonitorOptions options_;
    ListenPort port_;
    TrafficLog log_;
    LineFn line_;
    EndFn ended_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<uint8_t, ListenStats> stats_;
    uint64_t noiseBytes_ = 0;
};
