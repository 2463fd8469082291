#include "cli/Connection.h"

#include <stdlib.h>

#include <algorithm>

#include "base/Settings.h"
#include "cli/Output.h"
#include "connection/Pripojeni.h"
#include "platform/Environment.h"

namespace {

// "300h", "0x300", "$300" are hexadecimal; plain digits decimal.
std::optional<uint16_t> BaseAddressOf(std::string text) {
    std::optional<int32_t> v;
    if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) {
        text.pop_back();
        v = ParseInteger("$" + text);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        v = ParseInteger("$" + text.substr(2));
    } else if (!text.empty() && text[0] == '$') {
        v = ParseInteger(text);
    } else if (!text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        v = ParseInteger(text);
    }
    // The connection procedure reads the address as at most three hexadecimal digits.
    if (!v || *v < 0 || *v > 0xFFF) return std::nullopt;
    return static_cast<uint16_t>(*v);
}

class RecordSink : public StatusSink {
public:
    void Status(const std::string& text) override { last = text; }
    std::string last;
};

}  // namespace

void AddConnectionOptions(CLI::App& app, ConnectionOptions& o) {
    const char* link = "Připojení (výchozí hodnoty jako počáteční nastavení programu)";
    auto opt = [&](const char* name, std::optional<std::string>& target, const char* text,
                   const char* help) {
        return app
            .add_option_function<std::string>(
                name, [&target](const std::string& v) { target = v; }, help)
            ->option_text(text)
            ->group(link);
    };
    opt("--kind", o.kind, "com|modbus|rb310|rb320|rb330|rb340|rb350",
        "rozhraní (výchozí com: COM port, ORBIS-2)");
    opt("--port", o.port, "N", "číslo COM portu pro com a modbus (výchozí 1)");
    opt("--device", o.device, "PATH",
        "sériové zařízení pro toto spuštění; má přednost před zvoleným zařízením i před "
        "proměnnou VELTA_COMn a dalšími");
    opt("--ip", o.ip, "ADDR", "IP adresa převodníku rb340 (výchozí 192.168.0.99)");
    opt("--udp-port", o.udpPort, "P", "UDP port převodníku rb340 (výchozí 5000)");
    opt("--base", o.base, "ADDR", "bázová adresa karty rb310, např. 300h (výchozí 300h)");
    opt("--euart", o.euart, "N", "řadič EUART 1 až 4 karty rb350 (výchozí 1)");
    opt("--address", o.address, "A",
        "adresa modulu 0 až 255 (výchozí 1); u ident, config, status, diff, backup a restore i "
        "seznam a rozsahy, např. 11-16,20: příkaz proběhne pro každý modul");
    opt("--speed", o.speed, "BAUD", "rychlost v Bd, 600 až 115200 (výchozí 9600)");
    opt("--parity", o.parity, "none|even|odd", "parita pro modbus (výchozí even)");
    opt("--timeout", o.timeout, "MS",
        "čekání na odpověď modulu v ms, 10 až 60000 (výchozí 500, pod 1200 Bd 1000; rb340 "
        "2000)");
    opt("--latency", o.latency, "MS",
        "o kolik později převodník předává přijaté bajty, v ms, 0 až 1000, je-li známo "
        "(výchozí: podle systému, jinak se naučí z odpovědí)");
    opt("--retries", o.retries, "N",
        "kolikrát znovu poslat dotaz, jehož odpověď se ztratila nebo přišla poškozená, 0 až 10 "
        "(výchozí 0); odmítnutí modulem se neopakuje");
    app.add_option_function<std::string>(
           "--settings",
           [&o](const std::string& v) {
               o.settings = true;
               o.settingsFile = v;
           },
           "připojení ze souboru W_velta.ini, jak jej uložil program (bez FILE soubor "
           "programu); volby výše jej přepíší")
        ->expected(0, 1)
        ->option_text("[FILE]")
        ->group(link);
}

std::string LinkText(const TData& d) {
    std::string text = KindText(d, &InterfaceKindInfo::linkText);
    if (text.empty()) text = "?";
    const std::string device = ChosenDevice(d);
    if (!device.empty()) text += ", zařízení " + device;
    return text;
}

