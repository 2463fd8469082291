/*
 * Holds the table of interface kinds, one constant row per kind, and answers lookups in it by
 * number, command-line word or settings name. A lookup that finds no match returns a null pointer
 * or an empty optional, and the caller has to test for it. ExpandKindText turns a row's pattern
 * into finished text by filling in the values of a KindValues. The parity lookups at the end
 * search the header's kParities in the same way, each by a different column.
 */
#include "base/InterfaceKind.h"

#include <cstdio>

#include "base/Text.h"

// clang-format off
namespace {
// Strings wrapped in TrLater are texts for people; the bare ones are words, keys and library names
// that are compared or used as they stand. Keep the rows in the order of the it... constants,
// because KindInfo uses the kind as an index.
constexpr std::array<InterfaceKindInfo, kInterfaceKindCount> kRows = {{
    {itCom, TrLater("Standardní COMx   (protokol ORBIS-2)"), "COMx", "com", "RBSER.DLL", "RBSER",
     InitForm::PortWord, Protocol::Orbis2, KindTransport::Serial, KindParameter::ComPort,
     TrLater("Standardní COM{port} (protokol ORBIS-2)"), TrLater("COM{port} (ORBIS-2)"),
     "COM{port}", "VELTA_COM{port}", TrLater("výchozí: /dev/ttyS{tty}")},
    {itIsaCard, TrLater("ISA karta RB-310   (protokol ORBIS-2)"), "RB-310", "rb310", "RB310.DLL", "RB310",
     InitForm::PortWord, Protocol::Orbis2, KindTransport::Serial, KindParameter::BaseAddress,
     TrLater("ISA karta RB-310, {base}"), TrLater("karta RB-310 na {base}"),
     "RB-310", "VELTA_RB310", TrLater("výchozí: ttyS s bázovou adresou {base}")},
    {itPciCard, TrLater("PCI karta RB-320   (protokol ORBIS-2)"), "RB-320", "rb320", "RB320.DLL", "RB320",
     InitForm::Plain, Protocol::Orbis2, KindTransport::Serial, KindParameter::None,
     TrLater("PCI karta RB-320"), TrLater("karta RB-320"),
     "RB-320", "VELTA_RB320", TrLater("výchozí: žádné (zvolte zařízení)")},
    {itUsb, TrLater("USB konvertor RB-330   (protokol ORBIS-2)"), "RB-330", "rb330", "RB330.DLL", "RB330",
     InitForm::Plain, Protocol::Orbis2, KindTransport::Serial, KindParameter::None,
     TrLater("USB konvertor RB-330"), TrLater("převodník RB-330"),
     "RB-330", "VELTA_RB330", TrLater("výchozí: první /dev/ttyUSB*, jinak /dev/ttyACM*")},
    {itLan, TrLater("LAN konvertor RB-340   (protokol ORBIS-2)"), "RB-340", "rb340", "RB340.DLL", "RB340",
     InitForm::Lan, Protocol::Orbis2, KindTransport::Udp, KindParameter::IpAddress,
     TrLater("LAN konvertor RB-340, {ip}:{udp}"), TrLater("převodník RB-340 {ip}, UDP port {udp}"),
     "", "", ""},
    {itModbusCom, TrLater("Standardní COMx   (protokol Modbus RTU)"), "Modbus COMx", "modbus", "RBMOD.DLL",
     "RBMOD", InitForm::PortWord, Protocol::ModbusRtu, KindTransport::Serial, KindParameter::ComPort,
     TrLater("Standardní COM{port} (protokol Modbus RTU)"), TrLater("COM{port} (Modbus RTU, parita {parity})"),
     "COM{port}", "VELTA_COM{port}", TrLater("výchozí: /dev/ttyS{tty}")},
    {itPciEuart, TrLater("PCI karta RB-350   (protokol ORBIS-2)"), "RB-350", "rb350", "RB350.DLL", "RB350",
     InitForm::Block, Protocol::Orbis2, KindTransport::Serial, KindParameter::Euart,
     TrLater("PCI karta RB-350, EUART{euart}"), TrLater("karta RB-350, EUART{euart}"),
     "RB-350 EUART{euart}", "VELTA_RB350_{euart}", TrLater("výchozí: žádné (zvolte zařízení)")},
}};
// clang-format on

// Row k describes kind k.
static_assert([] {
    // A row left out is caught as well: the array's tail is zero-filled, so its kind 0 differs
    // from k.
    for (int k = 0; k < kInterfaceKindCount; ++k)
        if (kRows[static_cast<size_t>(k)].kind != k) return false;
    return true;
}());
}  // namespace

