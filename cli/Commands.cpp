#include "cli/Commands.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/Dekl.h"
#include "base/Settings.h"
#include "cli/TerminalText.h"
#include "config/ConfigMemory.h"
#include "config/Profile.h"
#include "connection/BusScan.h"
#include "connection/Pripojeni.h"
#include "link/ConfigMap.h"
#include "link/ModuleSession.h"
#include "link/RBxxx.h"
#include "live/OkamAOUT.h"
#include "live/StatReg.h"
#include "live/Traffic.h"

using Json = nlohmann::ordered_json;

namespace {

// --- stopping on Ctrl+C between two exchanges ------------------------------------------------

volatile sig_atomic_t gStopAsked = 0;

void AskStop(int) { gStopAsked = 1; }

void CatchStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = AskStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool StopAsked() { return gStopAsked != 0; }

// --- output ------------------------------------------------------------------------------------

std::string JsonText(const Json& doc, bool pretty) {
    return doc.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

class Output {
public:
    explicit Output(bool json) : json_(json) {}
    bool Json() const { return json_; }

    void Line(const std::string& text) const {
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    void Document(const ::Json& doc, bool pretty = true) const { Line(JsonText(doc, pretty)); }
    void Warn(const std::string& text) const {
        std::fprintf(stderr, "velta: varování: %s\n", text.c_str());
    }
    // The failure on standard error; with --json also the document with the error in it.
    int Fail(int code, const std::string& message, ::Json doc = ::Json::object()) const {
        std::fprintf(stderr, "velta: %s\n", message.c_str());
        if (json_) {
            doc["error"] = message;
            doc["exit_code"] = code;
            Document(doc);
        }
        return code;
    }

private:
    bool json_;
};

// Progress of long work on a terminal: one line on standard error, rewritten in place.
class Progress {
public:
    explicit Progress(bool on) : on_(on) {}
    ~Progress() { End(); }
    std::function<void(int, int)> For(const std::string& what) {
        if (!on_) return {};
        return [this, what](int done, int total) {
            std::fprintf(stderr, "\r%s: %d z %d (%d %%)", what.c_str(), done, total,
                         total > 0 ? done * 100 / total : 100);
            std::fflush(stderr);
            shown_ = true;
        };
    }
    // A line of its own making, e.g. the scan's speed, address and time left.
    void Show(const std::string& text) {
        if (!on_) return;
        std::fprintf(stderr, "\r\033[K%s", text.c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    void End() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

private:
    bool on_;
    bool shown_ = false;
};

// "1 bajt", "3 bajty", "7 bajtů".
std::string Bytes(size_t n) {
    const char* word = n == 1 ? "bajt" : (n >= 2 && n <= 4) ? "bajty" : "bajtů";
    return std::to_string(n) + " " + word;
}

// Characters, not bytes, so that Czech texts line up.
size_t Width(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string Pad(const std::string& s, size_t width) {
    const size_t w = Width(s);
    return w >= width ? s + " " : s + std::string(width - w, ' ');
}

// Rows of columns, each column as wide as its widest cell.
std::vector<std::string> Table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], Width(row[c]) + 2);
        }
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? Pad(row[c], widths[c]) : row[c];
        lines.push_back(line);
    }
    return lines;
}

// --- the connection --------------------------------------------------------------------------

std::optional<int64_t> Number(const std::string& text, int64_t lo, int64_t hi) {
    const auto v = ParseInteger(text);
    if (!v || *v < lo || *v > hi) return std::nullopt;
    return *v;
}

std::optional<uint8_t> SpeedCodeOf(const std::string& text) {
    const auto baud = ParseInteger(text);
    if (!baud) return std::nullopt;
    for (size_t c = 0; c < kSpeedCodeBaud.size(); ++c)
        if (static_cast<int64_t>(kSpeedCodeBaud[c]) == *baud) return static_cast<uint8_t>(c);
    return std::nullopt;
}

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

std::string LinkText(const TData& d) {
    std::string text = KindText(d, &InterfaceKindInfo::linkText);
    if (text.empty()) text = "?";
    const std::string device = ChosenDevice(d);
    if (!device.empty()) text += ", zařízení " + device;
    return text;
}

// Fills data from the settings file (with --settings) and the options. Gives 0 or the usage
// error with its text.
int ConnectionData(const CliOptions& o, TData& data, std::string& error) {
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
        const auto n = Number(*o.address, 0, 255);
        if (!n) return bad("adresa modulu --address " + *o.address + " musí být 0 až 255");
        data.ModuleAddress = static_cast<uint8_t>(*n);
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
        if (!variable.empty()) unsetenv(variable.c_str());
    }
    if (parameter == KindParameter::IpAddress && data.IpAddress.empty())
        return bad("chybí IP adresa převodníku (--ip)");
    return kExitOk;
}

