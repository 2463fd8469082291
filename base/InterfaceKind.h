// Every fact about an interface kind, in one row per kind. Code that only looks a fact up
// (a name, a library, a device rule) reads the row; code that really acts differently per
// kind branches on a row's field (its protocol, its parameter, its transport), not on the kind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Text.h"

// Interface kinds: the value of TData::InterfaceType and the position in the connection
// dialog's list.
enum : uint8_t {
    itCom = 0,
    itIsaCard = 1,
    itPciCard = 2,
    itUsb = 3,
    itLan = 4,
    itModbusCom = 5,
    itPciEuart = 6,
};
inline constexpr int kInterfaceKindCount = 7;

// How the library's _Init is called.
enum class InitForm : uint8_t {
    PortWord,  // (handle, word 0 of the block, device): COM port or base address
    Plain,     // (handle, device)
    Lan,       // (handle, block, IP text)
    Block,     // (handle, block, device)
};

enum class Protocol : uint8_t { Orbis2, ModbusRtu };
enum class KindTransport : uint8_t { Serial, Udp };

// What names one interface of the kind beside the kind itself.
enum class KindParameter : uint8_t { None, ComPort, BaseAddress, IpAddress, Euart };

// Patterns below take {port} (COM port), {tty} (COM port - 1), {base} (base address as
// "300h"), {ip}, {udp} (UDP port), {euart} (controller 1..4) and {parity} (its Czech name).
struct InterfaceKindInfo {
    uint8_t kind;
    const char* listText;      // the connection dialog's list
    const char* settingsName;  // W_velta.ini, [Připojení] Rozhraní
    const char* cliWord;       // velta --kind
    const char* library;       // "RBSER.DLL"
    const char* stem;          // entry points are stem + "_Init", ...
    InitForm init;
    Protocol protocol;
    KindTransport transport;
    KindParameter parameter;
    const char* description;  // the interface as a window names it
    const char* linkText;     // the interface as velta names it
    const char* portKey;      // where its chosen device is remembered ([Porty]); "" none
    const char* variable;     // the environment variable naming its device; "" none
    const char* defaultRule;  // the device the library takes when none is chosen
};

extern const std::array<InterfaceKindInfo, kInterfaceKindCount>& kInterfaceKinds;

// The row of a kind, or nullptr above 6.
const InterfaceKindInfo* KindInfo(int kind);
std::optional<uint8_t> KindOfCliWord(std::string_view word);
std::optional<uint8_t> KindOfSettingsName(std::string_view name);
// "com, modbus, rb310, ..." for a usage text.
std::string CliWordList();

// The values a pattern's placeholders take.
struct KindValues {
    uint32_t comPort = 1;
    uint16_t baseAddress = 768;
    std::string ip;
    uint32_t udpPort = 0;
    uint32_t euart = 1;  // 1..4
    std::string parity;  // Czech name
};
std::string ExpandKindText(const char* pattern, const KindValues& values);

// At least three upper-case hexadecimal digits followed by "h" (768 -> "300h").
std::string FormatBaseAddress(uint16_t base);

inline bool IsModbus(int kind) {
    const InterfaceKindInfo* k = KindInfo(kind);
    return k && k->protocol == Protocol::ModbusRtu;
}
inline bool IsUdp(int kind) {
    const InterfaceKindInfo* k = KindInfo(kind);
    return k && k->transport == KindTransport::Udp;
}

// Modbus RTU parity: TData::Parity and the dialog's list hold the position, the library the
// code, velta the word.
struct ParityInfo {
    uint8_t position;
    uint32_t driverCode;
    const char* word;
    const char* czech;
};
inline constexpr std::array<ParityInfo, 3> kParities = {{
    {0, 1, "even", TrLater("sudá")},
    {1, 2, "odd", TrLater("lichá")},
    {2, 0, "none", TrLater("žádná")},
}};
const ParityInfo* ParityAtPosition(int position);
const ParityInfo* ParityWithCode(int driverCode);
const ParityInfo* ParityWithWord(std::string_view word);
