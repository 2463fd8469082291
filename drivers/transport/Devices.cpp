/*
 * Turns an interface setting into the path of the device to open, or into an error code. The
 * choosers share one pattern: each returns as soon as a source yields a path, so the environment
 * variable outranks the caller's path, and that one outranks a search. The folder searches go
 * through one helper that compares port numbers as numbers. The device itself is not opened here,
 * and a path from a variable or the caller is passed on as it stands.
 */
#include "drivers/transport/Devices.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "drivers/VeltaDriver.h"
#include "drivers/transport/Errors.h"
#include "drivers/transport/Text.h"
#include "platform/File.h"
#include "platform/SerialPorts.h"

namespace velta::drv {

namespace {

// An empty variable counts as unset, so blanking it lets the next source have its turn.
std::optional<std::string> Variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

DeviceChoice Found(std::string path) { return DeviceChoice{0, std::move(path)}; }

// Fail stores the text under deNoDevice and returns that code, so one expression records the
// reason and fills the result; path stays empty.
DeviceChoice Missing(std::string text) {
    return DeviceChoice{Fail(deNoDevice, std::move(text)), {}};
}

// The number after prefix when name is prefix followed by digits only.
std::optional<unsigned long> Numbered(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return {};
    unsigned long n = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        // n is tested before the next digit is added, so the largest result is 100000 * 10 + 9 =
        // 1000009, which fits a 32-bit unsigned long.
        if (name[i] < '0' || name[i] > '9' || n > 100000) return {};
        n = n * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    return n;
}

// Entries of dir named prefix<n> that pass accept, lowest n first.
template <typename Accept>
std::optional<std::string> LowestNumbered(const std::string& dir, const std::string& prefix,
                                          Accept accept) {
    std::vector<std::string> names;
    if (velta::platform::ListFolder(dir, names) != 0) return {};
    std::optional<unsigned long> best;
    std::string bestName;
    for (const std::string& name : names) {
        const auto n = Numbered(name, prefix);
        // Numbers are compared, not names, so ttyUSB9 beats ttyUSB10. accept comes last because it
        // may read a file: only an entry that would become the new best reaches it.
        if (n && (!best || *n < *best) && accept(name)) {
            best = n;
            bestName = name;
        }
    }
    if (!best) return {};
    return bestName;
}

}  // namespace

DeviceChoice ComPortDevice(uint32_t word0, const std::string& given) {
    // The high half is ignored: 0x00010003 means port 3, which becomes /dev/ttyS2 outside Windows
    // when no other source names a path.
    const unsigned n = word0 & 0xFFFF;
    if (n == 0) return Missing(DTr("Port COM0 neexistuje: zadejte číslo portu od 1."));
    if (auto path = Variable("VELTA_COM" + std::to_string(n))) return Found(*path);
    if (!given.empty()) return Found(given);
#if defined(_WIN32)
    return Found("COM" + std::to_string(n));
#else
    return Found("/dev/ttyS" + std::to_string(n - 1));
#endif
}

DeviceChoice IsaCardDevice(uint32_t word0, const std::string& given, const std::string& sysRoot,
                           const std::string& devRoot) {
    if (auto path = Variable("VELTA_RB310")) return Found(*path);
    if (!given.empty()) return Found(given);
    const unsigned long base = word0 & 0xFFFF;
#if defined(_WIN32)
    // The I/O bases a PC gives its first four COM ports.
    (void)sysRoot;
    (void)devRoot;
    constexpr unsigned long kBases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    for (unsigned i = 0; i < 4; ++i)
        if (kBases[i] == base) return Found("COM" + std::to_string(i + 1));
    // Stays empty, so that the shared lines below compile here too and end in the error text.
    std::optional<std::string> name;
#else
    auto name = LowestNumbered(sysRoot, "ttyS", [&](const std::string& entry) {
        std::ifstream in(sysRoot + "/" + entry + "/port");
        std::string text;
        if (!(in >> text)) return false;
        char* end = nullptr;
        // Base 0 lets the prefix choose the radix, so "0x3F8" gives 1016. The end check turns away
        // text with trailing characters.
        const unsigned long port = std::strtoul(text.c_str(), &end, 0);
        return end != text.c_str() && *end == '\0' && port == base;
    });
#endif
    if (name) return Found(devRoot + "/" + *name);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%lX", base);
    return Missing(FitDevice(DTr("Karta RB-310 s adresou {1} nenalezena: zkontrolujte adresu nebo "
                                 "nastavte VELTA_RB310."),
                             hex));
}

DeviceChoice PciCardDevice(const std::string& given) {
    if (auto path = Variable("VELTA_RB320")) return Found(*path);
    if (!given.empty()) return Found(given);
    return Missing(DTr("Karta RB-320: nastavte proměnnou VELTA_RB320 na její sériový port."));
}

DeviceChoice UsbDevice(const std::string& given, const std::string& devRoot) {
    if (auto path = Variable("VELTA_RB330")) return Found(*path);
    if (!given.empty()) return Found(given);
#if defined(_WIN32)
    // The first USB serial port the device manager lists, by its number.
    (void)devRoot;
    std::optional<unsigned long> best;
    std::string bestName;
    for (const auto& port : velta::platform::ListSerialPorts()) {
        const auto n = Numbered(port.sysname, "COM");
        if (port.bus == "usb" && n && (!best || *n < *best)) {
            best = n;
            bestName = port.sysname;
        }
    }
    if (best) return Found(bestName);
#else
    auto any = [](const std::string&) { return true; };
    // A ttyUSB entry wins over every ttyACM one, even ttyUSB5 over ttyACM0. A folder that cannot
    // be listed counts as one without a match.
    if (auto name = LowestNumbered(devRoot, "ttyUSB", any)) return Found(devRoot + "/" + *name);
    if (auto name = LowestNumbered(devRoot, "ttyACM", any)) return Found(devRoot + "/" + *name);
#endif
    return Missing(DTr("Převodník RB-330 nenalezen: připojte jej nebo nastavte VELTA_RB330."));
}

DeviceChoice EuartDevice(uint32_t index, const std::string& given) {
    // No Fail call here, so the recorded detail stays as it was and ErrorText looks this code up
    // as usual.
    if (index > 3) return DeviceChoice{deBadArgument, {}};
    const std::string name = "VELTA_RB350_" + std::to_string(index + 1);
    if (auto path = Variable(name)) return Found(*path);
    if (!given.empty()) return Found(given);
    return Missing(FitDevice(DTr("Karta RB-350, EUART{2}: nastavte proměnnou {1} na její port."),
                             name, std::to_string(index + 1)));
}

std::string GivenDevice(const char* cp1250) {
    // Tested first because FromCp1250 takes a string_view, which must not be built from a null
    // pointer.
    if (cp1250 == nullptr) return {};
    return FromCp1250(cp1250);
}

}  // namespace velta::drv
