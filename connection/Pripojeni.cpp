/*
 * Turns the entries of a connection dialog into an open link to an identified module, with TData
 * as the shared record. One group of functions reads TData to fill the dialog's rows, texts and
 * device list. In the other direction TakeInterfaceEntries writes the entries into TData and
 * SetInitParams builds the parameter block InitParams from it. Both forms of ConnectModule close
 * an open link, prepare that block and hand over to OpenAndIdentify, which opens and configures
 * the link and reads the module's ident. The block must be ready before OpenAndIdentify, which
 * copies it into the link target.
 */
#include "connection/Pripojeni.h"

#include <cstdio>
#include <cstdlib>

#include "base/Cp1250.h"
#include "base/Text.h"
#include "line/ByteLine.h"
#include "link/RBxxx.h"
#include "platform/File.h"

// A code past the end of the table gives 9600 instead of reading outside it.
uint32_t SpeedCodeToBaud(uint8_t code) {
    return code < kSpeedCodeBaud.size() ? kSpeedCodeBaud[code] : 9600;
}

// The inverse lookup: the index of the first equal rate is the code. A rate missing from the table
// gives code 4, so the caller always gets a code and never an error.
uint8_t BaudToSpeedCode(uint32_t baud) {
    for (size_t i = 0; i < kSpeedCodeBaud.size(); ++i)
        if (kSpeedCodeBaud[i] == baud) return static_cast<uint8_t>(i);
    return 4;
}

// Codes 0 and 1 get the longer wait. OpenAndIdentify uses this value only when its caller passes a
// wait of 0.
uint32_t SpeedCodeToWaitTime(uint8_t code) { return code <= 1 ? 1000 : 500; }

// A position without a parity entry falls back to the first entry of kParities, so the driver
// always receives a code from the table.
uint32_t ParityToDriverCode(int position) {
    const ParityInfo* parity = ParityAtPosition(position);
    return parity ? parity->driverCode : kParities[0].driverCode;
}

KindLayout LayoutForKind(int kind) {
    KindLayout l;
    const InterfaceKindInfo* k = KindInfo(kind);
    if (k == nullptr) return l;  // unknown kinds: no parameter rows
    // The fields of a kind fill these rows in order and the index is not checked, so a kind may
    // have at most three fields.
    ParameterRow* rows[] = {&l.first, &l.second, &l.third};
    size_t row = 0;
    for (const ParameterField* field : FieldsOf(k->parameter))
        *rows[row++] = {field->list ? RowField::List : RowField::Text, Tr(field->caption)};
    // For Modbus RTU the second row is always the parity list, replacing whatever the loop put
    // there.
    if (k->protocol == Protocol::ModbusRtu) l.second = {RowField::List, Tr("Parita")};
    return l;
}

// Walks the same fields in the same order as LayoutForKind, so each text lands in the row that
// carries its caption.
KindTexts TextsForKind(const TData& data, int kind) {
    KindTexts t;
    const InterfaceKindInfo* k = KindInfo(kind);
    if (k == nullptr) return t;
    std::string* texts[] = {&t.portOrAddress, &t.udpPort, &t.udpTimeout};
    size_t row = 0;
    for (const ParameterField* field : FieldsOf(k->parameter)) {
        // A field without a shown function leaves its text empty but still uses up its row, which
        // keeps the later texts in place.
        if (field->shown != nullptr) *texts[row] = field->shown(data);
        ++row;
    }
    return t;
}

ConnectionEntries EntriesFor(const TData& data) {
    ConnectionEntries e;
    // Only the low three bits choose the kind, so a stored 11 is treated as 3.
    const int kind = data.InterfaceType & 7;
    const KindTexts texts = TextsForKind(data, kind);
    e.moduleAddress = std::to_string(data.ModuleAddress);
    e.portOrAddress = texts.portOrAddress;
    e.udpPort = texts.udpPort;
    e.udpTimeout = texts.udpTimeout;
    e.speed = BaudToSpeedCode(data.BaudRate);
    // Here and for the parity and EUART below, -1 stands for no list position: a stored parity of
    // 3 or more, for example, selects nothing.
    e.kind = kind < kInterfaceKindCount ? kind : -1;
    e.parity = data.Parity < 3 ? data.Parity : -1;
    e.euart = data.EuartIndex >= 0 && data.EuartIndex < 4 ? data.EuartIndex : -1;
    return e;
}

std::string DeviceVariable(const TData& data) {
    return KindText(data, &InterfaceKindInfo::variable);
}

