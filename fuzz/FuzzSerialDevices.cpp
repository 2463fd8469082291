// The serial device list over any names udev may report: records come from the input as
// fields separated by NUL (sysname, devnode, devlinks separated by blanks, bus, vendor, model,
// serial, uartType), a newline between records. Every device kept has a description and is
// opened under its node or its by-id link.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "link/SerialDevices.h"

namespace {

std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<TtyRecord> records;
    for (const std::string& line : Split(input, '\n')) {
        auto fields = Split(line, '\0');
        fields.resize(8);
        TtyRecord r;
        r.sysname = fields[0];
        r.devnode = fields[1];
        if (!fields[2].empty()) r.devlinks = Split(fields[2], ' ');
        r.bus = fields[3];
        r.vendor = fields[4];
        r.model = fields[5];
        r.serial = fields[6];
        r.uartType = fields[7];
        records.push_back(std::move(r));
    }
    const std::vector<SerialDevice> devices = DescribeSerialDevices(records);
    if (devices.size() > records.size()) std::abort();
    for (const SerialDevice& d : devices) {
        if (d.description.empty() || d.node.empty()) std::abort();
        if (d.path != d.node && d.path.rfind("/dev/serial/by-id/", 0) != 0) std::abort();
    }
    return 0;
}
