#include "link/SerialDevices.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>

#include "base/Text.h"

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsSerialName(const TtyRecord& r) {
    if (StartsWith(r.sysname, "ttyUSB") || StartsWith(r.sysname, "ttyACM")) return true;
    if (StartsWith(r.sysname, "ttyS")) return !r.uartType.empty() && r.uartType != "0";
    if (StartsWith(r.sysname, "COM")) return true;  // Windows names its ports so
    // Other drivers' ports (ttyXRUSB, ttyAMA, ...) count when they sit on a real bus.
    return StartsWith(r.sysname, "tty") && !r.bus.empty();
}

// udev encodes blanks in names as '_' in the device's own strings.
std::string Readable(std::string text) {
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

std::string Describe(const TtyRecord& r) {
    if (StartsWith(r.sysname, "ttyS") && r.bus.empty()) {
        // ttyS0 is what the other system calls COM1.
        const std::string number = r.sysname.substr(4);
        std::string text = TrF("Sériový port {1}", r.sysname);
        // A number too long for a port has no COM name (and must not throw).
        unsigned port = 0;
        const char* end = number.data() + number.size();
        const auto [ptr, ec] = std::from_chars(number.data(), end, port);
        if (!number.empty() && ec == std::errc() && ptr == end && port < 65535)
            text += " (COM" + std::to_string(port + 1) + ")";
        return text;
    }
    std::string text;
    if (!r.vendor.empty()) text = Readable(r.vendor);
    if (!r.model.empty()) text += (text.empty() ? "" : " ") + Readable(r.model);
    if (text.empty()) text = r.bus == "usb" ? Tr("Převodník USB") : Tr("Sériový port");
    if (!r.serial.empty()) text += TrF(", výr. č. {1}", r.serial);
    return text + " (" + r.sysname + ")";
}

// ttyS2 before ttyS10: the name's digits as a number.
std::tuple<int, std::string, long> SortKey(const TtyRecord& r) {
    size_t digits = r.sysname.find_first_of("0123456789");
    long number = -1;
    if (digits != std::string::npos) {
        try {
            number = std::stol(r.sysname.substr(digits));
        } catch (...) {
            number = std::numeric_limits<long>::max();  // too long a number: after the others
        }
    }
    const int group = r.bus == "usb" ? 0 : 1;
    return {group, r.sysname.substr(0, digits), number};
}

}  // namespace

std::vector<SerialDevice> DescribeSerialDevices(const std::vector<TtyRecord>& records) {
    std::vector<const TtyRecord*> kept;
    for (const TtyRecord& r : records)
        if (!r.devnode.empty() && IsSerialName(r)) kept.push_back(&r);
    std::sort(kept.begin(), kept.end(),
              [](const TtyRecord* a, const TtyRecord* b) { return SortKey(*a) < SortKey(*b); });
    std::vector<SerialDevice> out;
    for (const TtyRecord* r : kept) {
        SerialDevice d;
        d.node = r->devnode;
        d.path = r->devnode;
        for (const std::string& link : r->devlinks)
            if (StartsWith(link, "/dev/serial/by-id/")) {
                d.path = link;  // survives replugging into another socket or another order
                break;
            }
        d.description = Describe(*r);
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<TtyRecord> ReadTtyRecords() { return velta::platform::ListSerialPorts(); }

std::vector<SerialDevice> ListSerialDevices() { return DescribeSerialDevices(ReadTtyRecords()); }