class RecordSink : public StatusSink {
public:
    void Status(const std::string& text) override { last = text; }
    std::string last;
};

// The link of one run: opened as the connection dialog opens it, closed at the end.
class Connection {
public:
    Connection(ModuleSession& session, TData& data) : session_(session), data_(data) {}
    ~Connection() {
        if (HasLink(data_)) {
            session_.CloseLink();
            session_.WriteLinkState(data_);
        }
    }
    // Gives the connection dialog's outcome.
    Result Open() {
        ConnectionEntries entries = EntriesFor(data_);
        RecordSink sink;
        return ConnectModule(session_, data_, entries, sink);
    }

private:
    ModuleSession& session_;
    TData& data_;
};

// --- what the commands show ------------------------------------------------------------------

Json IdentJson(const TData& d) {
    std::string name, firmware;
    SplitModuleIdent(d.ModuleIdent, name, firmware);
    Json j;
    j["ident"] = d.ModuleIdent;
    j["identification"] = name;
    j["firmware"] = firmware;
    j["address"] = d.ModuleAddress;
    j["speed_Bd"] = d.BaudRate;
    const InterfaceKindInfo* kind = KindInfo(d.InterfaceType);
    j["interface"] = (kind ? kind : KindInfo(itCom))->cliWord;
    j["link"] = LinkText(d);
    return j;
}

Json DifferencesJson(const std::vector<ProfileDifference>& differences) {
    Json list = Json::array();
    for (const ProfileDifference& d : differences) {
        Json j;
        j["field"] = d.field;
        j["label"] = d.label;
        j["module"] = d.moduleText;
        j["file"] = d.fileText;
        j["bytes"] = d.addresses;
        j["restored"] = d.inScope;
        list.push_back(std::move(j));
    }
    return list;
}

std::string NotWrittenNote(const ProfileDifference& d) {
    if (d.inScope) return {};
    return d.scope == ProfileScope::Calibration ? "nezapisuje se bez --with-calibration"
                                                : "nezapisuje se bez --with-address";
}

void PrintDifferences(const Output& out, const std::vector<ProfileDifference>& differences) {
    std::vector<std::vector<std::string>> rows = {{"  položka", "modul", "soubor", ""}};
    for (const ProfileDifference& d : differences)
        rows.push_back({"  " + d.label, d.moduleText, d.fileText, NotWrittenNote(d)});
    for (std::string& line : Table(rows)) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.Line(line);
    }
}

Json PlanJson(const std::vector<ByteWrite>& plan) {
    Json list = Json::array();
    for (const ByteWrite& w : plan)
        list.push_back(Json{
            {"field", w.field}, {"label", w.label}, {"address", w.address}, {"value", w.value}});
    return list;
}

// --- the commands ------------------------------------------------------------------------------

struct Context {
    const CliOptions& o;
    const Output& out;
    ModuleSession& session;
    TData& data;
    Progress& progress;
};

int Ident(Context& c) {
    if (c.out.Json()) {
        c.out.Document(IdentJson(c.data));
        return kExitOk;
    }
    for (const std::string& line : Table({{"Modul:", c.data.ModuleIdent},
                                          {"Adresa:", std::to_string(c.data.ModuleAddress)},
                                          {"Rychlost:", std::to_string(c.data.BaudRate) + " Bd"},
                                          {"Rozhraní:", LinkText(c.data)}}))
        c.out.Line(ForStdout(line));
    return kExitOk;
}

