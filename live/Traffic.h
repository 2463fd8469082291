// The traffic monitor's logic: every exchange the session's tap reports, decoded into a line
// a person can read (in Czech), and a bounded history of those lines. No window code here;
// the window and the command-line tool's --trace use the same decoder.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Sheet.h"
#include "base/Text.h"
#include "link/ModuleSession.h"

struct TrafficLine {
    std::string time;     // local time with milliseconds, "14:03:27.481"
    std::string link;     // interface kind and module address, "COMx, adresa 1"
    std::string request;  // the frame as hex bytes: address, command, Param, D1..D5
    std::string reply;    // D1..D5 of the reply as hex, empty after a failure
    std::string meaning;  // what the exchange did, "čtení konfigurace 62 (rychlost) → 4 (9600 Bd)"
    std::string result;    // "0" or the code with its text
    std::string duration;  // "12,3 ms"
    bool failed = false;
    // A scan's probe that met silence: nobody is at that address, which is no failure.
    bool silent = false;
    std::string date;       // local date of time, "2026-12-17"
    double durationMs = 0;  // duration as a number, for a spreadsheet
};

// Decodes records one after another. It remembers each module's output modes from the
// configuration reads and writes it has seen, so that a later output write can be shown in
// volts; before that the value bytes are shown as they are.
class TrafficDecoder {
public:
    TrafficLine Decode(const TrafficRecord& record);

private:
    std::string Meaning(const TrafficRecord& record);
    std::map<uint8_t, std::array<std::optional<uint8_t>, 4>> modes_;  // by module address
};

// Local time of day with milliseconds, as the lines show it: "14:03:27.481"; the local date,
// "2026-12-17".
std::string TrafficClock(std::chrono::system_clock::time_point when);
std::string TrafficDay(std::chrono::system_clock::time_point when);

// One line of text: time, link, request, reply, meaning, result, duration.
std::string TrafficText(const TrafficLine& line);
// The CSV header and one CSV row (separator ";", as spreadsheets in Czech expect).
std::string TrafficCsvHeader();
std::string TrafficCsv(const TrafficLine& line);

inline constexpr const char* kSilentProbeText = TrLater("bez odpovědi");

// The result as a window shows it: "v pořádku" for a success, "bez odpovědi" for a scan's
// probe that met silence, else the code with its text.
std::string TrafficResultWord(const TrafficLine& line);

// The monitor window's CSV for spreadsheet programs: the date with the time in the first
// column, the result as a word, the duration in milliseconds as a number with a decimal comma
// (its unit in the header). The file starts with a UTF-8 byte-order mark, so that Czech
// letters are read as such.
std::string TrafficSheetHeader();
std::string TrafficSheetRow(const TrafficLine& line);

// A value written to an output in its mode: "+2,500 V" (real), "-2500 mV" (integer),
// "32768" (binary), "+25,00 %" (percent); nothing for an unknown mode.
std::optional<std::string> OutputValueText(uint8_t mode, const std::array<uint8_t, 4>& bytes);

// The last lines, at most `capacity` of them: hours of polling never grow without bound.
class TrafficHistory {
public:
    explicit TrafficHistory(size_t capacity = 10000) : capacity_(capacity) {}
    void Add(TrafficLine line);
    void Clear() { lines_.clear(); }
    size_t Size() const { return lines_.size(); }
    size_t Capacity() const { return capacity_; }
    const TrafficLine& At(size_t i) const { return lines_[i]; }
    // The lines, or only the failed ones.
    std::vector<const TrafficLine*> Shown(bool failuresOnly) const;
    // Lines dropped from the front since the start (for keeping a view in step).
    size_t Dropped() const { return dropped_; }

private:
    size_t capacity_;
    std::deque<TrafficLine> lines_;
    size_t dropped_ = 0;
};
