/*
 * Carries the part of a byte line that does not depend on its medium: opening, settings, sending,
 * timed receiving and waiting for silence, all built on primitives such as OpenLine, ReadNow,
 * WaitReadable and WriteAll. The form of the line's name picks the terminal, RFC 2217 or raw TCP
 * class. The name, options and last applied settings stay in the object, which lets a closed line
 * be opened again. Time limits are absolute points, so repeated waits within one call do not
 * extend them.
 */
#include "line/ByteLine.h"

#include <algorithm>
#include <charconv>

#include "line/NetworkLine.h"
#include "line/TerminalLine.h"
#include "line/Text.h"
#include "platform/Terminal.h"

namespace velta::line {

// Returns the code it records, so a caller can record a failure and return it in one statement.
int ByteLine::Fail(int code, int err, std::string detail) {
    failure_ = {code, err, std::move(detail)};
    return code;
}

// Closes the line first, so that the next Configure finds it closed and opens it again.
int ByteLine::Lost() {
    CloseLine();
    return Fail(kLineGone);
}

// The name and options are stored before the attempt, so Reopen can repeat it even after a failed
// open.
int ByteLine::Open(const std::string& name, const OpenOptions& options) {
    CloseLine();
    name_ = name;
    options_ = options;
    return OpenLine(true);
}

int ByteLine::Reopen() {
    CloseLine();
    return OpenLine(false);
}

void ByteLine::Close() { CloseLine(); }

// Arguments are checked before the line is touched, and settings_ changes only once the new
// settings have been applied. A closed line is reopened under its stored name.
int ByteLine::Configure(const Settings& settings) {
    if (!platform::KnownSpeed(settings.rate)) return kLineBadSpeed;
    if (settings.stopBits != 1 && settings.stopBits != 2) return kLineBadArgument;
    if (!IsOpen()) {
        if (int code = Reopen()) return code;
    }
    if (int code = ApplySettings(settings)) return code;
    settings_ = settings;
    return kLineOk;
}

int ByteLine::Send(const uint8_t* data, size_t size, Clock::time_point deadline,
                   Clock::time_point* lineFree) {
    // Has to be looked at before the purge, which removes the evidence. The purge keeps old bytes
    // from being read as the answer to this request.
    discardedStale_ = Waiting() > 0;
    if (int code = PurgeInput()) return code;
    if (int code = WriteAll(data, size, deadline)) return code;
    *lineFree = Clock::now() + FarLineTime(size);
    return kLineOk;
}

// Reads before it looks at the clock, so bytes already waiting are delivered even when the
// deadline has passed. A wait that ends without data just leads to another round.
int ByteLine::ReceiveSome(uint8_t* data, size_t size, Clock::time_point deadline, size_t* got) {
    *got = 0;
    for (;;) {
        if (int code = ReadNow(data, size, got)) return code;
        if (*got > 0) return kLineOk;
        if (Clock::now() >= deadline) return kLineTimeout;
        if (int code = WaitReadable(deadline)) return code;
    }
}

// One deadline covers the whole block. On failure got still tells how many bytes arrived before
// it.
int ByteLine::Receive(uint8_t* data, size_t size, Clock::time_point deadline, size_t* got) {
    *got = 0;
    while (*got < size) {
        size_t n = 0;
        const int code = ReceiveSome(data + *got, size - *got, deadline, &n);
        *got += n;
        if (code != kLineOk) return code;
    }
    return kLineOk;
}

int ByteLine::Purge() { return PurgeInput(); }

// Each byte read restarts the quiet time. With the last byte at 100 ms, quiet 5 and notBefore 103,
// the line is quiet at 105; a byte read at 104 moves that to 109.
int ByteLine::WaitForQuiet(Clock::time_point* lastByte, Clock::duration quiet,
                           Clock::time_point notBefore, Clock::time_point giveUp) {
    uint8_t sink[256];
    for (;;) {
        size_t got = 0;
        if (int code = ReadNow(sink, sizeof sink, &got)) return code;
        if (got > 0) {
            // When bytes that were already waiting came is unknown: as late as possible.
            *lastByte = std::max(*lastByte, Clock::now());
            continue;
        }
        const Clock::time_point quietAt = std::max(*lastByte + quiet, notBefore);
        const Clock::time_point now = Clock::now();
        // Tested before giveUp, so silence reached by then counts as success even if both times
        // have passed.
        if (now >= quietAt) return kLineOk;
        if (now >= giveUp) return kLineTimeout;
        if (int code = WaitReadable(std::min(quietAt, giveUp))) return code;
    }
}

namespace {

constexpr std::string_view kRfc2217Prefix = "rfc2217://";
constexpr std::string_view kSocketPrefix = "socket://";

}  // namespace

// Prefixes are matched in exact lower case; any other name is taken as a terminal.
LineKind KindOfName(std::string_view name) {
    if (name.starts_with(kRfc2217Prefix)) return LineKind::Rfc2217;
    if (name.starts_with(kSocketPrefix)) return LineKind::RawTcp;
    return LineKind::Terminal;
}

// On failure only error is written; out is filled once every check has passed.
bool ParseNetworkName(std::string_view name, NetworkName* out, std::string* error) {
    const LineKind kind = KindOfName(name);
    const std::string shown(name.substr(0, 80));
    if (kind == LineKind::Terminal) {
        *error = Fill(
            DTr("„{1}“ není síťová linka (rfc2217://POČÍTAČ:PORT nebo socket://POČÍTAČ:PORT)."),
            shown);
        return false;
    }
    std::string_view rest =
        name.substr(kind == LineKind::Rfc2217 ? kRfc2217Prefix.size() : kSocketPrefix.size());
    std::string host;
    std::string_view portText;
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        // For "[::1]:2217" the bracket closes at 4 and the colon must stand at 5, giving host
        // "::1" and port text "2217".
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            *error = Fill(
                DTr("Síťová linka „{1}“: adresa IPv6 patří do hranatých závorek, za ní :PORT."),
                shown);
            return false;
        }
        host = std::string(rest.substr(1, close - 1));
        portText = rest.substr(close + 2);
    } else {
        // Splits at the last colon. An unbracketed "::1:2217" gives host "::1", whose colons the
        // check below refuses.
        const size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            *error = Fill(DTr("Síťová linka „{1}“: chybí port (tvar POČÍTAČ:PORT)."), shown);
            return false;
        }
        host = std::string(rest.substr(0, colon));
        portText = rest.substr(colon + 1);
    }
    // A name or an address: letters, digits, dots, hyphens (and the colons of an IPv6 address,
    // which stands in brackets).
    const bool bracketed = rest.starts_with('[');
    const bool hostOk =
        !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [&](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '.' || c == '-' || c == '_' || (c == ':' && bracketed);
        });
    // hostOk is false for an empty host, so front() is not reached then.
    if (!hostOk || host.front() == '-' || host.front() == '.') {
        *error = Fill(DTr("Síťová linka „{1}“: chybný název nebo adresa počítače."), shown);
        return false;
    }
    unsigned port = 0;
    const auto [end, ec] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The parse must use up the whole text, which refuses "22a". The range is checked before
    // narrowing to 16 bits, where 70000 would turn into 4464.
    if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
        port < 1 || port > 65535) {
        *error = Fill(DTr("Síťová linka „{1}“: port musí být číslo 1 až 65535."), shown);
        return false;
    }
    out->kind = kind;
    out->host = std::move(host);
    out->port = static_cast<uint16_t>(port);
    return true;
}

std::unique_ptr<ByteLine> MakeByteLine(std::string_view name) {
    switch (KindOfName(name)) {
        case LineKind::Rfc2217:
            return std::make_unique<Rfc2217Line>();
        case LineKind::RawTcp:
            return std::make_unique<RawTcpLine>();
        case LineKind::Terminal:
            break;
    }
    return std::make_unique<TerminalLine>();
}

// The new object replaces whatever line held before it is opened, and stays there when the open
// fails.
int OpenByteLine(const std::string& name, std::unique_ptr<ByteLine>* line,
                 const OpenOptions& options) {
    *line = MakeByteLine(name);
    return (*line)->Open(name, options);
}

}  // namespace velta::line
