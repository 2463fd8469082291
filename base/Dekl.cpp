/*
 * Resets the shared state record, carries texts to and from the word buffers, parses typed numbers
 * and builds the texts that name an interface. The interface texts all start in KindText, which
 * finds the row for the record's interface type and fills one of its patterns from KindValuesOf.
 * PortDeviceKey is one such text, and ChosenDevice and StatedLatency use it to look into the
 * record's two maps. LinkDescription joins the link text with the chosen device. FieldsOf hands
 * out constant tables that pair settings keys and dialog captions with functions reading the
 * record.
 */
#include "base/Dekl.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/Cp1250.h"
#include "base/Text.h"

void SetDataDefaults(TData& data) {
    // Taken out first, because the assignment below replaces the whole record, this string
    // included.
    std::string ident = std::move(data.ModuleIdent);
    data = TData{};
    data.ModuleIdent = std::move(ident);
}

std::string BufferToText(const MessageBuffer& buffer) {
    std::string bytes;
    // A zero in word 0 does not end the text, since TextToBuffer leaves that word empty and starts
    // at word 1. Words 0, 'A', 'B', 0 therefore read as "AB".
    if (buffer[0] != 0) bytes.push_back(static_cast<char>(buffer[0] & 0xFF));
    for (int i = 1; i < kMessageTextWords && buffer[i] != 0; ++i)
        bytes.push_back(static_cast<char>(buffer[i] & 0xFF));
    return Cp1250ToUtf8(bytes);
}

int TextToBuffer(std::string_view text, MessageBuffer& buffer) {
    std::fill(buffer.begin(), buffer.begin() + kMessageTextWords, 0u);
    const std::string bytes = Utf8ToCp1250(text);
    // The cut counts converted bytes, so a letter that takes two bytes in UTF-8 uses one word. A
    // text of 99 characters leaves no zero word behind it; BufferToText then stops at its index
    // limit.
    const size_t n = std::min<size_t>(bytes.size(), kMessageTextWords - 1);
    // Without the unsigned cast, a byte such as 0xE1 could be sign-extended to 0xFFFFFFE1 where
    // char is signed.
    for (size_t i = 0; i < n; ++i) buffer[i + 1] = static_cast<unsigned char>(bytes[i]);
    return 0;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A person often types a blank before or after a number; one inside it still refuses.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool ParseDecimal(std::string_view text, double& value) {
    text = TrimBlanks(text);
    // Grammar: [sign] digits [mark digits] | [sign] mark digits, then [e|E [sign] digits].
    std::string normal;
    normal.reserve(text.size());
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) normal.push_back(text[i++]);
    // Counts digits on both sides of the mark together, so "5," and ",5" pass while a lone "," or
    // sign is refused.
    size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) normal.push_back(text[i++]), ++digits;
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        normal.push_back('.');
        ++i;
        while (i < text.size() && IsDigit(text[i])) normal.push_back(text[i++]), ++digits;
    }
    // Also guarantees that normal is not empty when its first character is read below.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        normal.push_back('e');
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) normal.push_back(text[i++]);
        size_t expDigits = 0;
        while (i < text.size() && IsDigit(text[i])) normal.push_back(text[i++]), ++expDigits;
        if (expDigits == 0) return false;
    }
    // Whatever the grammar did not consume refuses the text: "1 5" stops at the blank.
    if (i != text.size()) return false;

    // from_chars does not take a leading '+'.
    const char* first = normal.data();
    if (*first == '+') ++first;
    double parsed = 0;
    auto [end, ec] = std::from_chars(first, normal.data() + normal.size(), parsed);
    // Syntax is settled by now, so this catches range: "1e999" fits no double. The result goes to
    // value only after this test.
    if (ec != std::errc() || end != normal.data() + normal.size() || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

std::optional<int32_t> ParseInteger(std::string_view text) {
    text = TrimBlanks(text);
    if (text.empty()) return std::nullopt;
    if (text[0] == '$') {
        std::string_view hex = text.substr(1);
        // Eight digits fill exactly 32 bits, so the conversion cannot overflow; a bare "$" is
        // refused.
        if (hex.empty() || hex.size() > 8) return std::nullopt;
        uint32_t bits = 0;
        auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), bits, 16);
        if (ec != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
        // The top bit becomes the sign: "$FFFFFFFF" gives -1.
        return static_cast<int32_t>(bits);
    }
    size_t start = (text[0] == '+') ? 1 : 0;  // from_chars takes '-' but not '+'
    // Once the plus is skipped, from_chars would accept the minus and read "+-5" as -5.
    if (start == 1 && (text.size() == 1 || text[1] == '-')) return std::nullopt;
    int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value, 10);
    // Refuses trailing characters as well as values beyond 32 bits, such as 2147483648.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int32_t ParseIntegerOr(std::string_view text, int32_t def) {
    return ParseInteger(text).value_or(def);
}