// Collects twelve bytes in three exchanges of four; the first eight are the name and the last four
// the version. The first failing exchange ends the reading with its result code, and ident is then
// left as it was.
int ReadModuleIdent(ModuleSession& session, uint8_t address, std::string& ident) {
    std::string bytes;
    for (uint8_t part = 0; part < 3; ++part) {
        const ModuleAnswer answer =
            session.Exchange(address, ModuleCommand{cmdReadIdent, part, {}});
        if (answer.result != 0) return answer.result;
        // The text bytes are d[1] to d[4]; d[0] is not part of the ident.
        for (int k = 1; k < 5; ++k) bytes.push_back(static_cast<char>(answer.d[k]));
    }
    // Each reply byte is one 8-bit character; zero bytes stay.
    ident = Cp1250ToUtf8(bytes.substr(0, 8)) + " v." + Cp1250ToUtf8(bytes.substr(8, 4));
    return 0;
}

namespace {

// An unsigned 32-bit view of a typed number that must lie in 0..65535.
bool InUnsigned16(const std::optional<int32_t>& v) {
    // The cast lets one comparison cover both ends: -1 becomes 4294967295 and is rejected like
    // 65536. A text that gave no number is rejected too.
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
            // Stops at the lead byte of character n+1, not at the count itself, so the
            // continuation bytes of the last wanted character are still included. A shorter text
            // is returned whole.
            if (seen == n) break;
            ++seen;
        }
        ++i;
    }
    return s.substr(0, i);
}

// The session closes first and then writes its state, so data shows the link as closed.
void CloseLink(ModuleSession& session, TData& data) {
    session.CloseLink();
    session.WriteLinkState(data);
}

}  // namespace

// Rebuilds the block from zero for the kind in data, so no word of the previous kind survives. It
// may also correct data itself (base address, UDP timeout, IP version). A refusal leaves the block
// all zero.
Result SetInitParams(TData& data) {
    data.InitParams.fill(0);
    const InterfaceKindInfo* info = KindInfo(data.InterfaceType);
    if (info == nullptr) {
        return Result::Refusal(Tr("Neznámý typ rozhraní"));
    }
    switch (info->parameter) {
        case KindParameter::ComPort:
            data.InitParams[0] = data.ComPort;
            break;
        case KindParameter::BaseAddress:
            // The dialog's entry holds three hexadecimal digits; beyond them it takes 300h.
            if (data.BaseAddress > 0xFFF) data.BaseAddress = 0x300;
            data.InitParams[0] = data.BaseAddress;
            break;
        case KindParameter::None:
            break;
        case KindParameter::IpAddress:
            if (data.IpAddress.empty()) {
                return Result::Refusal(Tr("Neplatná IP adresa"));
            }
            if (data.UdpPort < 0 || data.UdpPort > 65535) {
                return Result::Refusal(Tr("Neplatný UDP port"));
            }
            if (data.UdpTimeout > 65535) {
                return Result::Refusal(Tr("Neplatný UDP timeout"));
            }
            // A short timeout is raised, not refused: 250 becomes 1000, in data as well as in the
            // block.
            if (data.UdpTimeout < 1000) data.UdpTimeout = 1000;
            data.IpVersion = 4;
            // Word 0 carries no pointer: the IP text travels beside the block.
            data.InitParams[1] = static_cast<uint32_t>(data.UdpPort);
            data.InitParams[2] = static_cast<uint32_t>(data.UdpTimeout);
            data.InitParams[3] = static_cast<uint32_t>(data.IpVersion);
            break;
        case KindParameter::Euart:
            // The EUART index travels in word 3, the word that carries the IP version for the IP
            // kinds; the kind decides how it is read.
            data.InitParams[3] = static_cast<uint32_t>(data.EuartIndex);
            break;
    }
    return Result::Success();
}

