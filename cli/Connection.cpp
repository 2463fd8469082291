/*
 * Turns the typed connection options into the TData record that a run works from, then opens and
 * closes the link with that record. ConnectionData layers defaults, a settings file and single
 * options, each overwriting the one before, and stops at the first bad value with its text in
 * error. The parser merely stores strings, so ranges are checked in ConnectionData. WaitTimeMs and
 * Retries turn an unreadable number into 0 without a word, so ConnectionData has to accept the
 * options before their results mean anything. A Connection holds references to the session and the
 * record, so both must outlive it.
 */
#include "cli/Connection.h"

#include <algorithm>

#include "base/Settings.h"
#include "base/Text.h"
#include "cli/Output.h"
#include "connection/Pripojeni.h"
#include "platform/Environment.h"

namespace {

// "300h", "0x300", "$300" are hexadecimal; plain digits decimal.
std::optional<uint16_t> BaseAddressOf(std::string text) {
    // Hexadecimal notations are rewritten to the "$" form before parsing: "300h" becomes "$300",
    // which is 768. Text that fits no branch, such as "3A0" without a mark, leaves v empty and is
    // refused below.
    std::optional<int32_t> v;
    if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) {
        // text is a copy, so the caller can still quote the option as typed in its error.
        text.pop_back();
        v = ParseInteger("$" + text);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // The length test above keeps a bare "0x" out of this branch; it then fails the digit test
        // too and is refused.
        v = ParseInteger("$" + text.substr(2));
    } else if (!text.empty() && text[0] == '$') {
        v = ParseInteger(text);
    } else if (!text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Digits without a mark are decimal, so "300" is 12Ch and not 300h.
        v = ParseInteger(text);
    }
    // The connection procedure reads the address as at most three hexadecimal digits.
    if (!v || *v < 0 || *v > 0xFFF) return std::nullopt;
    return static_cast<uint16_t>(*v);
}

// Connection::Open hands this to ConnectModule, so status texts stay in memory, the newest
// replacing the one before, and do not mix with the command's output.
class RecordSink : public StatusSink {
public:
    void Status(const std::string& text) override { last = text; }
    std::string last;
};

}  // namespace

// Each value is kept as an optional string, so an option left out differs from one typed with its
// default value; ConnectionData needs this to let a settings file's value stand. The callbacks
// refer to o and run during parsing, so o must live until app has parsed.
void AddConnectionOptions(CLI::App& app, ConnectionOptions& o) {
    const char* link = Tr("Připojení (výchozí hodnoty jako počáteční nastavení programu)");
    auto opt = [&](const char* name, std::optional<std::string>& target, const char* text,
                   const char* help) {
        // target refers to a field of o, so the captured reference stays valid after this helper
        // returns.
        return app
            .add_option_function<std::string>(
                name, [&target](const std::string& v) { target = v; }, help)
            ->option_text(text)
            ->group(link);
    };
    opt("--kind", o.kind, "com|modbus|rb310|rb320|rb330|rb340|rb350",
        Tr("rozhraní (výchozí com: COM port, ORBIS-2)"));
    opt("--port", o.port, "N", Tr("číslo COM portu pro com a modbus (výchozí 1)"));
    opt("--device", o.device, "PATH",
        Tr("sériové zařízení pro toto spuštění; má přednost před zvoleným zařízením i před "
           "proměnnou VELTA_COMn a dalšími"));
    opt("--ip", o.ip, "ADDR", Tr("IP adresa převodníku rb340 (výchozí 192.168.0.99)"));
    opt("--udp-port", o.udpPort, "P", Tr("UDP port převodníku rb340 (výchozí 5000)"));
    opt("--base", o.base, "ADDR", Tr("bázová adresa karty rb310, např. 300h (výchozí 300h)"));
    opt("--euart", o.euart, "N", Tr("řadič EUART 1 až 4 karty rb350 (výchozí 1)"));
    opt("--address", o.address, "A",
        Tr("adresa modulu 0 až 255 (výchozí 1); u ident, config, status, diff, backup a restore i "
           "seznam a rozsahy, např. 11-16,20: příkaz proběhne pro každý modul"));
    opt("--speed", o.speed, "BAUD", Tr("rychlost v Bd, 600 až 115200 (výchozí 9600)"));
    opt("--parity", o.parity, "none|even|odd", Tr("parita pro modbus (výchozí even)"));
    opt("--timeout", o.timeout, "MS",
        Tr("čekání na odpověď modulu v ms, 10 až 60000 (výchozí 500, pod 1200 Bd 1000; rb340 "
           "2000)"));
    opt("--latency", o.latency, "MS",
        Tr("o kolik později převodník předává přijaté bajty, v ms, 0 až 1000, je-li známo "
           "(výchozí: podle systému, jinak se naučí z odpovědí)"));
    opt("--retries", o.retries, "N",
        Tr("kolikrát znovu poslat dotaz, jehož odpověď se ztratila nebo přišla poškozená, 0 až 10 "
           "(výchozí 0); odmítnutí modulem se neopakuje"));
    app.add_option_function<std::string>(
           "--settings",
           [&o](const std::string& v) {
               // A flag and a name are both needed: --settings without FILE still has to be told
               // from no --settings at all.
               o.settings = true;
               o.settingsFile = v;
           },
           Tr("připojení ze souboru W_velta.ini, jak jej uložil program (bez FILE soubor "
              "programu); volby výše jej přepíší"))
        ->expected(0, 1)
        ->option_text("[FILE]")
        ->group(link);
}

