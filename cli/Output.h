// What every command of velta prints with: standard output in Czech or as JSON, progress on a
// terminal, aligned tables, and the Ctrl+C flag looked at between two exchanges.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

using Json = nlohmann::ordered_json;

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;   // the link or the module failed
inline constexpr int kExitUsage = 2;     // wrong usage, a bad value or file
inline constexpr int kExitMismatch = 3;  // a byte or field read back differs

std::string JsonText(const Json& doc, bool pretty);

class Output {
public:
    explicit Output(bool json) : json_(json) {}
    bool Json() const { return json_; }

    void Line(const std::string& text) const;
    void Document(const ::Json& doc, bool pretty = true) const { Line(JsonText(doc, pretty)); }
    void Warn(const std::string& text) const;
    // The failure on standard error; with --json also the document with the error in it.
    int Fail(int code, const std::string& message, ::Json doc = ::Json::object()) const;

private:
    bool json_;
};

// Progress of long work on a terminal: one line on standard error, rewritten in place.
class Progress {
public:
    explicit Progress(bool on) : on_(on) {}
    ~Progress() { End(); }
    std::function<void(int, int)> For(const std::string& what);
    // A line of its own making, e.g. the scan's speed, address and time left.
    void Show(const std::string& text);
    void End();

private:
    bool on_;
    bool shown_ = false;
};

// Ctrl+C and SIGTERM set a flag that long commands look at between two exchanges.
void CatchStopSignals();
bool StopAsked();

// "1 bajt", "3 bajty", "7 bajtů".
std::string Bytes(size_t n);
// Rows of columns, each column as wide as its widest cell (in characters, not bytes).
std::vector<std::string> Table(const std::vector<std::vector<std::string>>& rows);

// A decimal or "$" hexadecimal integer within lo..hi.
std::optional<int64_t> Number(const std::string& text, int64_t lo, int64_t hi);
// The speed code of a speed in Bd, if the module knows that speed.
std::optional<uint8_t> SpeedCodeOf(const std::string& text);
