#include "connection/Pripojeni.h"

#include <cstdio>
#include <cstdlib>

#include "base/Cp1250.h"
#include "link/RBxxx.h"

uint32_t SpeedCodeToBaud(uint8_t code) {
    return code < kSpeedCodeBaud.size() ? kSpeedCodeBaud[code] : 9600;
}

uint8_t BaudToSpeedCode(uint32_t baud) {
    for (size_t i = 0; i < kSpeedCodeBaud.size(); ++i)
        if (kSpeedCodeBaud[i] == baud) return static_cast<uint8_t>(i);
    return 4;
}

uint32_t SpeedCodeToWaitTime(uint8_t code) { return code <= 1 ? 1000 : 500; }

uint32_t ParityToDriverCode(int position) {
    switch (position) {
        case 0:
            return 1;  // sudá: even
        case 1:
            return 2;  // lichá: odd
        case 2:
            return 0;  // žádná: none
        default:
            return 1;
    }
}

KindLayout LayoutForKind(int kind) {
    KindLayout l;
    switch (kind) {
        case itCom:
            l.first = {RowField::Text, "Číslo portu COMx"};
            break;
        case itIsaCard:
            l.first = {RowField::Text, "Bázová adresa RB-310"};
            break;
        case itLan:
            l.first = {RowField::Text, "IP adresa"};
            l.second = {RowField::Text, "UDP port"};
            l.third = {RowField::Text, "UDP timeout"};
            break;
        case itModbusCom:
            l.first = {RowField::Text, "Číslo portu COMx"};
            l.second = {RowField::List, "Parita"};
            break;
        case itPciEuart:
            l.first = {RowField::List, "Řadič EUART"};
            break;
        default:  // itPciCard, itUsb and unknown kinds: no parameter rows
            break;
    }
    return l;
}

std::string FormatBaseAddress(uint16_t base) {
    char text[16];
    std::snprintf(text, sizeof text, "%03Xh", static_cast<unsigned>(base));
    return text;
}

KindTexts TextsForKind(const TData& data, int kind) {
    KindTexts t;
    switch (kind) {
        case itCom:
        case itModbusCom:
            t.portOrAddress = std::to_string(data.ComPort);
            break;
        case itIsaCard:
            t.portOrAddress = FormatBaseAddress(data.BaseAddress);
            break;
        case itLan:
            t.portOrAddress = data.IpAddress;
            t.udpPort = std::to_string(data.UdpPort);
            t.udpTimeout = std::to_string(data.UdpTimeout);
            break;
        default:
            break;
    }
    return t;
}

ConnectionEntries EntriesFor(const TData& data) {
    ConnectionEntries e;
    const int kind = data.InterfaceType & 7;
    const KindTexts texts = TextsForKind(data, kind);
    e.moduleAddress = std::to_string(data.ModuleAddress);
    e.portOrAddress = texts.portOrAddress;
    e.udpPort = texts.udpPort;
    e.udpTimeout = texts.udpTimeout;
    e.speed = BaudToSpeedCode(data.BaudRate);
    e.kind = kind < kInterfaceKindCount ? kind : -1;
    e.parity = data.Parity < 3 ? data.Parity : -1;
    e.euart = data.EuartIndex >= 0 && data.EuartIndex < 4 ? data.EuartIndex : -1;
    return e;
}

std::string DeviceVariable(const TData& data) {
    switch (data.InterfaceType) {
        case itCom:
        case itModbusCom:
            return "VELTA_COM" + std::to_string(data.ComPort);
        case itIsaCard:
            return "VELTA_RB310";
        case itPciCard:
            return "VELTA_RB320";
        case itUsb:
            return "VELTA_RB330";
        case itPciEuart:
            return "VELTA_RB350_" + std::to_string(data.EuartIndex + 1);
        default:
            return {};
    }
}