// Reads every byte a profile covers; gives 0 or the exit code of the failure it printed.
int ReadImage(Context& c, ConfigImage& image, Json& doc) {
    uint16_t failedAt = 0;
    const uint8_t r =
        ReadConfigImage(c.session, image, c.progress.For("Čtení konfigurace z modulu"), &failedAt);
    c.progress.End();
    if (r == 0) return kExitOk;
    return c.out.Fail(
        kExitFailure,
        "čtení konfigurace (bajt " + std::to_string(failedAt) + "): " + c.session.ResultText(r),
        doc);
}

int Config(Context& c) {
    ConfigImage image;
    Json none = Json::object();
    if (int r = ReadImage(c, image, none); r != kExitOk) return r;
    Profile profile;
    std::string error;
    if (!MakeProfile(image, c.data.ModuleIdent, std::chrono::system_clock::now(), profile, error))
        return c.out.Fail(kExitFailure, error);
    const Json doc = Json::parse(ProfileToJson(profile));
    if (c.out.Json()) {
        c.out.Document(doc);
        return kExitOk;
    }
    c.out.Line(ForStdout("Modul:     " + c.data.ModuleIdent));
    c.out.Line("Adresa:    " + std::to_string(doc["address"].get<int>()));
    c.out.Line("Rychlost:  " + std::to_string(doc["speed_Bd"].get<int>()) + " Bd");
    std::vector<std::vector<std::string>> rows = {{"Výstup", "Rozsah", "Formát dat",
                                                   "Počáteční hodnota", "Kalibrace: offset", "zisk",
                                                   "3. slovo", "4. slovo"}};
    for (const Json& o : doc["outputs"]) {
        const Json& cal = o["calibration"];
        rows.push_back(
            {o["output"].get<std::string>(), o["range"].get<std::string>(),
             o["format"].get<std::string>(),
             std::to_string(o["initial_value_mV"].get<int>()) + " mV",
             std::to_string(cal["offset_codes"].get<int>()), std::to_string(cal["gain"].get<int>()),
             std::to_string(cal["word3"].get<int>()), std::to_string(cal["word4"].get<int>())});
    }
    for (const std::string& line : Table(rows)) c.out.Line(line);
    return kExitOk;
}

int Address(Context& c) {
    const auto address = Number(c.o.newAddress, 0, 255);
    std::vector<ByteWrite> plan;
    std::optional<uint8_t> code;
    if (c.o.newSpeed) code = SpeedCodeOf(*c.o.newSpeed);
    if (code) plan.push_back({cfgSpeedCode, *code, "speed_Bd", ProfileFieldLabel("speed_Bd")});
    plan.push_back({cfgModuleAddress, static_cast<uint8_t>(*address), "address",
                    ProfileFieldLabel("address")});
    Json doc;
    doc["address"] = *address;
    if (code) doc["speed_Bd"] = kSpeedCodeBaud[*code];
    const RestoreOutcome outcome = WriteVerified(c.session, plan);
    doc["written"] = outcome.written;
    if (outcome.result == kReadBackMismatch) return c.out.Fail(kExitMismatch, outcome.message, doc);
    if (outcome.result != 0) return c.out.Fail(kExitFailure, outcome.message, doc);
    const std::string note =
        "Modul je převezme při příštím zapnutí; do té doby odpovídá na adrese " +
        std::to_string(c.data.ModuleAddress) + " rychlostí " + std::to_string(c.data.BaudRate) +
        " Bd.";
    if (c.out.Json()) {
        doc["note"] = note;
        c.out.Document(doc);
        return kExitOk;
    }
    c.out.Line("Adresa " + std::to_string(*address) +
               (code ? " a rychlost " + std::to_string(kSpeedCodeBaud[*code]) + " Bd zapsány"
                     : std::string(" zapsána")) +
               " a ověřeny čtením.");
    c.out.Line(note);
    return kExitOk;
}

