// What every command of velta prints with: standard output in Czech or as JSON, progress on a
// terminal, aligned tables, and the Ctrl+C flag looked at between two exchanges.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

using Json = nlohmann::ordered_json;

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;        // the link or the module failed
inline constexpr int kExitUsage = 2;          // wrong usage, a bad value or file
inline constexpr int kExitMismatch = 3;       // a byte or field read back differs
inline constexpr int kExitInterrupted = 130;  // Ctrl+C (128 + SIGINT)

// The version of the documents' shapes (docs/velta-*.schema.json), in every document as
// "schema": a script can tell a shape it knows from a newer one.
inline constexpr int kJsonSchemaVersion = 1;

std::string JsonText(const Json& doc, bool pretty);
// The document with "schema" as its first member.
Json WithSchema(const Json& doc);

class Output {
public:
    // quiet: nothing on standard output unless the run fails (-q).
    // lines: every document on one line (a run for several modules: one line each).
    explicit Output(bool json, bool quiet = false, bool lines = false)
        : json_(json), quiet_(quiet), lines_(lines) {}
    bool Json() const { return json_; }
    bool Quiet() const { return quiet_; }

    void Line(const std::string& text) const;
    // Every document carries "schema" first.
    void Document(const ::Json& doc, bool pretty = true) const {
        Line(JsonText(WithSchema(doc), pretty && !lines_));
    }
    void Warn(const std::string& text) const;
    // The failure on standard error; with --json also the document with the error in it.
    int Fail(int code, const std::string& message, ::Json doc = ::Json::object()) const;

private:
    void Print(const std::string& text) const;
    bool json_;
    bool quiet_;
    bool lines_;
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

// Ctrl+C and SIGTERM set a flag that commands look at between two exchanges (a multi-byte
// field is never cut); every command then ends with kExitInterrupted.
void CatchStopSignals();
bool StopAsked();
// The flag itself, for engines that look at a stop flag between their steps.
const std::atomic<bool>& StopFlag();
// 128 + the signal that asked: 130 for Ctrl+C, 143 for SIGTERM, as a shell reports them.
int InterruptedExitCode();
// The text of an interrupted run, naming the signal: "přerušeno (Ctrl+C)", "přerušeno
// (SIGTERM)".
std::string InterruptedText();

// A time in a JSON document: RFC 3339 with its zone and milliseconds,
// "2026-12-17T14:03:27.125+01:00".
std::string JsonTime(std::chrono::system_clock::time_point when);

// "1 bajt", "3 bajty", "7 bajtů".
std::string Bytes(size_t n);
// Rows of columns, each column as wide as its widest cell (in characters, not bytes).
std::vector<std::string> Table(const std::vector<std::vector<std::string>>& rows);

// A decimal or "$" hexadecimal integer within lo..hi.
std::optional<int64_t> Number(const std::string& text, int64_t lo, int64_t hi);
// The speed code of a speed in Bd, if the module knows that speed.
std::optional<uint8_t> SpeedCodeOf(const std::string& text);
