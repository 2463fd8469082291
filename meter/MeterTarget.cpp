/*
 * Converts between the text a user types for a meter and a MeterTarget. Parsing splits off the
 * kind at the first colon, then checks the rest by the rules of that kind, filling a local target
 * that is copied out only on success. Nothing is opened or looked up on the way. Formatting writes
 * the port or speed even where the user left it out, so the text names the full setting.
 */
#include "meter/MeterTarget.h"

#include <algorithm>
#include <cctype>

#include "base/Text.h"
#include "line/ByteLine.h"

namespace meter {

namespace {

// Nine digits at most keep std::stoll from throwing. A number outside lo..hi is still stored in
// value, so value counts only when the result is true.
bool Number(std::string_view text, long long lo, long long hi, long long& value) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    value = std::stoll(std::string(text));
    return value >= lo && value <= hi;
}

// The cast makes bytes from 0x80 up pass, so UTF-8 names are accepted while control characters and
// DEL are not. An empty text passes and is refused later as an unknown kind.
bool Printable(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
}

// Starts with a blank because it is appended directly after the full stop of the "unknown meter"
// message.
const char* const kForms = TrLater(
    " Zadejte tcp:ADRESA[:PORT], usbtmc:/dev/usbtmcN, serial:ZAŘÍZENÍ[:RYCHLOST] nebo manual.");

}  // namespace