int OutputIndex(const std::string& text) {
    std::string t = text;
    if (t.size() == 5 && (t.rfind("AOUT", 0) == 0 || t.rfind("aout", 0) == 0)) t = t.substr(4);
    const auto n = Number(t, 0, 3);
    return n ? static_cast<int>(*n) : -1;
}

int Set(Context& c) {
    const int output = OutputIndex(c.o.output);
    const std::string name = "AOUT" + std::to_string(output);
    const OkamAOUT::SetOutputResult r =
        OkamAOUT::SetOutput(c.session, c.data.ModuleAddress, output, c.o.value);
    Json doc;
    doc["output"] = output;
    doc["value"] = c.o.value;
    if (r.mode) {
        doc["mode"] = *r.mode;
        doc["mode_label"] = OutputModeLabel(*r.mode);
    }
    if (r.result != 0) {
        const std::string what = r.mode ? "zápis výstupu " : "čtení režimu výstupu ";
        return c.out.Fail(kExitFailure, what + name + ": " + c.session.ResultText(r.result), doc);
    }
    if (r.refused) {
        const std::string label = OutputModeLabel(*r.mode);
        if (label == "???")
            return c.out.Fail(kExitFailure,
                              name + " má v konfiguraci neznámý režim " + std::to_string(*r.mode) +
                                  ": hodnotu pro něj nelze zakódovat (nastavte rozsah a formát).",
                              doc);
        return c.out.Fail(kExitUsage,
                          "Chyba zadané hodnoty: " + name + " v režimu " + label + " nepřijme \"" +
                              c.o.value + "\".",
                          doc);
    }
    doc["bytes"] = *r.bytes;
    if (c.out.Json()) {
        c.out.Document(doc);
        return kExitOk;
    }
    c.out.Line(name + " nastaven na " + c.o.value + " (" + OutputModeLabel(*r.mode) + ").");
    return kExitOk;
}

Json StatusJson(const std::array<uint8_t, 4>& bytes) {
    Json j;
    j["bytes"] = bytes;
    Json bits = Json::array();
    for (int b = 0; b < 4; ++b)
        for (int n = 0; n < 8; ++n)
            if ((bytes[b] >> n) & 1)
                bits.push_back(Json{{"byte", b}, {"bit", n}, {"name", StatusBitName(b, n)}});
    j["set_bits"] = bits;
    return j;
}

std::string StatusText(const std::array<uint8_t, 4>& bytes) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X", bytes[0], bytes[1], bytes[2], bytes[3]);
    std::string names;
    for (int b = 0; b < 4; ++b)
        for (int n = 0; n < 8; ++n) {
            if (!((bytes[b] >> n) & 1)) continue;
            const std::string name = StatusBitName(b, n);
            names +=
                (names.empty() ? "" : ", ") +
                (name == "---" ? "bajt " + std::to_string(b) + " bit " + std::to_string(n) : name);
        }
    return std::string(hex) + "  " + (names.empty() ? "žádný bit nenastaven" : names);
}

class PollView : public RegisterView {
public:
    void Bits(const std::array<uint8_t, 4>& b) override { bytes = b; }
    void Status(const std::string& text) override { status = text; }
    std::array<uint8_t, 4> bytes{};
    std::string status;
};

std::string Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    char full[40];
    std::snprintf(full, sizeof full, "%s.%03d", text, static_cast<int>(ms));
    return full;
}

