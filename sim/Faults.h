// Faults switched on at start (--fault) or while running (control channel "fault ...").
// Several may be active at once; "none" clears them all.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

// Small deterministic generator, so that a share of faults repeats for the same seed.
class FaultRandom {
public:
    FaultRandom() = default;
    explicit FaultRandom(uint64_t seed) : state_(seed) {}
    // True with the given chance in percent (0..100).
    bool Hit(int percent);

private:
    uint64_t state_ = 0;
};

struct Faults {
    std::optional<uint64_t> dropExchange;  // absolute exchange number that gets no reply
    bool dropAll = false;
    int dropPercent = 0;
    FaultRandom dropRandom;
    bool crcAll = false;
    int crcPercent = 0;
    FaultRandom crcRandom;
    int delayMs = 0;
    std::set<int> ignoreWrite;  // configuration addresses
    std::map<int, int> refuse;  // command -> status
    int garbageBytes = 0;
    std::optional<int> lateMs;  // armed once, used by the next UDP exchange
    int slowSaveMs = 0;         // each save of the memory file takes this much longer

    // Decisions for exchange number `exchange` (1-based count of frames for the module).
    bool DropReply(uint64_t exchange);
    bool DamageCrc();
};

// Applies one fault command given as its words without the leading "fault", e.g.
// {"drop", "3"}. `exchanges` is the count so far ("drop N" counts from now).
// Returns an empty string on success, otherwise the reason it was refused.
std::string ApplyFault(Faults& faults, const std::vector<std::string>& words, uint64_t exchanges);

// Splits a line into blank-separated words.
std::vector<std::string> SplitWords(const std::string& line);

// Whole-string decimal integer in [lo, hi].
bool ParseInt(const std::string& text, long long lo, long long hi, long long* value);

// Whole-string decimal number (point as decimal mark), finite.
bool ParseDouble(const std::string& text, double* value);

}  // namespace sim