// Cuts the text at commas and treats a part without a dash as a range of one. "11-13,12,20" gives
// 11, 12, 13, 20: the second 12 is already in the list and is skipped.
std::optional<std::vector<uint8_t>> AddressList(const std::string& text) {
    std::vector<uint8_t> list;
    size_t at = 0;
    // With <= a trailing comma is not dropped: "11," sets at to 3, the text's length, and the
    // empty part after the comma still goes to Number.
    while (at <= text.size()) {
        const size_t comma = text.find(',', at);
        const std::string part =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // Without a dash, substr(0, npos) is the whole part, and to takes over from.
        const size_t dash = part.find('-');
        const auto from = Number(part.substr(0, dash), 0, 255);
        const auto to = dash == std::string::npos ? from : Number(part.substr(dash + 1), 0, 255);
        // A backward range such as 16-11 refuses the whole text; it is neither swapped nor
        // skipped.
        if (!from || !to || *to < *from) return std::nullopt;
        // The counter is wider than an address, so a range up to 255 ends; a uint8_t would wrap to
        // 0 and go on.
        for (int64_t a = *from; a <= *to; ++a)
            if (std::find(list.begin(), list.end(), a) == list.end())
                list.push_back(static_cast<uint8_t>(a));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (list.empty()) return std::nullopt;
    return list;
}

uint32_t WaitTimeMs(const ConnectionOptions& o) {
    if (!o.timeout) return 0;
    const auto ms = Number(*o.timeout, 10, 60000);
    return ms ? static_cast<uint32_t>(*ms) : 0;
}

int Retries(const ConnectionOptions& o) {
    if (!o.retries) return 0;
    const auto n = Number(*o.retries, 0, 10);
    return n ? static_cast<int>(*n) : 0;
}

// The order of the steps matters. The kind is settled first, because the other options are judged
// by it, and --latency and --device come after kind and port, because their key is made from the
// record as filled so far. After an error data may be partly filled and is not fit for connecting.
int ConnectionData(const ConnectionOptions& o, TData& data, std::string& error,
                   std::vector<uint8_t>* addresses) {
    SetDataDefaults(data);
    if (o.settings) {
        const std::string path = o.settingsFile.empty() ? SettingsLoadPath() : o.settingsFile;
        if (!LoadSettings(data, path)) {
            error =
                TrF("soubor nastavení {1} nelze číst nebo neobsahuje nastavení připojení (klíč "
                    "Rozhraní v oddílu Připojení)",
                    path);
            return kExitUsage;
        }
    }
    auto bad = [&error](const std::string& text) {
        error = text;
        return kExitUsage;
    };
    if (o.kind) {
        const auto kind = KindOfCliWord(*o.kind);
        if (!kind) return bad(TrF("neznámé rozhraní --kind {1} ({2})", *o.kind, CliWordList()));
        data.InterfaceType = static_cast<uint8_t>(*kind);
    }
    // This also covers a kind that came from the settings file, which the check of --kind does not
    // see; kind is dereferenced from here on.
    const InterfaceKindInfo* kind = KindInfo(data.InterfaceType);
    if (kind == nullptr) return bad(Tr("soubor nastavení nenese známé rozhraní"));
    // Each interface option belongs to the kinds whose row has what it sets.
    auto onlyFor = [&](const std::optional<std::string>& given, const char* option, bool belongs,
                       const char* names) {
        // An option that was not typed passes for every kind. A typed one that does not belong,
        // such as --ip with --kind com, is an error instead of being ignored.
        if (!given || belongs) return true;
        error = TrF("volba {1} patří k rozhraní {2} (zvoleno {3})", option, names, kind->cliWord);
        return false;
    };
    const KindParameter parameter = kind->parameter;
    // The chain stops at the first option that does not belong, so error names that one.
    if (!onlyFor(o.port, "--port", parameter == KindParameter::ComPort, Tr("com a modbus")) ||
        !onlyFor(o.parity, "--parity", kind->protocol == Protocol::ModbusRtu, "modbus") ||
        !onlyFor(o.ip, "--ip", parameter == KindParameter::IpAddress, "rb340") ||
        !onlyFor(o.udpPort, "--udp-port", parameter == KindParameter::IpAddress, "rb340") ||
        !onlyFor(o.base, "--base", parameter == KindParameter::BaseAddress, "rb310") ||
        !onlyFor(o.euart, "--euart", parameter == KindParameter::Euart, "rb350") ||
        !onlyFor(o.device, "--device", kind->transport == KindTransport::Serial,
                 Tr("sériovým (ne rb340)")) ||
        !onlyFor(o.latency, "--latency", kind->transport == KindTransport::Serial,
                 Tr("sériovým (ne rb340)")))
        return kExitUsage;

    if (o.port) {
        const auto n = Number(*o.port, 1, 255);
        if (!n) return bad(TrF("číslo portu --port {1} musí být 1 až 255", *o.port));
        data.ComPort = static_cast<uint8_t>(*n);
    }
    if (o.parity) {
        const ParityInfo* parity = ParityWithWord(*o.parity);
        if (parity == nullptr)
            return bad(TrF("parita --parity {1} musí být none, even nebo odd", *o.parity));
        data.Parity = parity->position;
    }
    if (o.ip) {
        if (o.ip->empty()) return bad(Tr("prázdná IP adresa --ip"));
        data.IpAddress = *o.ip;
    }
    if (o.udpPort) {
        const auto n = Number(*o.udpPort, 0, 65535);
        if (!n) return bad(TrF("UDP port --udp-port {1} musí být 0 až 65535", *o.udpPort));
        data.UdpPort = static_cast<int32_t>(*n);
    }
    if (o.base) {
        const auto b = BaseAddressOf(*o.base);
        if (!b)
            return bad(TrF("bázová adresa --base {1} musí být 0h až FFFh (např. 300h)", *o.base));
        data.BaseAddress = *b;
    }
    if (o.euart) {
        const auto n = Number(*o.euart, 1, 4);
        if (!n) return bad(TrF("řadič --euart {1} musí být 1 až 4", *o.euart));
        // Typed 1 to 4, stored 0 to 3.
        data.EuartIndex = static_cast<int32_t>(*n - 1);
    }
    if (o.address) {
        const auto list = AddressList(*o.address);
        if (!list)
            return bad(
                TrF("adresa modulu --address {1} musí být 0 až 255, nebo jejich seznam a rozsahy "
                    "(např. 11-16,20)",
                    *o.address));
        // AddressList gives nothing rather than an empty list, so front exists. Without --address
        // the caller still gets one entry, the record's own address, and RunCommand's loop runs
        // once.
        data.ModuleAddress = list->front();
        if (addresses) *addresses = *list;
    } else if (addresses) {
        *addresses = {data.ModuleAddress};
    }
    if (o.latency) {
        const auto ms = Number(*o.latency, 0, kMaxStatedLatencyMs);
        if (!ms) return bad(TrF("zpoždění --latency {1} musí být 0 až 1000 ms", *o.latency));
        data.PortLatencies[PortDeviceKey(data)] = static_cast<uint32_t>(*ms);
    }
    // Checked here, but not stored in the record: RunCommand reads the number through Retries.
    if (o.retries && !Number(*o.retries, 0, 10))
        return bad(TrF("opakování --retries {1} musí být 0 až 10", *o.retries));
    if (o.timeout) {
        // This must precede WaitTimeMs, which would turn a bad value into 0. Serial kinds get the
        // wait through Connection instead.
        if (!Number(*o.timeout, 10, 60000))
            return bad(TrF("čekání --timeout {1} musí být 10 až 60000 ms", *o.timeout));
        // The LAN converter's wait is its UDP time-out, given when the link opens.
        data.UdpTimeout = static_cast<int32_t>(WaitTimeMs(o));
    }
    if (o.speed) {
        const auto code = SpeedCodeOf(*o.speed);
        if (!code)
            return bad(
                TrF("rychlost --speed {1} není rychlost modulu (600, 1200, 2400, 4800, 9600, "
                    "19200, 38400, 57600, 115200)",
                    *o.speed));
        // The record holds the rate itself; the speed code serves as the index into the table.
        data.BaudRate = kSpeedCodeBaud[*code];
    }
    if (o.device) {
        if (o.device->empty()) return bad(Tr("prázdné zařízení --device"));
        // For this run the given device wins over the remembered one and over the variable,
        // which the libraries would otherwise take first.
        data.PortDevices[PortDeviceKey(data)] = *o.device;
        // Listen::Run looks at this variable before the chosen device, so it has to go for
        // --device to win there too.
        const std::string variable = DeviceVariable(data);
        if (!variable.empty()) velta::platform::UnsetVariable(variable);
    }
    // An empty --ip was refused above; this catches an empty address left by the defaults or the
    // settings file.
    if (parameter == KindParameter::IpAddress && data.IpAddress.empty())
        return bad(Tr("chybí IP adresa převodníku (--ip)"));
    return kExitOk;
}

Connection::~Connection() {
    // Runs on every way out of the scope, also after a failed Open, when HasLink tells whether
    // there is anything to close. In RunCommand this closes one module's link before the next
    // address opens its own. The state is written after closing, so that the record does not keep
    // that of the open link.
    if (HasLink(data_)) {
        session_.CloseLink();
        session_.WriteLinkState(data_);
    }
}

Result Connection::Open() {
    RecordSink sink;
    // --timeout bounds the connecting exchange too, not only those after it.
    const InterfaceKindInfo* kind = KindInfo(data_.InterfaceType);
    // The wait goes along for serial kinds alone; the LAN converter has it in UdpTimeout already,
    // so it gets 0 here, as an unknown kind does.
    const bool serial = kind != nullptr && kind->transport == KindTransport::Serial;
    return ConnectModule(session_, data_, sink, serial ? waitMs_ : 0);
}