int Status(Context& c) {
    if (c.o.clear) {
        RecordSink sink;
        StatReg::Clear(c.session, c.data, c.data.ModuleAddress, sink);
        if (!sink.last.empty())
            return c.out.Fail(kExitFailure, "nulování stavového registru:" + sink.last);
        if (c.out.Json())
            c.out.Document(Json{{"cleared", true}});
        else
            c.out.Line("Stavový registr vynulován.");
        return kExitOk;
    }
    if (!c.o.watch) {
        PollView view;
        std::array<uint8_t, 4> bytes{};
        if (!StatReg::Poll(c.session, c.data, c.data.ModuleAddress, bytes, view))
            return c.out.Fail(kExitFailure, "čtení stavového registru:" + view.status);
        if (c.out.Json())
            c.out.Document(StatusJson(bytes));
        else
            c.out.Line("Stavový registr: " + StatusText(bytes));
        return kExitOk;
    }
    // Every 500 ms as the status window polls; a line for the first reading and for each
    // change, until Ctrl+C or SIGTERM.
    CatchStopSignals();
    std::string last;
    while (!StopAsked()) {
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        PollView view;
        std::array<uint8_t, 4> bytes{};
        const bool ok = StatReg::Poll(c.session, c.data, c.data.ModuleAddress, bytes, view);
        Json j = ok ? StatusJson(bytes) : Json{{"error", view.status.substr(1)}};
        const std::string key = JsonText(j, false);
        if (key != last) {
            last = key;
            const std::string time = Now();
            if (c.out.Json()) {
                Json line{{"time", time}};
                line.update(j);
                c.out.Document(line, false);
            } else {
                c.out.Line(time + "  " + (ok ? StatusText(bytes) : "chyba:" + view.status));
            }
        }
        while (!StopAsked() && std::chrono::steady_clock::now() < next)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return kExitOk;
}

int Backup(Context& c) {
    ConfigImage image;
    Json doc{{"file", c.o.file}};
    if (int r = ReadImage(c, image, doc); r != kExitOk) return r;
    Profile profile;
    std::string error;
    if (!MakeProfile(image, c.data.ModuleIdent, std::chrono::system_clock::now(), profile, error))
        return c.out.Fail(kExitFailure, error, doc);
    if (SaveProfile(profile, c.o.file, error) != 0) return c.out.Fail(kExitUsage, error, doc);
    if (c.out.Json()) {
        doc["profile"] = Json::parse(ProfileToJson(profile));
        c.out.Document(doc);
        return kExitOk;
    }
    c.out.Line(ForStdout("Konfigurace modulu " + c.data.ModuleIdent + " uložena do souboru " +
                         c.o.file + "."));
    return kExitOk;
}

RestoreOptions ScopeOf(const CliOptions& o) {
    return RestoreOptions{o.withAddress, o.withCalibration};
}

void WarnCloning(Context& c, const Profile& profile, Json& doc) {
    if (!c.o.withCalibration) return;
    const std::string warning = CalibrationCloneWarning(profile, c.data.ModuleIdent);
    if (warning.empty()) return;
    c.out.Warn(warning);
    doc["warning"] = warning;
}

int Diff(Context& c, const Profile& profile) {
    Json doc{{"file", c.o.file}};
    WarnCloning(c, profile, doc);
    ConfigImage image;
    if (int r = ReadImage(c, image, doc); r != kExitOk) return r;
    const auto differences = DiffProfile(image, profile.image, ScopeOf(c.o));
    const bool differ = AnyInScope(differences);
    if (c.out.Json()) {
        doc["equal"] = differences.empty();
        doc["differences"] = DifferencesJson(differences);
        c.out.Document(doc);
    } else if (differences.empty()) {
        c.out.Line("Modul se od souboru " + c.o.file + " neliší.");
    } else {
        c.out.Line("Modul se od souboru " + c.o.file + " liší:");
        PrintDifferences(c.out, differences);
    }
    return differ ? kExitMismatch : kExitOk;
}

int Restore(Context& c, const Profile& profile) {
    Json doc{{"file", c.o.file}, {"dry_run", c.o.dryRun}};
    WarnCloning(c, profile, doc);
    ConfigImage image;
    if (int r = ReadImage(c, image, doc); r != kExitOk) return r;
    const RestoreOptions scope = ScopeOf(c.o);
    const auto differences = DiffProfile(image, profile.image, scope);
    const auto plan = RestorePlan(differences, profile.image);
    doc["differences"] = DifferencesJson(differences);
    doc["plan"] = PlanJson(plan);
    if (!c.out.Json()) {
        if (differences.empty()) {
            c.out.Line("Modul se od souboru " + c.o.file + " neliší; není co zapisovat.");
        } else {
            c.out.Line("Modul se od souboru " + c.o.file + " liší:");
            PrintDifferences(c.out, differences);
        }
    }
    if (c.o.dryRun || plan.empty()) {
        doc["written"] = 0;
        if (c.out.Json()) {
            c.out.Document(doc);
        } else if (!plan.empty()) {
            c.out.Line("Zkouška nanečisto: zapsalo by se " + Bytes(plan.size()) +
                       ", nezapsáno nic.");
        } else if (!differences.empty()) {
            c.out.Line("Žádný z rozdílů se bez uvedených voleb nezapisuje.");
        }
        return kExitOk;
    }

    if (!c.out.Json()) c.out.Line("Zapisuji " + Bytes(plan.size()) + ", každý ověřím čtením.");
    CatchStopSignals();
    const RestoreOutcome outcome =
        WriteVerified(c.session, plan, c.progress.For("Zápis do modulu"), StopAsked);
    c.progress.End();
    doc["written"] = outcome.written;
    if (outcome.result == kReadBackMismatch) {
        doc["failed_field"] = outcome.failed.field;
        return c.out.Fail(kExitMismatch, outcome.message, doc);
    }
    if (outcome.result != 0) {
        doc["failed_field"] = outcome.failed.field;
        return c.out.Fail(kExitFailure, "zápis se nezdařil: " + outcome.message, doc);
    }
    if (outcome.stopped) return c.out.Fail(kExitFailure, outcome.message, doc);

    // A fresh comparison must find nothing left in scope.
    ConfigImage after;
    if (int r = ReadImage(c, after, doc); r != kExitOk) return r;
    const auto remaining = DiffProfile(after, profile.image, scope);
    doc["remaining"] = DifferencesJson(remaining);
    if (AnyInScope(remaining)) {
        std::string fields;
        for (const ProfileDifference& d : remaining)
            if (d.inScope) fields += (fields.empty() ? "" : ", ") + d.label;
        return c.out.Fail(kExitMismatch, "po zápisu se modul od souboru stále liší: " + fields,
                          doc);
    }
    const bool addressWritten = std::any_of(plan.begin(), plan.end(), [](const ByteWrite& w) {
        return w.address == cfgModuleAddress || w.address == cfgSpeedCode;
    });
    const std::string note =
        addressWritten ? "Novou adresu a rychlost modul převezme při příštím zapnutí." : "";
    if (c.out.Json()) {
        if (!note.empty()) doc["note"] = note;
        c.out.Document(doc);
        return kExitOk;
    }
    c.out.Line("Zapsáno a ověřeno: " + Bytes(outcome.written) +
               "; nové porovnání nenašlo rozdíl, který se měl zapsat.");
    if (!note.empty()) c.out.Line(note);
    return kExitOk;
}

}  // namespace

