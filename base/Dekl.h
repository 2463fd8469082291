// The one program state record, the interface kinds, the message buffer and the small
// conversions every part of the program shares. Texts are UTF-8 inside the program; the
// buffers exchanged with the driver libraries carry Windows-1250, converted here only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/InterfaceKind.h"
#include "base/Text.h"

// One Windows-1250 character or one byte per word, in the low 8 bits. A text occupies at
// most words 0..99 and ends at a zero word.
using MessageBuffer = std::array<uint32_t, 1024>;
inline constexpr int kMessageTextWords = 100;

// Parameter block for a driver library's Init. For the LAN kind word 0 carries no pointer:
// the IP text travels beside the block (see DrvInit).
using InitParamBlock = std::array<uint32_t, 16>;

// The module's configuration settings as last accepted with "Ok" in a configuration dialog.
struct ModuleConfig {
    uint8_t Address = 1;                    // configuration byte 63
    uint8_t SpeedCode = 4;                  // configuration byte 62, 0..8 = 600..115200 Bd
    std::array<int32_t, 4> InitialValue{};  // mV
    std::array<uint8_t, 4> Range{};
    std::array<uint8_t, 4> Format{};

    bool operator==(const ModuleConfig&) const = default;
};

inline constexpr const char* kStatusNotConnected =
    TrLater("Připojení modulu dosud neinicializováno");
inline constexpr const char* kDefaultIpAddress = "192.168.0.99";

struct TData {
    uint8_t InterfaceType = itCom;
    uint8_t ModuleAddress = 1;
    uint32_t BaudRate = 9600;
    uint8_t Parity = 0;  // list position: 0 even, 1 odd, 2 none
    uint16_t BaseAddress = 768;
    uint8_t ComPort = 1;
    std::string IpAddress = kDefaultIpAddress;
    int32_t UdpPort = 5000;
    int32_t UdpTimeout = 2000;  // ms
    int32_t IpVersion = 4;
    int32_t EuartIndex = 0;
    std::string StatusText = Tr(kStatusNotConnected);
    uint32_t LinkHandle = 0;
    bool Connected = false;  // set and cleared together with LinkHandle
    std::string ModuleIdent;
    InitParamBlock InitParams{};
    ModuleConfig Config;
    // Serial device chosen by the user for an interface (key from PortDeviceKey, e.g.
    // "COM1" -> "/dev/serial/by-id/usb-..."); no entry or an empty path: the default rule.
    std::map<std::string, std::string> PortDevices;
    // How late the device of an interface hands received bytes on, in ms, where the user knows
    // it (same keys); no entry: the system's figure or one learned from the replies.
    std::map<std::string, uint32_t> PortLatencies;
};

// One value of the parameter that names an interface: where the settings file keeps it, the
// connection dialog's row for it, and the value as each of them writes it.
struct ParameterField {
    const char* section;  // W_velta.ini
    const char* key;
    const char* caption;  // the connection dialog's row
    bool list;            // the row is a list (a text entry otherwise)
    std::string (*saved)(const TData& data);
    std::string (*shown)(const TData& data);  // the row's text; nullptr for a list
};

// The fields of a parameter in the order of the dialog's rows (at most three).
std::span<const ParameterField* const> FieldsOf(KindParameter parameter);

// The values the interface kind's text patterns take from data.
KindValues KindValuesOf(const TData& data);
// A pattern of data's interface kind row (e.g. &InterfaceKindInfo::linkText) filled in from
// data; empty for an unknown kind.
std::string KindText(const TData& data, const char* InterfaceKindInfo::*pattern);

// Where the device for the interface that data names is remembered: "COM<n>" for both COM
// kinds (the same port), "RB-310", "RB-320", "RB-330", "RB-350 EUART<n>"; empty for the LAN
// kind, which opens no device.
std::string PortDeviceKey(const TData& data);

// The chosen device for data's interface, or empty for the default rule.
std::string ChosenDevice(const TData& data);
// The link as a person reads it: "COM1 (ORBIS-2), zařízení /dev/ttyUSB0" (the kind's link
// text and the chosen device); an unknown kind is named by its number.
std::string LinkDescription(const TData& data);
// The delivery delay the user stated for data's interface, if any.
std::optional<uint32_t> StatedLatency(const TData& data);
// The largest delay a user may state, in ms.
inline constexpr uint32_t kMaxStatedLatencyMs = 1000;

// Gives every field its initial value; ModuleIdent is left as it is.
void SetDataDefaults(TData& data);

// Reads a text out of a buffer: word 0 if it is not zero, then words 1..99 up to the first
// zero word. Never reads past word 99.
std::string BufferToText(const MessageBuffer& buffer);

// Clears words 0..99 and writes the text into words 1..99 (cut after 99 characters); word 0
// stays 0. Always gives 0.
int TextToBuffer(std::string_view text, MessageBuffer& buffer);

// Reads a decimal number typed by the user: "." and "," both mark the decimal point, an
// optional sign and exponent are accepted, and blanks or tabs around it; a blank inside it
// refuses. Independent of the process locale. On failure gives false and leaves value unchanged.
bool ParseDecimal(std::string_view text, double& value);

// Reads a signed 32-bit integer: decimal with an optional sign, or hexadecimal (at most
// eight digits, taken as the 32-bit pattern) after a leading "$". Blanks or tabs around it
// are accepted; nothing else is.
std::optional<int32_t> ParseInteger(std::string_view text);

// ParseInteger, or def when the text is not such a number.
int32_t ParseIntegerOr(std::string_view text, int32_t def);

// Rounds to the nearest integer, a half going to the even neighbour (12.5 -> 12, 13.5 -> 14).
double RoundHalfEven(double value);

// Speed codes 0..8 and their conversions.
inline constexpr std::array<uint32_t, 9> kSpeedCodeBaud = {600,   1200,  2400,  4800,  9600,
                                                           19200, 38400, 57600, 115200};