std::optional<std::vector<uint8_t>> AddressList(const std::string& text) {
    std::vector<uint8_t> list;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = text.find(',', at);
        const std::string part =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const size_t dash = part.find('-');
        const auto from = Number(part.substr(0, dash), 0, 255);
        const auto to = dash == std::string::npos ? from : Number(part.substr(dash + 1), 0, 255);
        if (!from || !to || *to < *from) return std::nullopt;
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

int ConnectionData(const ConnectionOptions& o, TData& data, std::string& error,
                   std::vector<uint8_t>* addresses) {
    SetDataDefaults(data);
    if (o.settings) {
        const std::string path = o.settingsFile.empty() ? SettingsLoadPath() : o.settingsFile;
        if (!LoadSettings(data, path)) {
            error = "soubor nastavení " + path +
                    " nelze číst nebo neobsahuje nastavení připojení (klíč Rozhraní v oddílu "
                    "Připojení)";
            return kExitUsage;
        }
    }
    auto bad = [&error](const std::string& text) {
        error = text;
        return kExitUsage;
    };
    if (o.kind) {
        const auto kind = KindOfCliWord(*o.kind);
        if (!kind) return bad("neznámé rozhraní --kind " + *o.kind + " (" + CliWordList() + ")");
        data.InterfaceType = static_cast<uint8_t>(*kind);
    }
    const InterfaceKindInfo* kind = KindInfo(data.InterfaceType);
    if (kind == nullptr) return bad("soubor nastavení nenese známé rozhraní");
    // Each interface option belongs to the kinds whose row has what it sets.
    auto onlyFor = [&](const std::optional<std::string>& given, const char* option, bool belongs,
                       const char* names) {
        if (!given || belongs) return true;
        error = std::string("volba ") + option + " patří k rozhraní " + names + " (zvoleno " +
                kind->cliWord + ")";
        return false;
    };
    const KindParameter parameter = kind->parameter;
    if (!onlyFor(o.port, "--port", parameter == KindParameter::ComPort, "com a modbus") ||
        !onlyFor(o.parity, "--parity", kind->protocol == Protocol::ModbusRtu, "modbus") ||
        !onlyFor(o.ip, "--ip", parameter == KindParameter::IpAddress, "rb340") ||
        !onlyFor(o.udpPort, "--udp-port", parameter == KindParameter::IpAddress, "rb340") ||
        !onlyFor(o.base, "--base", parameter == KindParameter::BaseAddress, "rb310") ||
        !onlyFor(o.euart, "--euart", parameter == KindParameter::Euart, "rb350") ||
        !onlyFor(o.device, "--device", kind->transport == KindTransport::Serial,
                 "sériovým (ne rb340)") ||
        !onlyFor(o.latency, "--latency", kind->transport == KindTransport::Serial,
                 "sériovým (ne rb340)"))
        return kExitUsage;

    if (o.port) {
        const auto n = Number(*o.port, 1, 255);
        if (!n) return bad("číslo portu --port " + *o.port + " musí být 1 až 255");
        data.ComPort = static_cast<uint8_t>(*n);
    }
    if (o.parity) {
        const ParityInfo* parity = ParityWithWord(*o.parity);
        if (parity == nullptr)
            return bad("parita --parity " + *o.parity + " musí být none, even nebo odd");
        data.Parity = parity->position;
    }
    if (o.ip) {
        if (o.ip->empty()) return bad("prázdná IP adresa --ip");
        data.IpAddress = *o.ip;
    }
    if (o.udpPort) {
        const auto n = Number(*o.udpPort, 0, 65535);
        if (!n) return bad("UDP port --udp-port " + *o.udpPort + " musí být 0 až 65535");
        data.UdpPort = static_cast<int32_t>(*n);
    }
    if (o.base) {
        const auto b = BaseAddressOf(*o.base);
        if (!b) return bad("bázová adresa --base " + *o.base + " musí být 0h až FFFh (např. 300h)");
        data.BaseAddress = *b;
    }
    if (o.euart) {
        const auto n = Number(*o.euart, 1, 4);
        if (!n) return bad("řadič --euart " + *o.euart + " musí být 1 až 4");
        data.EuartIndex = static_cast<int32_t>(*n - 1);
    }
    if (o.address) {
        const auto list = AddressList(*o.address);
        if (!list)
            return bad("adresa modulu --address " + *o.address +
                       " musí být 0 až 255, nebo jejich seznam a rozsahy (např. 11-16,20)");
        data.ModuleAddress = list->front();
        if (addresses) *addresses = *list;
    } else if (addresses) {
        *addresses = {data.ModuleAddress};
    }
    if (o.latency) {
        const auto ms = Number(*o.latency, 0, kMaxStatedLatencyMs);
        if (!ms) return bad("zpoždění --latency " + *o.latency + " musí být 0 až 1000 ms");
        data.PortLatencies[PortDeviceKey(data)] = static_cast<uint32_t>(*ms);
    }
    if (o.retries && !Number(*o.retries, 0, 10))
        return bad("opakování --retries " + *o.retries + " musí být 0 až 10");
    if (o.timeout) {
        if (!Number(*o.timeout, 10, 60000))
            return bad("čekání --timeout " + *o.timeout + " musí být 10 až 60000 ms");
        // The LAN converter's wait is its UDP time-out, given when the link opens.
        data.UdpTimeout = static_cast<int32_t>(WaitTimeMs(o));
    }
    if (o.speed) {
        const auto code = SpeedCodeOf(*o.speed);
        if (!code)
            return bad(
                "rychlost --speed " + *o.speed +
                " není rychlost modulu (600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)");
        data.BaudRate = kSpeedCodeBaud[*code];
    }
    if (o.device) {
        if (o.device->empty()) return bad("prázdné zařízení --device");
        // For this run the given device wins over the remembered one and over the variable,
        // which the libraries would otherwise take first.
        data.PortDevices[PortDeviceKey(data)] = *o.device;
        const std::string variable = DeviceVariable(data);
        if (!variable.empty()) velta::platform::UnsetVariable(variable);
    }
    if (parameter == KindParameter::IpAddress && data.IpAddress.empty())
        return bad("chybí IP adresa převodníku (--ip)");
    return kExitOk;
}

Connection::~Connection() {
    if (HasLink(data_)) {
        session_.CloseLink();
        session_.WriteLinkState(data_);
    }
}

Result Connection::Open() {
    RecordSink sink;
    // --timeout bounds the connecting exchange too, not only those after it.
    const InterfaceKindInfo* kind = KindInfo(data_.InterfaceType);
    const bool serial = kind != nullptr && kind->transport == KindTransport::Serial;
    return ConnectModule(session_, data_, sink, serial ? waitMs_ : 0);
}