// Works in place on both arguments: data takes the values, and the port and base address entries
// are rewritten to what was understood. Data is filled step by step, so a refusal leaves the
// fields handled before it already changed.
Result TakeInterfaceEntries(TData& data, ConnectionEntries& entries) {
    const int kind = entries.kind;
    data.InterfaceType = static_cast<uint8_t>(kind);
    data.InitParams.fill(0);

    const InterfaceKindInfo* info = KindInfo(kind);
    if (info == nullptr) {
        return Result::Refusal(Tr("Neznámý typ rozhraní"));
    }
    uint16_t comWord = 0;
    switch (info->parameter) {
        case KindParameter::ComPort:
            // Text that is no number becomes port 1. The 16-bit value is kept apart because
            // ComPort holds only its low byte: 300 stays 300 in comWord and in the entry, while
            // ComPort gets 44.
            comWord = static_cast<uint16_t>(ParseIntegerOr(entries.portOrAddress, 1));
            entries.portOrAddress = std::to_string(comWord);
            data.ComPort = static_cast<uint8_t>(comWord);
            break;
        case KindParameter::BaseAddress: {
            // "2A0h": the first three characters are the hexadecimal address.
            const std::string t = CharCount(entries.portOrAddress) == 4
                                      ? "$" + FirstChars(entries.portOrAddress, 3)
                                      : std::string("$300");
            // "2A0h" arrives as "$2A0" and gives 672. An entry of any other length arrives as
            // "$300", which is 768, the same value that unreadable digits fall back to.
            const auto base = static_cast<uint16_t>(ParseIntegerOr(t, 768));
            entries.portOrAddress = FormatBaseAddress(base);
            data.BaseAddress = base;
            break;
        }
        case KindParameter::None:
            break;
        case KindParameter::IpAddress: {
            if (entries.portOrAddress.empty()) {
                return Result::Refusal(Tr("Neplatná IP adresa"));
            }
            data.IpAddress = entries.portOrAddress;
            const auto port = ParseInteger(entries.udpPort);
            if (!InUnsigned16(port)) {
                return Result::Refusal(Tr("Neplatný UDP port"));
            }
            data.UdpPort = *port;
            const auto timeout = ParseInteger(entries.udpTimeout);
            if (!InUnsigned16(timeout)) {
                return Result::Refusal(Tr("Neplatný UDP timeout"));
            }
            data.UdpTimeout = *timeout;
            break;
        }
        case KindParameter::Euart:
            data.EuartIndex = static_cast<uint16_t>(entries.euart);
            break;
    }
    // This must come before word 0 is replaced below, because SetInitParams clears the whole block
    // and fills word 0 from the narrower ComPort.
    if (Result r = SetInitParams(data); !r.Ok()) return r;
    // The block keeps what the entry gave beyond 255, as the library reads it.
    if (info->parameter == KindParameter::ComPort) data.InitParams[0] = comWord;
    return Result::Success();
}

// Connects with what the dialog holds. The old link is closed before anything is checked, so
// refused entries also end with no link open.
Result ConnectModule(ModuleSession& session, TData& data, ConnectionEntries& entries,
                     StatusSink& sink, uint32_t waitMs) {
    if (HasLink(data)) CloseLink(session, data);

    sink.Status(Tr(kConnectingText));
    // The address is cut to one byte, so 257 becomes 1; the entry is rewritten to show the address
    // really used.
    const auto address = static_cast<uint8_t>(ParseIntegerOr(entries.moduleAddress, 0));
    entries.moduleAddress = std::to_string(address);
    if (Result r = TakeInterfaceEntries(data, entries); !r.Ok()) {
        sink.Status(r.text);
        return r;
    }
    return OpenAndIdentify(session, data,
                           ConnectRequest{address, static_cast<uint8_t>(entries.speed),
                                          entries.parity, entries.device},
                           sink, waitMs);
}

// Connects again from the values stored in data, without a dialog. The request carries no device,
// so the one ChosenDevice gives is used and PortDevices stays untouched.
Result ConnectModule(ModuleSession& session, TData& data, StatusSink& sink, uint32_t waitMs) {
    if (HasLink(data)) CloseLink(session, data);

    sink.Status(Tr(kConnectingText));
    if (Result r = SetInitParams(data); !r.Ok()) {
        sink.Status(r.text);
        return r;
    }
    return OpenAndIdentify(
        session, data,
        ConnectRequest{data.ModuleAddress, BaudToSpeedCode(data.BaudRate), data.Parity, {}}, sink,
        waitMs);
}