int ReadModuleIdent(ModuleSession& session, uint8_t address, std::string& ident) {
    std::string bytes;
    for (uint8_t part = 0; part < 3; ++part) {
        const ModuleAnswer answer =
            session.Exchange(address, ModuleCommand{cmdReadIdent, part, {}});
        if (answer.result != 0) return answer.result;
        for (int k = 1; k < 5; ++k) bytes.push_back(static_cast<char>(answer.d[k]));
    }
    // Each reply byte is one 8-bit character; zero bytes stay.
    ident = Cp1250ToUtf8(bytes.substr(0, 8)) + " v." + Cp1250ToUtf8(bytes.substr(8, 4));
    return 0;
}

namespace {

// An unsigned 32-bit view of a typed number that must lie in 0..65535.
bool InUnsigned16(const std::optional<int32_t>& v) {
    return v && static_cast<uint32_t>(*v) <= 65535u;
}

// Number of characters (not bytes) of a UTF-8 text.
size_t CharCount(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The first n characters of a UTF-8 text.
std::string FirstChars(const std::string& s, size_t n) {
    size_t i = 0, seen = 0;
    while (i < s.size()) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == n) break;
            ++seen;
        }
        ++i;
    }
    return s.substr(0, i);
}

void CloseLink(ModuleSession& session, TData& data, uint32_t& handle) {
    session.SetLink({});
    DrvDone(data.InterfaceType, handle);
    data.LinkHandle = handle;
    data.Connected = false;
}

}  // namespace

bool TakeInterfaceEntries(TData& data, ConnectionEntries& entries, std::string& refusal) {
    const int kind = entries.kind;
    data.InterfaceType = static_cast<uint8_t>(kind);
    data.InitParams.fill(0);

    switch (kind) {
        case itCom:
        case itModbusCom: {
            const auto port = static_cast<uint16_t>(ParseIntegerOr(entries.portOrAddress, 1));
            entries.portOrAddress = std::to_string(port);
            data.ComPort = static_cast<uint8_t>(port);
            data.InitParams[0] = port;
            break;
        }
        case itIsaCard: {
            // "2A0h": the first three characters are the hexadecimal address.
            const std::string t = CharCount(entries.portOrAddress) == 4
                                      ? "$" + FirstChars(entries.portOrAddress, 3)
                                      : std::string("$300");
            const auto base = static_cast<uint16_t>(ParseIntegerOr(t, 768));
            entries.portOrAddress = FormatBaseAddress(base);
            data.BaseAddress = base;
            data.InitParams[0] = base;
            break;
        }
        case itPciCard:
        case itUsb:
            break;
        case itLan: {
            if (entries.portOrAddress.empty()) {
                refusal = "Neplatná IP adresa";
                return false;
            }
            data.IpAddress = entries.portOrAddress;
            const auto port = ParseInteger(entries.udpPort);
            if (!InUnsigned16(port)) {
                refusal = "Neplatný UDP port";
                return false;
            }
            data.UdpPort = *port;
            const auto timeout = ParseInteger(entries.udpTimeout);
            if (!InUnsigned16(timeout)) {
                refusal = "Neplatný UDP timeout";
                return false;
            }
            data.UdpTimeout = *timeout < 1000 ? 1000 : *timeout;
            data.IpVersion = 4;
            // Word 0 carries no pointer: the IP text travels beside the block.
            data.InitParams[1] = static_cast<uint32_t>(data.UdpPort);
            data.InitParams[2] = static_cast<uint32_t>(data.UdpTimeout);
            data.InitParams[3] = static_cast<uint32_t>(data.IpVersion);
            break;
        }
        case itPciEuart: {
            const auto euart = static_cast<uint16_t>(entries.euart);
            data.EuartIndex = euart;
            data.InitParams[3] = euart;
            break;
        }
        default:
            refusal = "Neznámý typ rozhraní";
            return false;
    }
    return true;
}