// A reference gives other files the table while kRows itself stays private to this one.
const std::array<InterfaceKindInfo, kInterfaceKindCount>& kInterfaceKinds = kRows;

const InterfaceKindInfo* KindInfo(int kind) {
    // The range is tested before the cast, since -1 as a size_t would be a huge index. Kinds -1
    // and 7 both give nullptr.
    return kind >= 0 && kind < kInterfaceKindCount ? &kInterfaceKinds[static_cast<size_t>(kind)]
                                                   : nullptr;
}

// The comparison is exact, so "com" is found and "COM" is not.
std::optional<uint8_t> KindOfCliWord(std::string_view word) {
    for (const InterfaceKindInfo& k : kInterfaceKinds)
        if (word == k.cliWord) return k.kind;
    return std::nullopt;
}

// Exact too, unlike the section and key names in the settings file, which match in either case.
std::optional<uint8_t> KindOfSettingsName(std::string_view name) {
    for (const InterfaceKindInfo& k : kInterfaceKinds)
        if (name == k.settingsName) return k.kind;
    return std::nullopt;
}

std::string CliWordList() {
    // The two COM kinds first, as a user thinks of them.
    std::string list =
        std::string(kInterfaceKinds[itCom].cliWord) + ", " + kInterfaceKinds[itModbusCom].cliWord;
    // Gives "com, modbus, rb310, rb320, rb330, rb340, rb350"; a new row joins the end by itself.
    for (const InterfaceKindInfo& k : kInterfaceKinds)
        if (k.kind != itCom && k.kind != itModbusCom) list += std::string(", ") + k.cliWord;
    return list;
}

std::string FormatBaseAddress(uint16_t base) {
    char text[16];
    // Three digits are a minimum: 16 gives "010h" and 65535 gives "FFFFh".
    std::snprintf(text, sizeof text, "%03Xh", static_cast<unsigned>(base));
    return text;
}

// One pass from left to right. Inserted values are not scanned again, so a brace inside one stays
// plain text.
std::string ExpandKindText(const char* pattern, const KindValues& v) {
    std::string out;
    // A pattern a person reads is a marked text; a key or a variable's name is looked up
    // in vain and stays as it is.
    for (const char* p = Tr(pattern); *p != '\0';) {
        if (*p != '{') {
            out.push_back(*p++);
            continue;
        }
        std::string_view rest(p);
        const size_t close = rest.find('}');
        // A brace that is never closed is no placeholder: the rest is copied unchanged.
        if (close == std::string_view::npos) {
            out += rest;
            break;
        }
        // In "{port}" the closing brace is at 5, so the name is the 4 characters from 1, and p
        // later moves on by 6.
        const std::string_view name = rest.substr(1, close - 1);
        if (name == "port")
            out += std::to_string(v.comPort);
        else if (name == "tty")
            out += std::to_string(v.comPort - 1);
        else if (name == "base")
            out += FormatBaseAddress(v.baseAddress);
        else if (name == "ip")
            out += v.ip;
        else if (name == "udp")
            out += std::to_string(v.udpPort);
        else if (name == "euart")
            out += std::to_string(v.euart);
        else if (name == "parity")
            out += v.parity;
        else
            out += rest.substr(0, close + 1);
        p += close + 1;
    }
    return out;
}

// Position and driver code number the parities differently: position 0 is "even" with code 1,
// while code 0 is "none" at position 2.
const ParityInfo* ParityAtPosition(int position) {
    for (const ParityInfo& p : kParities)
        if (p.position == position) return &p;
    return nullptr;
}

const ParityInfo* ParityWithCode(int driverCode) {
    // The table's code is cast to int, so a negative argument simply finds nothing.
    for (const ParityInfo& p : kParities)
        if (static_cast<int>(p.driverCode) == driverCode) return &p;
    return nullptr;
}

const ParityInfo* ParityWithWord(std::string_view word) {
    for (const ParityInfo& p : kParities)
        if (word == p.word) return &p;
    return nullptr;
}
