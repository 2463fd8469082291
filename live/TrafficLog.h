// Continuous logging of the monitor's lines to files, for a night on site: every line is
// written as it comes (a crash loses nothing), as text or CSV, in one file per day or in
// numbered files of a limited size. No window code here.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "live/Traffic.h"
#include "platform/File.h"

enum class LogFormat { Text, Csv };

struct TrafficLogSettings {
    // The name the files are made from: "noc.log" gives "noc-2026-12-17.log" a day, or
    // "noc-001.log", "noc-002.log", … by size.
    std::string path;
    LogFormat format = LogFormat::Text;
    uint64_t maxBytes = 0;  // 0: one file per day; else a new file before this size is passed
};

// Result codes (0 success); Error() says it in Czech, naming the file.
enum : int {
    kLogOpenFailed = 1,
    kLogNotRegular = 2,
    kLogWriteFailed = 3,
    kLogRefused = 4,  // the file holds one of the program's documents
};

class TrafficLog {
public:
    TrafficLog() = default;
    ~TrafficLog() { Close(); }
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    // Opens the file for now, appending to what a file of the same day (or the last
    // numbered one with room) holds.
    int Open(const TrafficLogSettings& settings,
             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
    // Writes one line, starting the next file first when the day changed or the size is
    // reached. A CSV file starts with a byte-order mark and the header.
    int Write(const TrafficLine& line,
              std::chrono::system_clock::time_point when = std::chrono::system_clock::now());
    void Close();

    bool IsOpen() const { return file_.IsOpen(); }
    const std::string& CurrentPath() const { return current_; }
    const std::string& Error() const { return error_; }

private:
    int OpenFile(const std::string& path);
    int Rotate(std::chrono::system_clock::time_point when, size_t nextLine);
    std::string DayName(std::chrono::system_clock::time_point when) const;
    std::string NumberName(int number) const;
    int Fail(int code, std::string text);
    int NotRegular(const std::string& path);

    TrafficLogSettings settings_;
    std::string stem_;       // path without its extension
    std::string extension_;  // ".log", or empty
    std::string current_;
    std::string day_;  // the date of the current daily file
    int number_ = 0;   // the number of the current sized file
    uint64_t size_ = 0;
    velta::platform::File file_;
    std::string error_;
};

// "day", or a size with an optional k/M/G suffix ("500k", "10M"): 0 for a day, else bytes;
// false for anything else.
bool ParseLogRotation(const std::string& text, uint64_t* maxBytes);