bool ParseMeterTarget(std::string_view text, MeterTarget& target, std::string& error) {
    MeterTarget parsed;
    const std::string shown(text.substr(0, 80));
    if (!Printable(text)) {
        error = Tr("Popis měřidla obsahuje neplatné znaky.");
        return false;
    }
    if (text == "manual") {
        parsed.kind = MeterKind::Manual;
        target = parsed;
        return true;
    }
    // Only the first colon splits; later ones stay in rest. Without a colon the whole text is the
    // kind and rest is empty, so a plain "tcp" ends at the missing address message.
    const size_t colon = text.find(':');
    const std::string_view kind = text.substr(0, colon);
    const std::string_view rest =
        colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    if (kind == "tcp") {
        parsed.kind = MeterKind::Tcp;
        std::string_view host = rest;
        std::string_view port;
        if (!host.empty() && host.front() == '[') {  // [IPv6]:PORT
            const size_t close = host.find(']');
            if (close == std::string_view::npos) {
                error = TrF("Adresa měřidla „{1}“: chybí „]“.", shown);
                return false;
            }
            // Taken before host is narrowed, since close is an index into the bracketed text. For
            // "[::1]:5025" close is 4, after is ":5025" and host becomes "::1".
            std::string_view after = host.substr(close + 1);
            host = host.substr(1, close - 1);
            if (!after.empty()) {
                if (after.front() != ':') {
                    error = TrF("Adresa měřidla „{1}“: za „]“ smí být jen :PORT.", shown);
                    return false;
                }
                port = after.substr(1);
            }
        } else if (std::count(host.begin(), host.end(), ':') == 1) {
            // Exactly one colon separates a port. Two or more without brackets are taken as a bare
            // IPv6 address, so "::1" stays whole and gets the default port.
            port = host.substr(host.find(':') + 1);
            host = host.substr(0, host.find(':'));
            if (port.empty()) port = "x";  // "tcp:host:" names no port
        }
        // The default survives when no port was written, because Number is then not called.
        long long value = 5025;
        if (!port.empty() && !Number(port, 1, 65535, value)) {
            error = TrF("Port měřidla v „{1}“ musí být číslo 1 až 65535.", shown);
            return false;
        }
        if (host.empty()) {
            error = Tr("Chybí adresa měřidla: zadejte tcp:ADRESA[:PORT], např. tcp:10.0.0.5:5025.");
            return false;
        }
        // The colon is for IPv6 and "%" for its zone, as in "fe80::1%eth0". Slashes, blanks and
        // brackets are refused.
        if (!std::all_of(host.begin(), host.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                       c == ':' || c == '%';
            })) {
            error =
                TrF("Adresa měřidla „{1}“ smí obsahovat jen písmena, číslice, tečky, pomlčky a "
                    "dvojtečky.",
                    std::string(host.substr(0, 60)));
            return false;
        }
        parsed.host = std::string(host);
        parsed.port = static_cast<uint16_t>(value);
    } else if (kind == "usbtmc") {
        parsed.kind = MeterKind::Usbtmc;
        if (rest.empty() || rest.front() != '/') {
            error = Tr("Zadejte úplnou cestu k zařízení USBTMC, např. usbtmc:/dev/usbtmc0.");
            return false;
        }
        parsed.device = std::string(rest);
    } else if (kind == "serial") {
        parsed.kind = MeterKind::Serial;
        if (velta::line::KindOfName(rest) != velta::line::LineKind::Terminal) {
            // A device server's port, rfc2217://HOST:PORT or socket://HOST:PORT, and the speed
            // after it only when a whole name stands before it.
            velta::line::NetworkName name;
            std::string ignored;
            const size_t last = rest.rfind(':');
            const std::string_view head = rest.substr(0, last);
            const std::string_view tail = rest.substr(last + 1);
            if (velta::line::ParseNetworkName(head, &name, &ignored)) {
                long long baud = 0;
                if (!Number(tail, 50, 4000000, baud)) {
                    error = TrF("Rychlost měřidla v „{1}“ musí být číslo v Bd, např. 9600.", shown);
                    return false;
                }
                parsed.baud = static_cast<uint32_t>(baud);
                parsed.device = std::string(head);
            } else {
                // Now the whole rest must be a name, and its error is the caller's. The parsed
                // name serves only as a check; device keeps the text as written and baud stays
                // 9600.
                if (!velta::line::ParseNetworkName(rest, &name, &error)) return false;
                parsed.device = std::string(rest);
            }
            // Returns here because the path check further down would refuse a device that does not
            // start with "/".
            target = parsed;
            return true;
        }
        std::string_view device = rest;
        const size_t last = rest.rfind(':');
        // A by-path device name holds colons itself; only an all-digit tail is a speed.
        const std::string_view tail =
            last == std::string_view::npos ? std::string_view() : rest.substr(last + 1);
        if (last != std::string_view::npos && !tail.empty() &&
            std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            long long baud = 0;
            // An all-digit tail out of range is an error and is not taken back into the device
            // name: "/dev/ttyUSB0:20" is refused.
            if (!Number(tail, 50, 4000000, baud)) {
                error = TrF("Rychlost měřidla v „{1}“ musí být číslo v Bd, např. 9600.", shown);
                return false;
            }
            parsed.baud = static_cast<uint32_t>(baud);
            device = rest.substr(0, last);
        }
        // Tested after the speed is cut off, so a device left empty by the cut is caught too.
        if (device.empty() || device.front() != '/') {
            error = Tr("Zadejte úplnou cestu k sériovému portu, např. serial:/dev/ttyUSB0:9600.");
            return false;
        }
        parsed.device = std::string(device);
    } else {
        error = TrF("Neznámé měřidlo „{1}“.{2}", shown, Tr(kForms));
        return false;
    }
    target = parsed;
    return true;
}

std::string FormatMeterTarget(const MeterTarget& target) {
    switch (target.kind) {
        case MeterKind::Tcp: {
            // Without brackets "::1" and port 5025 would become "::1:5025", which parses as an
            // address with no port.
            const bool v6 = target.host.find(':') != std::string::npos;
            return "tcp:" + (v6 ? "[" + target.host + "]" : target.host) + ":" +
                   std::to_string(target.port);
        }
        case MeterKind::Usbtmc:
            return "usbtmc:" + target.device;
        case MeterKind::Serial:
            return "serial:" + target.device + ":" + std::to_string(target.baud);
        case MeterKind::Manual:
            break;
    }
    return "manual";
}

}  // namespace meter