// --- the bus scan: it opens the interface itself, without a module to connect to -------------

namespace {

// "all", or speeds in Bd separated by commas; the codes, empty for all nine.
std::optional<std::vector<uint8_t>> ScanSpeedsOf(const std::string& text) {
    std::vector<uint8_t> codes;
    if (text == "all") return codes;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const auto code = SpeedCodeOf(text.substr(at, comma - at));
        if (!code) return std::nullopt;
        codes.push_back(*code);
        at = comma + 1;
    }
    return codes;
}

std::optional<std::vector<uint32_t>> ScanParitiesOf(const std::string& text) {
    std::vector<uint32_t> codes;
    if (text == "all") {
        for (const ParityInfo& p : kParities) codes.push_back(p.driverCode);
        return codes;
    }
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const ParityInfo* parity = ParityWithWord(text.substr(at, comma - at));
        if (parity == nullptr) return std::nullopt;
        codes.push_back(parity->driverCode);
        at = comma + 1;
    }
    return codes;
}

Json FoundJson(const FoundModule& m) {
    Json doc{{"address", m.address}, {"speed_Bd", m.baud}};
    if (const ParityInfo* parity = ParityWithCode(m.parityCode)) doc["parity"] = parity->word;
    doc["clean"] = m.clean;
    if (m.clean) {
        doc["ident"] = m.ident;
        doc["firmware"] = m.firmware;
    } else {
        doc["result"] = m.result;
        doc["error"] = m.text;
    }
    return doc;
}

