// Finding modules on a bus: every address of a range probed at each chosen speed (and, on
// Modbus RTU, parity) with the identification request, through the module session.
//
// A probe is one cmdReadIdent with Param 0. A reply is followed by Params 1 and 2, and the
// module is reported with its name and firmware. An answer that is not clean (damaged, foreign,
// short) may be a late reply to the probe before: that address, when it was silent, and this
// one are asked again with the full wait before anything is reported, so a slow module or
// converter is found where it is and nothing is blamed on its neighbour. A silent address costs
// about the request's line time plus the allowance: the scan sets a short wait time (the reply's
// line time plus the allowance) and the serial drivers give a silent address up as soon as a reply
// could no longer complete within it (drivers/VeltaDriver.h). Nothing is ever written to a module.
//
// The link: when the session has one, the scan runs over it and sets its speed, wait time and
// parity back at the end (also after a stop or a failure). When it has none, the scan opens
// the interface given in the options and closes it again at the end.
//
// Threads: ScanBus runs on the session's worker (inside a job) or, while no job runs, on one
// other thread; RunBusScan puts it on the worker. The callbacks run on the
// thread of the scan and must be quick; the stop flag may be set from any thread and is
// looked at between probes.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Dekl.h"
#include "link/ModuleSession.h"

// The turnaround of a module and the delivery delay of a low-latency converter fit in it.
inline constexpr uint32_t kDefaultAllowanceMs = 10;

// Speed codes in the order a scan tries them: the most common first.
inline constexpr std::array<uint8_t, 9> kScanSpeedOrder = {4, 5, 8, 6, 7, 3, 2, 1, 0};

// What the connection procedure set on the link TData describes.
LinkSettings LinkSettingsOf(const TData& data);

// One probe of a scan's plan: the pass (a speed, on Modbus RTU with one parity, in the order
// ScanSpeeds gives the speeds, each speed with the chosen parities in their order) and the
// address.
struct ScanPoint {
    int pass = 0;
    int address = 0;
    bool operator==(const ScanPoint&) const = default;
};

struct ScanOptions {
    std::vector<uint8_t> speedCodes;    // 0..8; empty: all nine. Tried most common first.
    std::vector<uint32_t> parityCodes;  // Modbus RTU: 0 none, 1 even, 2 odd; empty: {1}
    uint8_t firstAddress = 1;
    uint8_t lastAddress = 255;
    uint32_t allowanceMs = kDefaultAllowanceMs;  // per probe, beyond the line time
    // The full wait a doubtful answer is asked again with before it is reported; 0: the
    // speed's own, as a connection sets it.
    uint32_t waitMs = 0;
    bool stopAtFirst = false;  // end at the first module that answers cleanly
    LinkTarget open;           // used only when the session has no link; for the LAN kind word 2
                               // (UDP time-out) 0 lets each probe's wait time bound the wait
    LinkSettings restore;      // what the session's link runs at, set back at the end
    // Where a scan continues (ScanOutcome::next of the one that stopped); the probes before it
    // count as made in the progress. None: from the first probe.
    std::optional<ScanPoint> start;
};

// One address that answered.
struct FoundModule {
    uint8_t address = 0;
    uint32_t baud = 0;
    int parityCode = -1;   // Modbus RTU only
    bool clean = false;    // false: something answers here, but not cleanly
    std::string ident;     // 8 name characters (clean only)
    std::string firmware;  // 4 version characters (clean only)
    int result = 0;        // the failing exchange's code when not clean
    std::string text;      // its text
};

struct ScanProgress {
    uint32_t baud = 0;
    int parityCode = -1;
    uint8_t address = 0;                // probed next
    int done = 0;                       // probes made
    int total = 0;                      // probes in the whole scan
    std::chrono::milliseconds left{0};  // estimated from the line time and the pace so far
};

struct ScanOutcome {
    int result = 0;        // 0, or the code that ended the scan (the link failed)
    std::string text;      // its text
    bool stopped = false;  // the stop flag ended it
    int probes = 0;
    int found = 0;  // clean answers
    int unclean = 0;
    std::chrono::steady_clock::duration elapsed{};
    bool restored = true;  // the link was set back (or closed) as it was
    // The first probe not made when the scan ended before its plan was through (a stop, the
    // first module found, a failure); none when every probe was made.
    std::optional<ScanPoint> next;
};

struct ScanCallbacks {
    std::function<void(const FoundModule&)> found;
    std::function<void(const ScanProgress&)> progress;
};

// Runs the scan here (see Threads above).
ScanOutcome ScanBus(ModuleSession& session, const ScanOptions& options,
                    const ScanCallbacks& callbacks, const std::atomic<bool>& stop);

// Runs the scan as a job on the session's worker and waits for it; from inside a job it runs
// at once. A scan that broke off unexpectedly gives kJobFailed.
ScanOutcome RunBusScan(ModuleSession& session, const ScanOptions& options,
                       const ScanCallbacks& callbacks, const std::atomic<bool>& stop);

// The wait time a probe runs with at baud: the reply's line time (with the silence before it
// on Modbus RTU) plus the allowance, rounded up to whole milliseconds.
uint32_t ProbeWaitMs(uint8_t kind, uint32_t baud, uint32_t allowanceMs);

// What a silent probe cannot take less than: the request's line time (with the silence before
// the reply on Modbus RTU) plus the allowance as the whole-millisecond wait time leaves it.
// Request and reply are equally long, so it equals the probe's wait time.
std::chrono::microseconds ProbeLineFloor(uint8_t kind, uint32_t baud, uint32_t allowanceMs);

// The speed codes of options in the order they are scanned (on the LAN kind only the first).
std::vector<uint8_t> ScanSpeeds(uint8_t kind, const std::vector<uint8_t>& chosen);

// The interface the connection dialog's entries name, as ConnectModule would open it, but for
// the LAN kind with UDP time-out 0. Gives 0, or a code with its text in *error.
int ScanInterfaceFromEntries(const TData& data, int kind, const std::string& portOrAddress,
                             const std::string& udpPort, int euart, LinkTarget* out,
                             std::string* error);

// A scan window's entries as typed: the address range, the speeds ticked (by speed code) and,
// on Modbus RTU, the parities ticked (by list position).
struct ScanEntries {
    std::string first, last;
    std::array<bool, 9> speeds{};
    std::array<bool, 3> parities{};
    bool modbus = false;
};
// Into options (range, speed codes, parity codes); the refusal as a status text
// (" Zvolte alespoň jednu rychlost.") or empty.
std::string TakeScanEntries(const ScanEntries& entries, ScanOptions& options);

// "Standardní COMx ..." list text of a kind, with its port, address or controller.
std::string DescribeInterface(const LinkTarget& interface);

// Czech texts the scan's users share: "12 s", "2 min 05 s"; "sudá", "lichá", "žádná" for a
// parity code (empty for none).
std::string DurationText(std::chrono::milliseconds left);
std::string ParityText(int parityCode);