KindValues KindValuesOf(const TData& data) {
    KindValues v;
    v.comPort = data.ComPort;
    v.baseAddress = data.BaseAddress;
    v.ip = data.IpAddress;
    v.udpPort = static_cast<uint32_t>(data.UdpPort);
    // The record counts from 0 and the texts from 1, so index 0 appears as 1. EuartNumber writes
    // the index unshifted.
    v.euart = static_cast<uint32_t>(data.EuartIndex + 1);
    const ParityInfo* parity = ParityAtPosition(data.Parity);
    v.parity = parity ? Tr(parity->czech) : "?";
    return v;
}

std::string KindText(const TData& data, const char* InterfaceKindInfo::*pattern) {
    const InterfaceKindInfo* k = KindInfo(data.InterfaceType);
    return k ? ExpandKindText(k->*pattern, KindValuesOf(data)) : std::string();
}

std::string PortDeviceKey(const TData& data) { return KindText(data, &InterfaceKindInfo::portKey); }

std::string ChosenDevice(const TData& data) {
    const std::string key = PortDeviceKey(data);
    // An empty key means that the kind has no device or is unknown, so no map entry may apply.
    if (key.empty()) return {};
    auto it = data.PortDevices.find(key);
    return it == data.PortDevices.end() ? std::string() : it->second;
}

std::string LinkDescription(const TData& data) {
    std::string text = KindText(data, &InterfaceKindInfo::linkText);
    if (text.empty()) text = TrF("neznámé rozhraní {1}", data.InterfaceType);
    if (const std::string device = ChosenDevice(data); !device.empty())
        text += TrF(", zařízení {1}", device);
    return text;
}

std::optional<uint32_t> StatedLatency(const TData& data) {
    const auto it = data.PortLatencies.find(PortDeviceKey(data));
    if (it == data.PortLatencies.end()) return std::nullopt;
    // A stored 0 is returned as a stated delay, distinct from having no entry.
    return it->second;
}

double RoundHalfEven(double value) {
    double lower = std::floor(value);
    double diff = value - lower;
    if (diff < 0.5) return lower;
    if (diff > 0.5) return lower + 1.0;
    // Exactly halfway, the even neighbour wins. It holds below zero too: -2.5 has lower -3, whose
    // remainder is -1, so the result is -2.
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

namespace {

std::string ComPortText(const TData& d) { return std::to_string(d.ComPort); }
std::string BaseAddressNumber(const TData& d) { return std::to_string(d.BaseAddress); }
std::string BaseAddressText(const TData& d) { return FormatBaseAddress(d.BaseAddress); }
std::string IpAddressText(const TData& d) { return d.IpAddress; }
std::string UdpPortText(const TData& d) { return std::to_string(d.UdpPort); }
std::string UdpTimeoutText(const TData& d) { return std::to_string(d.UdpTimeout); }
std::string EuartNumber(const TData& d) { return std::to_string(d.EuartIndex); }

// clang-format off
constexpr ParameterField kComPort{"COMx", "Číslo portu", TrLater("Číslo portu COMx"), false, ComPortText, ComPortText};
// The two functions differ here: the settings file gets the plain decimal number, the dialog row
// the FormatBaseAddress form.
constexpr ParameterField kBaseAddress{"RB-310", "Bázová adresa", TrLater("Bázová adresa RB-310"), false, BaseAddressNumber, BaseAddressText};
constexpr ParameterField kIpAddress{"RB-340", "IP adresa", TrLater("IP adresa"), false, IpAddressText, IpAddressText};
constexpr ParameterField kUdpPort{"RB-340", "UDP port", TrLater("UDP port"), false, UdpPortText, UdpPortText};
constexpr ParameterField kUdpTimeout{"RB-340", "UDP timeout", TrLater("UDP timeout"), false, UdpTimeoutText, UdpTimeoutText};
// A list row has no text function, so check list before calling shown.
constexpr ParameterField kEuart{"RB-350", "Řadič EUART", TrLater("Řadič EUART"), true, EuartNumber, nullptr};
// clang-format on

}  // namespace

std::span<const ParameterField* const> FieldsOf(KindParameter parameter) {
    // Static storage keeps the returned spans valid after the call.
    static constexpr const ParameterField* kComPortFields[] = {&kComPort};
    static constexpr const ParameterField* kBaseAddressFields[] = {&kBaseAddress};
    static constexpr const ParameterField* kLanFields[] = {&kIpAddress, &kUdpPort, &kUdpTimeout};
    static constexpr const ParameterField* kEuartFields[] = {&kEuart};
    switch (parameter) {
        case KindParameter::ComPort:
            return kComPortFields;
        case KindParameter::BaseAddress:
            return kBaseAddressFields;
        case KindParameter::IpAddress:
            return kLanFields;
        case KindParameter::Euart:
            return kEuartFields;
        case KindParameter::None:
            break;
    }
    return {};
}