std::string FoundText(const FoundModule& m) {
    std::string text =
        "adresa " + std::to_string(m.address) + ", " + std::to_string(m.baud) + " Bd";
    if (m.parityCode >= 0) text += ", parita " + ParityText(m.parityCode);
    if (m.clean) return text + ": " + m.ident + " v." + m.firmware;
    return text + ": něco zde odpovídá, ale ne čistě (" + m.text + ")";
}

int Scan(const CliOptions& o, const Output& out, ModuleSession& session, TData& data,
         Progress& progress) {
    ScanOptions options;
    if (o.speeds) {
        const auto codes = ScanSpeedsOf(*o.speeds);
        if (!codes)
            return out.Fail(kExitUsage, "rychlosti --speeds " + *o.speeds +
                                            " nejsou rychlosti modulu oddělené čárkou, ani all");
        options.speedCodes = *codes;
    }
    if (o.addresses) {
        const std::string& a = *o.addresses;
        const size_t dash = a.find('-');
        const auto first = Number(a.substr(0, dash), 0, 255);
        const auto last = dash == std::string::npos ? first : Number(a.substr(dash + 1), 0, 255);
        if (!first || !last || *first > *last)
            return out.Fail(kExitUsage,
                            "rozsah adres --addresses " + a +
                                " má být A-B (0 až 255, A nejvýše B), nebo jedna adresa");
        options.firstAddress = static_cast<uint8_t>(*first);
        options.lastAddress = static_cast<uint8_t>(*last);
    }
    if (IsModbus(data.InterfaceType)) {
        if (o.parities) {
            const auto codes = ScanParitiesOf(*o.parities);
            if (!codes)
                return out.Fail(kExitUsage,
                                "parity --parities " + *o.parities +
                                    " mají být none, even, odd oddělené čárkou, nebo all");
            options.parityCodes = *codes;
        } else {
            options.parityCodes = {ParityToDriverCode(data.Parity)};
        }
    }
    if (o.allowance) {
        const auto ms = Number(*o.allowance, 0, 1000);
        if (!ms)
            return out.Fail(kExitUsage,
                            "rezerva --allowance " + *o.allowance + " má být 0 až 1000 ms");
        options.allowanceMs = static_cast<uint32_t>(*ms);
    }
    options.stopAtFirst = o.first;
    const ConnectionEntries entries = EntriesFor(data);
    std::string error;
    if (ScanInterfaceFromEntries(data, data.InterfaceType, entries.portOrAddress, entries.udpPort,
                                 data.EuartIndex, &options.open, &error) != 0)
        return out.Fail(kExitUsage, error);
    options.open.device = ChosenDevice(data);

    CatchStopSignals();
    std::atomic<bool> stop{false};
    ScanCallbacks callbacks;
    // Both run on the session's worker while this thread waits for the scan.
    callbacks.found = [&](const FoundModule& m) {
        progress.End();
        if (out.Json())
            out.Document(FoundJson(m), false);
        else
            out.Line(ForStdout(FoundText(m)));
    };
    callbacks.progress = [&](const ScanProgress& p) {
        if (StopAsked()) stop = true;  // Ctrl+C: between two probes
        std::string text = std::to_string(p.baud) + " Bd";
        if (p.parityCode >= 0) text += ", parita " + ParityText(p.parityCode);
        progress.Show("hledání: " + text + ", adresa " + std::to_string(p.address) + " (" +
                      std::to_string(p.done) + " z " + std::to_string(p.total) + "), zbývá " +
                      DurationText(p.left));
    };
    const ScanOutcome outcome = RunBusScan(session, options, callbacks, stop);
    progress.End();

    const double seconds = std::chrono::duration<double>(outcome.elapsed).count();
    if (out.Json()) {
        Json summary{{"done", outcome.result == 0 && !outcome.stopped},
                     {"found", outcome.found},
                     {"unclean", outcome.unclean},
                     {"probes", outcome.probes},
                     {"seconds", std::round(seconds * 10) / 10}};
        if (outcome.result != 0) summary["error"] = outcome.text;
        if (outcome.stopped) summary["stopped"] = true;
        out.Document(summary, false);
    } else {
        char time[32];
        std::snprintf(time, sizeof time, "%.1f", seconds);
        std::string decimal = time;
        std::replace(decimal.begin(), decimal.end(), '.', ',');  // as Czech writes it
        out.Line("Nalezeno modulů: " + std::to_string(outcome.found) + ", nečistých odpovědí: " +
                 std::to_string(outcome.unclean) + "; " + std::to_string(outcome.probes) +
                 (outcome.probes == 1                          ? " dotaz"
                  : outcome.probes >= 2 && outcome.probes <= 4 ? " dotazy"
                                                               : " dotazů") +
                 " za " + decimal + " s.");
    }
    if (outcome.result != 0) {
        std::fprintf(stderr, "velta: hledání skončilo chybou: %s\n", outcome.text.c_str());
        return kExitFailure;
    }
    if (outcome.stopped) {
        std::fprintf(stderr, "velta: hledání přerušeno\n");
        return kExitFailure;
    }
    if (outcome.found == 0) {
        std::fprintf(stderr, "velta: žádný modul neodpověděl čistě\n");
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace

int RunCommand(const CliOptions& o) {
    const Output out(o.json);
    TData data;
    std::string error;
    if (ConnectionData(o, data, error) != kExitOk) return out.Fail(kExitUsage, error);

    // Everything the command itself takes is checked before the module is touched.
    Profile profile;
    if (o.command == "address") {
        if (!Number(o.newAddress, 0, 255))
            return out.Fail(kExitUsage, "nová adresa " + o.newAddress + " musí být 0 až 255");
        if (o.newSpeed && !SpeedCodeOf(*o.newSpeed))
            return out.Fail(kExitUsage, "rychlost --new-speed " + *o.newSpeed +
                                            " není rychlost modulu (600 až 115200 Bd)");
    } else if (o.command == "set") {
        if (OutputIndex(o.output) < 0)
            return out.Fail(kExitUsage, "výstup " + o.output + " musí být 0 až 3 (AOUT0 až AOUT3)");
        if (o.value.empty()) return out.Fail(kExitUsage, "chybí hodnota");
    } else if (o.command == "diff" || o.command == "restore") {
        if (LoadProfile(o.file, profile, error) != 0) return out.Fail(kExitUsage, error);
    }

    ModuleSession session;
    TrafficDecoder decoder;
    int tap = 0;
    if (o.trace) {
        tap = session.Subscribe([&decoder](const TrafficRecord& record) {
            std::fprintf(stderr, "%s\n", TrafficText(decoder.Decode(record)).c_str());
        });
    }
    Progress progress(isatty(STDERR_FILENO) && !o.trace);
    int code = kExitOk;
    if (o.command == "scan") {
        code = Scan(o, out, session, data, progress);
    } else {
        Connection connection(session, data);
        if (const Result opened = connection.Open(); !opened.Ok()) {
            code = out.Fail(kExitFailure, "připojení (" + LinkText(data) + ", adresa " +
                                              std::to_string(data.ModuleAddress) +
                                              "): " + opened.text);
        } else {
            Context c{o, out, session, data, progress};
            if (o.command == "ident")
                code = Ident(c);
            else if (o.command == "config")
                code = Config(c);
            else if (o.command == "address")
                code = Address(c);
            else if (o.command == "set")
                code = Set(c);
            else if (o.command == "status")
                code = Status(c);
            else if (o.command == "backup")
                code = Backup(c);
            else if (o.command == "diff")
                code = Diff(c, profile);
            else if (o.command == "restore")
                code = Restore(c, profile);
            else
                code = out.Fail(kExitUsage, "neznámý příkaz " + o.command);
        }
    }
    if (tap) session.Unsubscribe(tap);
    return code;
}
