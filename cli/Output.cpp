/*
 * Turns a command's results into text, aligned rows or JSON and prints them, and holds the stop
 * request raised by a signal. Results go to standard output, warnings and progress to standard
 * error, and a failure to standard error and, with JSON, to both. Line obeys the quiet flag, while
 * Fail goes past it straight to Print. The stop state is a flag and a signal number shared by the
 * whole process; it can change once CatchStopSignals has been called, and nothing here clears the
 * flag again.
 */
#include "cli/Output.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "base/Dekl.h"
#include "base/Plural.h"
#include "base/Text.h"
#include "base/TimeText.h"
#include "platform/Signals.h"

namespace {

// Set by the signal handler, read by the main thread and the session's worker alike.
std::atomic<bool> gStopAsked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set in a signal handler");

using velta::platform::Signal;
using velta::platform::SignalNumber;

std::atomic<int> gStopSignal{SignalNumber(Signal::Interrupt)};

// The number is stored before the flag, so whoever sees the flag set also finds a signal that
// asked for the stop.
void AskStop(int sig) {
    gStopSignal.store(sig);
    gStopAsked.store(true);
}

// Characters, not bytes, so that Czech texts line up.
size_t Width(const std::string& s) {
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "ř" is two bytes and counts
    // as 1.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string Pad(const std::string& s, size_t width) {
    const size_t w = Width(s);
    // A text that fills the width still gets one space, so it doesn't run into the next column.
    return w >= width ? s + " " : s + std::string(width - w, ' ');
}

}  // namespace

std::string JsonText(const Json& doc, bool pretty) {
    // Invalid UTF-8 is replaced, as dump would otherwise throw on it.
    return doc.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

Json WithSchema(const Json& doc) {
    if (!doc.is_object() || doc.contains("schema")) return doc;
    // Json keeps insertion order, so the document is rebuilt with "schema" put in first; added to
    // a copy, it would come last.
    Json out{{"schema", kJsonSchemaVersion}};
    for (auto it = doc.begin(); it != doc.end(); ++it) out[it.key()] = it.value();
    return out;
}

void Output::Line(const std::string& text) const {
    if (!quiet_) Print(text);
}

void Output::Print(const std::string& text) const {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Output::Warn(const std::string& text) const {
    std::fprintf(stderr, "velta: %s\n", TrF("varování: {1}", text).c_str());
}

int Output::Fail(int code, const std::string& message, ::Json doc) const {
    std::fprintf(stderr, "velta: %s\n", message.c_str());
    if (json_) {
        doc["error"] = message;
        doc["exit_code"] = code;
        // A failure is reported also under -q.
        Print(JsonText(WithSchema(doc), !lines_));
    }
    return code;
}

std::function<void(int, int)> Progress::For(const std::string& what) {
    if (!on_) return {};
    // The callback keeps a pointer to this Progress, so it must not be called after the object is
    // gone.
    return [this, what](int done, int total) {
        // A total of 0 is shown as 100 %, which avoids a division by zero.
        std::fprintf(stderr, "\r%s: %d z %d (%d %%)", what.c_str(), done, total,
                     total > 0 ? done * 100 / total : 100);
        std::fflush(stderr);
        shown_ = true;
    };
}

void Progress::Show(const std::string& text) {
    if (!on_) return;
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void Progress::End() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

void CatchStopSignals() {
    velta::platform::CatchSignals({Signal::Interrupt, Signal::Terminate}, AskStop);
}

bool StopAsked() { return gStopAsked.load(); }

const std::atomic<bool>& StopFlag() { return gStopAsked; }

int InterruptedExitCode() { return 128 + gStopSignal.load(); }

std::string InterruptedText() {
    const int number = gStopSignal.load();
    if (number == SignalNumber(Signal::Interrupt)) return Tr("přerušeno (Ctrl+C)");
    if (number == SignalNumber(Signal::Terminate)) return Tr("přerušeno (SIGTERM)");
    return TrF("přerušeno (signál {1})", number);
}

std::string JsonTime(std::chrono::system_clock::time_point when) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    std::string text = Rfc3339Time(when);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    // Date and time to the second, as in "2026-12-17T14:03:27", take 19 characters, so the
    // fraction lands just before the zone.
    return text.size() >= 19 ? text.insert(19, fraction) : text;
}

std::string Bytes(size_t n) { return BytesText(n); }

std::vector<std::string> Table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], Width(row[c]) + 2);
        }
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        // The last cell of a row isn't padded, which avoids trailing spaces.
        for (size_t c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? Pad(row[c], widths[c]) : row[c];
        lines.push_back(line);
    }
    return lines;
}

std::optional<int64_t> Number(const std::string& text, int64_t lo, int64_t hi) {
    const auto v = ParseInteger(text);
    if (!v || *v < lo || *v > hi) return std::nullopt;
    return *v;
}

std::optional<uint8_t> SpeedCodeOf(const std::string& text) {
    const auto baud = ParseInteger(text);
    if (!baud) return std::nullopt;
    // The code is the position of the speed in the table.
    for (size_t c = 0; c < kSpeedCodeBaud.size(); ++c)
        if (static_cast<int64_t>(kSpeedCodeBaud[c]) == *baud) return static_cast<uint8_t>(c);
    return std::nullopt;
}