// Opens, configures and identifies in that order, each step needing the one before. A failure
// after the opening closes the link again. Ident, address, speed and parity are stored only after
// the module has answered, so a failed attempt keeps the earlier ones.
Result OpenAndIdentify(ModuleSession& session, TData& data, const ConnectRequest& request,
                       StatusSink& sink, uint32_t waitMs) {
    // Every outcome ends with its text in the sink, and the same text in the result.
    auto fail = [&sink](int code, const std::string& text) {
        sink.Status(text);
        return Result::Failure(code, text);
    };
    const uint8_t address = request.address;
    const uint8_t speed = request.speedCode;

    // The device chosen for this interface is opened now and remembered with it only once
    // the module has answered through it: a device that failed is not offered again.
    const std::string key = PortDeviceKey(data);
    // A choice counts only when this interface has a key to remember it under and the caller
    // passed a device, even an empty one, which means the default rule.
    const bool choice = !key.empty() && request.device.has_value();
    const uint8_t it = data.InterfaceType;
    const LinkTarget target{it, data.InitParams, IsUdp(it) ? data.IpAddress : std::string(),
                            choice ? *request.device : ChosenDevice(data), StatedLatency(data)};
    int r = session.OpenLink(target, address);
    if (r != 0) {
        session.WriteLinkState(data);
        return fail(r, Tr(kInitFailedPrefix) + session.ResultText(r));
    }
    session.WriteLinkState(data);

    r = session.ConfigureLink(LinkSettings{SpeedCodeToBaud(speed),
                                           waitMs != 0 ? waitMs : SpeedCodeToWaitTime(speed),
                                           ParityToDriverCode(request.parity)});
    if (r != 0) {
        // The text is fetched before the link is closed, so that closing cannot affect which error
        // is reported.
        const std::string text = Tr(kInitFailedPrefix) + session.ResultText(r);
        CloseLink(session, data);
        return fail(r, text);
    }

    std::string ident;
    r = ReadModuleIdent(session, address, ident);
    if (r != 0) {
        const std::string text = session.ResultText(r);
        CloseLink(session, data);
        return fail(r, text);
    }

    // A choice of the default rule only clears a remembered one, so a user who never chose
    // keeps a settings file without it.
    if (choice && (!request.device->empty() || data.PortDevices.count(key)))
        data.PortDevices[key] = *request.device;
    data.ModuleIdent = ident;
    sink.Status(Tr(kConnectedPrefix) + ident);
    data.ModuleAddress = address;
    // Stores the rate the code stands for, which is the one the link was configured with.
    data.BaudRate = SpeedCodeToBaud(speed);
    // A parity position of -1 is stored as 255, which EntriesFor turns back into -1.
    data.Parity = static_cast<uint8_t>(request.parity);
    data.StatusText = Tr("V pořádku");
    session.WriteLinkState(data);
    return Result::Success();
}

namespace {

// COM port 0 gets a text of its own, saying that the default rule leads to no device there.
std::string DefaultRuleText(const TData& data) {
    const InterfaceKindInfo* k = KindInfo(data.InterfaceType);
    if (k && k->parameter == KindParameter::ComPort && data.ComPort == 0)
        return Tr("výchozí: žádné (port 0 neexistuje)");
    return KindText(data, &InterfaceKindInfo::defaultRule);
}

}  // namespace

// Builds the device list with the default rule at index 0 and its empty path. A kind without a
// device variable gets a choice that is not offered.
DeviceChoice DeviceChoiceFor(const TData& data, const std::vector<SerialDevice>& present) {
    DeviceChoice choice;
    const std::string variable = DeviceVariable(data);
    if (variable.empty()) return choice;
    choice.offered = true;
    // A variable that is set but empty does not lock the choice.
    if (const char* value = std::getenv(variable.c_str()); value && *value)
        choice.lockedBy = variable + "=" + value;
    choice.items.push_back({DefaultRuleText(data), ""});
    const std::string chosen = ChosenDevice(data);
    // The list size before the push is the index the device is about to get, so the first one
    // present has index 1.
    for (const SerialDevice& d : present) {
        // Remembered by its kernel name, the device is still the one listed.
        if (d.path == chosen || (!chosen.empty() && d.node == chosen))
            choice.selected = static_cast<int>(choice.items.size());
        choice.items.push_back({d.description + " – " + d.path, d.path});
    }
    // Index 0 doubles as "not found", since the loop can only select 1 or higher. The remembered
    // device is then appended and selected, so it stays visible while unplugged.
    if (!chosen.empty() && choice.selected == 0) {
        choice.selected = static_cast<int>(choice.items.size());
        // A path typed by hand (a pseudo-terminal, a link of one's own) is not in the list but
        // may well be there: only a path that is gone is called so.
        // A device server on the network is not looked for here: the connection tells.
        velta::platform::FileInfo info;
        // A name that is not a terminal counts as there without any look at the file system; a
        // terminal path must exist and be a character device.
        const bool there = velta::line::KindOfName(chosen) != velta::line::LineKind::Terminal ||
                           (velta::platform::PathInfo(chosen, info) == 0 &&
                            info.kind == velta::platform::FileKind::CharDevice);
        choice.items.push_back({there ? chosen : TrF("{1} (nyní nepřipojeno)", chosen), chosen});
    }
    return choice;
}
