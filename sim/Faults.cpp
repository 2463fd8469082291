/*
 * Decides which replies are dropped or damaged, and turns fault commands into the settings behind
 * those decisions. ApplyFault checks a command and stores it in a Faults; DropReply and DamageCrc
 * then read it frame by frame. Both can change state as they answer, since a rate advances its
 * generator and a single drop is used up, so asking twice for one frame alters later results. The
 * strict word and number parsers here also serve the control commands and the line settings.
 */
#include "sim/Faults.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace sim {

bool FaultRandom::Hit(int percent) {
    // splitmix64: good spread, identical sequence on every platform.
    state_ += 0x9E3779B97F4A7C15ull;
    // The mixing works on a copy, so the state stays a plain counter that moves by one fixed step
    // per call.
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The remainder is 0..99, so 25 hits on 0..24, 0 never hits and 100 always does.
    return static_cast<int>(z % 100) < percent;
}

bool Faults::DropReply(uint64_t exchange) {
    bool drop = dropAll;
    // Works once: the number is cleared when its frame comes. The test is for equality, so a
    // number that has already gone by would not match later.
    if (dropExchange && *dropExchange == exchange) {
        dropExchange.reset();
        drop = true;
    }
    // The draw is made even when the reply is already lost for another reason. That keeps it at
    // one draw per call while a rate is set, so other drop faults do not shift the seeded
    // sequence.
    if (dropPercent > 0 && dropRandom.Hit(dropPercent)) drop = true;
    return drop;
}

// Uses a generator of its own, so the CRC rate and the drop rate do not disturb each other's
// sequence.
bool Faults::DamageCrc() {
    bool damage = crcAll;
    if (crcPercent > 0 && crcRandom.Hit(crcPercent)) damage = true;
    return damage;
}

std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// *value is written only on success, so callers keep their default after a refusal.
bool ParseInt(const std::string& text, long long lo, long long hi, long long* value) {
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it, so an old error would otherwise refuse
    // a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // end must have moved and must stand at the end of the text: "12x" and "0x10" are both
    // refused, the latter because base 10 stops at the x.
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < lo || v > hi) return false;
    *value = v;
    return true;
}

bool ParseDouble(const std::string& text, double* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan"; isfinite turns them away.
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

std::string ApplyFault(Faults& faults, const std::vector<std::string>& words, uint64_t exchanges) {
    if (words.empty()) return "missing fault name";
    const std::string& name = words[0];
    const size_t args = words.size() - 1;
    auto wrongArgs = [&](const char* usage) { return "usage: fault " + std::string(usage); };
    long long a = 0;
    long long b = 0;

    if (name == "none") {
        if (args != 0) return wrongArgs("none");
        // A fresh object also disarms a pending drop or late reply and resets both generators.
        faults = Faults{};
    } else if (name == "drop") {
        if (args != 1 || !ParseInt(words[1], 1, 1000000000, &a))
            return wrongArgs("drop N (N >= 1)");
        // With 7 frames counted, "drop 1" arms number 8, the next one. A second "drop" replaces
        // the first, as only one number is held.
        faults.dropExchange = exchanges + static_cast<uint64_t>(a);
    } else if (name == "drop-all") {
        if (args != 0) return wrongArgs("drop-all");
        faults.dropAll = true;
    } else if (name == "drop-rate" || name == "crc-rate") {
        if (args != 2 || !ParseInt(words[1], 0, 100, &a) ||
            !ParseInt(words[2], 0, 9223372036854775807LL, &b))
            return wrongArgs((name + " PERCENT SEED (PERCENT 0..100)").c_str());
        if (name == "drop-rate") {
            faults.dropPercent = static_cast<int>(a);
            // A new generator restarts the sequence, so giving the same seed again repeats the
            // same pattern.
            faults.dropRandom = FaultRandom(static_cast<uint64_t>(b));
        } else {
            faults.crcPercent = static_cast<int>(a);
            faults.crcRandom = FaultRandom(static_cast<uint64_t>(b));
        }
    } else if (name == "crc") {
        if (args != 0) return wrongArgs("crc");
        faults.crcAll = true;
    } else if (name == "delay") {
        if (args != 1 || !ParseInt(words[1], 0, 600000, &a))
            return wrongArgs("delay MS (0..600000)");
        faults.delayMs = static_cast<int>(a);
    } else if (name == "ignore-write") {
        if (args != 1 || !ParseInt(words[1], 0, 8191, &a))
            return wrongArgs("ignore-write ADDR (0..8191)");
        // Addresses add up over several commands until "none"; a repeated one changes nothing.
        faults.ignoreWrite.insert(static_cast<int>(a));
    } else if (name == "refuse") {
        if (args != 2 || !ParseInt(words[1], 0, 255, &a) || !ParseInt(words[2], 1, 255, &b))
            return wrongArgs("refuse CMD STATUS (CMD 0..255, STATUS 1..255)");
        // A later status for the same command replaces the earlier one.
        faults.refuse[static_cast<int>(a)] = static_cast<int>(b);
    } else if (name == "garbage") {
        if (args != 1 || !ParseInt(words[1], 0, 1000, &a)) return wrongArgs("garbage N (0..1000)");
        faults.garbageBytes = static_cast<int>(a);
    } else if (name == "late") {
        if (args != 1 || !ParseInt(words[1], 0, 600000, &a))
            return wrongArgs("late MS (0..600000)");
        // "late 0" still arms the optional, which differs from leaving it unset.
        faults.lateMs = static_cast<int>(a);
    } else if (name == "slow-save") {
        if (args != 1 || !ParseInt(words[1], 0, 600000, &a))
            return wrongArgs("slow-save MS (0..600000)");
        faults.slowSaveMs = static_cast<int>(a);
    } else {
        return "unknown fault \"" + name +
               "\" (none, drop, drop-all, drop-rate, crc, crc-rate, delay, ignore-write, refuse, "
               "garbage, late, slow-save)";
    }
    return {};
}

}  // namespace sim
