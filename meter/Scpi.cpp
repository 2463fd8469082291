/*
 * Speaks SCPI over a line transport: sends commands, reads answers and turns them into numbers or
 * result codes. Setting the range and closing a channel are each followed by a read of the meter's
 * error queue, since those commands send no answer that could show a refusal. Reading and
 * identifying rely on the answer itself. error_ holds the text of the latest failure and is not
 * cleared by a later success.
 */
#include "meter/Scpi.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/Text.h"
#include "meter/MeterResult.h"
#include "platform/Error.h"

namespace meter {

namespace {

std::string Trim(std::string_view text) {
    size_t a = 0;
    size_t b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    return std::string(text.substr(a, b - a));
}

// An answer as it can be shown: printable ASCII kept, the rest as "?", at most 40 characters.
std::string Shown(std::string_view answer) {
    std::string out;
    // Bytes from 0x80 up become "?" whether char is signed or not: they are either negative or
    // above 0x7F.
    for (char c : answer.substr(0, 40)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (answer.size() > 40) out += "…";
    return out;
}

}  // namespace

int ParseReading(std::string_view answer, double& volts, std::string* error) {
    const std::string text = Trim(answer);
    // A scanner may answer several values; one reading is one number.
    char* end = nullptr;
    // strtod sets the range error but never resets it, so one left by an earlier call would spoil
    // a good reading.
    velta::platform::ClearLastError();
    const double value = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
    const bool outOfRange =
        velta::platform::Is(velta::platform::LastError(), velta::platform::Reason::OutOfRange);
    // strtod stops at the first character it cannot use, so "1.0,2.0" ends at the comma and is not
    // a whole number.
    const bool whole = !text.empty() && end == text.c_str() + text.size();
    const bool plain = text.find_first_of("xXnNiI") == std::string::npos;  // no hex, NAN, INF
    // Overload is tested first, and by magnitude, so that either sign gets its own code. "1e999"
    // turns into infinity and falls through to meNotANumber.
    if (whole && plain && std::isfinite(value) && std::fabs(value) >= kScpiOverload) {
        if (error) *error = TrF("Měřidlo hlásí přetížení rozsahu ({1}).", Shown(text));
        return meOverload;
    }
    if (!whole || !plain || !std::isfinite(value) || outOfRange) {
        if (error) *error = TrF("Měřidlo neposlalo číslo, ale „{1}“.", Shown(text));
        return meNotANumber;
    }
    volts = value;
    return meOk;
}

int ScpiClient::FromTransport(int code) {
    if (code != meOk) error_ = transport_.ErrorText();
    return code;
}

// The deadline is counted from each call, so a query gives its write and its read a full timeout
// each: with 3000 ms it may take about 6 s.
int ScpiClient::Command(std::string_view command) {
    return FromTransport(transport_.WriteLine(command, Clock::now() + timeout_));
}

int ScpiClient::Query(std::string_view query, std::string& answer) {
    if (int code = Command(query)) return code;
    const int code = FromTransport(transport_.ReadLine(answer, Clock::now() + timeout_));
    // Only a timeout gets the query added to its text; other failures keep the transport's own
    // words.
    if (code == meTimeout)
        error_ = TrF("{1} (dotaz {2})", transport_.ErrorText(), std::string(query));
    return code;
}

int ScpiClient::Identify(std::string& identity) {
    std::string answer;
    if (int code = Query("*IDN?", answer)) return code;
    identity = Trim(answer);
    return meOk;
}

int ScpiClient::Clear() { return Command("*CLS"); }

int ScpiClient::ConfigureDcVolts(double rangeVolts) {
    std::string command = "CONF:VOLT:DC AUTO";
    // Zero or a negative range leaves autoranging; 10.0 is sent as "CONF:VOLT:DC 10".
    if (rangeVolts > 0) {
        char text[48];
        std::snprintf(text, sizeof text, "CONF:VOLT:DC %g", rangeVolts);
        command = text;
    }
    if (int code = Command(command)) return code;
    return CheckErrors(command);
}

int ScpiClient::CloseChannel(int channel) {
    const std::string command = "ROUT:CLOS (@" + std::to_string(channel) + ")";
    if (int code = Command(command)) return code;
    return CheckErrors(command);
}

int ScpiClient::Read(double& volts) {
    std::string answer;
    if (int code = Query("READ?", answer)) return code;
    return ParseReading(answer, volts, &error_);
}

// Reads the queue until an entry numbered 0, so later entries are not blamed on the next command.
// The first entry is the one reported.
int ScpiClient::CheckErrors(std::string_view after) {
    std::string first;
    // A queue holds a few entries; a meter that never says "0" is not asked forever.
    for (int i = 0; i < 20; ++i) {
        std::string answer;
        if (int code = Query("SYST:ERR?", answer)) return code;
        const std::string entry = Trim(answer);
        char* end = nullptr;
        // strtol takes the number in front of the comma: -113,"Undefined header" gives -113 and
        // +0,"No error" gives 0. If no digits are found, end stays at the start of the entry.
        const long number = std::strtol(entry.c_str(), &end, 10);
        if (end == entry.c_str()) {
            error_ =
                TrF("Měřidlo odpovědělo na dotaz na chyby nesrozumitelně: „{1}“.", Shown(entry));
            return meNotANumber;
        }
        if (number == 0) break;
        if (first.empty()) first = entry;
    }
    if (first.empty()) return meOk;
    error_ = TrF("Měřidlo hlásí chybu {1} po příkazu {2}.", Shown(first), std::string(after));
    return meErrorQueue;
}

}  // namespace meter