void ConnectModule(ModuleSession& session, TData& data, ConnectionEntries& entries,
                   StatusSink& sink) {
    uint32_t handle = data.LinkHandle;
    if (data.Connected && data.LinkHandle != 0) CloseLink(session, data, handle);

    sink.Status(kConnectingText);

    const auto address = static_cast<uint8_t>(ParseIntegerOr(entries.moduleAddress, 0));
    entries.moduleAddress = std::to_string(address);

    const auto speed = static_cast<uint8_t>(entries.speed);
    if (std::string refusal; !TakeInterfaceEntries(data, entries, refusal)) {
        sink.Status(refusal);
        return;
    }

    // The device chosen for this interface is remembered with it; a choice of the default rule
    // only clears a remembered one, so a user who never chose keeps a settings file without it.
    if (const std::string key = PortDeviceKey(data); !key.empty() && entries.device) {
        if (!entries.device->empty() || data.PortDevices.count(key))
            data.PortDevices[key] = *entries.device;
    }

    const uint8_t it = data.InterfaceType;
    int r = DrvInit(it, handle, data.InitParams, it == itLan ? data.IpAddress : std::string(),
                    ChosenDevice(data));
    std::string text = DrvErrorString(it, r);
    if (r != 0) {
        sink.Status(kInitFailedPrefix + text);
        data.Connected = false;
        return;
    }
    data.Connected = true;

    r = DrvSetConfig(it, handle, SpeedCodeToBaud(speed), SpeedCodeToWaitTime(speed), 2,
                     ParityToDriverCode(entries.parity));
    text = DrvErrorString(it, r);
    if (r != 0) {
        sink.Status(kInitFailedPrefix + text);
        CloseLink(session, data, handle);
        return;
    }

    session.SetLink({it, handle, address});
    std::string ident;
    r = ReadModuleIdent(session, address, ident);
    if (r != 0) {
        sink.Status(DrvErrorString(it, r));
        CloseLink(session, data, handle);
        return;
    }

    data.ModuleIdent = ident;
    sink.Status(kConnectedPrefix + ident);
    data.ModuleAddress = address;
    data.BaudRate = SpeedCodeToBaud(speed);
    data.Parity = static_cast<uint8_t>(entries.parity);
    data.StatusText = "V pořádku";
    data.LinkHandle = handle;
}

namespace {

std::string DefaultRuleText(const TData& data) {
    switch (data.InterfaceType) {
        case itCom:
        case itModbusCom:
            return data.ComPort == 0 ? "výchozí: žádné (port 0 neexistuje)"
                                     : "výchozí: /dev/ttyS" + std::to_string(data.ComPort - 1);
        case itIsaCard:
            return "výchozí: ttyS s bázovou adresou " + FormatBaseAddress(data.BaseAddress);
        case itUsb:
            return "výchozí: první /dev/ttyUSB*, jinak /dev/ttyACM*";
        default:
            return "výchozí: žádné (zvolte zařízení)";
    }
}

}  // namespace

DeviceChoice DeviceChoiceFor(const TData& data, const std::vector<SerialDevice>& present) {
    DeviceChoice choice;
    const std::string variable = DeviceVariable(data);
    if (variable.empty()) return choice;
    choice.offered = true;
    if (const char* value = std::getenv(variable.c_str()); value && *value)
        choice.lockedBy = variable + "=" + value;
    choice.items.push_back({DefaultRuleText(data), ""});
    const std::string chosen = ChosenDevice(data);
    for (const SerialDevice& d : present) {
        if (d.path == chosen) choice.selected = static_cast<int>(choice.items.size());
        choice.items.push_back({d.description + " – " + d.path, d.path});
    }
    if (!chosen.empty() && choice.selected == 0) {
        choice.selected = static_cast<int>(choice.items.size());
        choice.items.push_back({chosen + " (nyní nepřipojeno)", chosen});
    }
    return choice;
}
