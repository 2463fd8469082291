// ident, config, address, set and status: one module, read or written as the dialogs do.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "base/Text.h"
#include "cli/Command.h"
#include "cli/Connection.h"
#include "cli/TerminalText.h"
#include "config/Profile.h"
#include "link/ConfigMap.h"
#include "link/ConfigMemory.h"
#include "link/OutputValue.h"
#include "link/Result.h"
#include "link/StatusBits.h"
#include "live/OkamAOUT.h"
#include "live/StatReg.h"
#include "platform/Time.h"

namespace {

// The sink that Clear hands to StatReg::Clear. It keeps status texts off the command's output, and
// each new text replaces the one before.
class RecordSink : public StatusSink {
public:
    void Status(const std::string& text) override { last = text; }
    std::string last;
};

// --- ident -----------------------------------------------------------------------------------

Json IdentJson(const TData& d) {
    std::string name, firmware;
    SplitModuleIdent(d.ModuleIdent, name, firmware);
    Json j;
    j["identification"] = name;
    j["firmware"] = firmware;
    j["address"] = d.ModuleAddress;
    j["speed_Bd"] = d.BaudRate;
    // KindInfo can return null for an interface type it does not list. The entry for itCom then
    // stands in, so the "interface" key is written either way. That fallback is itself not tested
    // for null, so itCom must stay listed.
    const InterfaceKindInfo* kind = KindInfo(d.InterfaceType);
    j["interface"] = (kind ? kind : KindInfo(itCom))->cliWord;
    j["link"] = LinkDescription(d);
    return j;
}

class Ident : public Command {
public:
    const char* Name() const override { return "ident"; }
    const char* Help() const override { return Tr("identifikace a firmware modulu"); }
    bool TakesAddressList() const override { return true; }
    const char* Usage() const override {
        return Tr("  ident                          identifikace a firmware modulu\n");
    }
    // Only formats c.data and sends nothing, so the identification must have been read before Run
    // is called. The JSON document and the table draw on the same fields.
    int Run(Context& c) override {
        if (c.out.Json()) {
            c.out.Document(IdentJson(c.data));
            return kExitOk;
        }
        for (const std::string& line :
             Table({{Tr("Modul:"), c.data.ModuleIdent},
                    {Tr("Adresa:"), std::to_string(c.data.ModuleAddress)},
                    {Tr("Rychlost:"), std::to_string(c.data.BaudRate) + " Bd"},
                    {Tr("Rozhraní:"), LinkDescription(c.data)}}))
            c.out.Line(ForStdout(line));
        return kExitOk;
    }
};

// --- config ----------------------------------------------------------------------------------

class Config : public Command {
public:
    const char* Name() const override { return "config"; }
    bool TakesAddressList() const override { return true; }
    const char* Help() const override {
        return Tr(
            "adresa, rychlost a u každého výstupu rozsah, formát dat, počáteční hodnota a "
            "kalibrační konstanty");
    }
    const char* Usage() const override {
        return Tr(
            "  config                         adresa, rychlost, rozsah, formát, počáteční "
            "hodnota\n"
            "                                 a kalibrační konstanty každého výstupu\n");
    }
    int Run(Context& c) override {
        ConfigImage image;
        // ReadImage needs a document to attach to its error report. There is nothing to tell yet,
        // so it gets an empty object, which an interrupted read extends with "interrupted".
        Json none = Json::object();
        // ReadImage has already reported the failure or the interruption, so only its exit code is
        // passed on. A second Fail here would report the same thing twice.
        if (int r = ReadImage(c, image, none); r != kExitOk) return r;
        Profile profile;
        std::string error;
        if (!MakeProfile(image, c.data.ModuleIdent, std::chrono::system_clock::now(), profile,
                         error))
            return c.out.Fail(kExitFailure, error);
        // The table below takes its address, speed and outputs from this same document, so the
        // text and --json cannot disagree about them.
        Json doc = Json::parse(ProfileToJson(profile));
        // Two dumps of one module are the same document: no time of taking.
        doc.erase("taken");
        if (c.out.Json()) {
            c.out.Document(doc);
            return kExitOk;
        }
        c.out.Line(ForStdout(TrF("Modul:     {1}", c.data.ModuleIdent)));
        c.out.Line(TrF("Adresa:    {1}", doc["address"].get<int>()));
        c.out.Line(TrF("Rychlost:  {1} Bd", doc["speed_Bd"].get<int>()));
        // The header is the first row of the table itself, so Table sizes the columns for headings
        // and values together. The order of the headings must match the order of the cells pushed
        // below.
        std::vector<std::vector<std::string>> rows = {
            {Tr("Výstup"), Tr("Rozsah"), Tr("Formát dat"), Tr("Počáteční hodnota"),
             Tr("Kalibrace: offset"), Tr("zisk"), Tr("3. slovo"), Tr("4. slovo")}};
        for (const Json& o : doc["outputs"]) {
            // The calibration words are printed as the plain integers of the profile, with no
            // conversion to volts or percent.
            const Json& cal = o["calibration"];
            rows.push_back({o["output"].get<std::string>(), o["range"].get<std::string>(),
                            o["format"].get<std::string>(),
                            std::to_string(o["initial_value_mV"].get<int>()) + " mV",
                            std::to_string(cal["offset_codes"].get<int>()),
                            std::to_string(cal["gain"].get<int>()),
                            std::to_string(cal["word3"].get<int>()),
                            std::to_string(cal["word4"].get<int>())});
        }
        for (const std::string& line : Table(rows)) c.out.Line(line);
        return kExitOk;
    }
};

// --- address ---------------------------------------------------------------------------------

class Address : public Command {
public:
    const char* Name() const override { return "address"; }
    const char* Help() const override {
        return Tr("zapíše adresu modulu (a rychlost), ověří je čtením");
    }
    const char* Usage() const override {
        return Tr(
            "  address NEW [--new-speed BAUD] zapíše adresu (a rychlost) modulu a ověří je\n");
    }
    void AddOptions(CLI::App& sub) override {
        sub.add_option("NEW", newAddress_, Tr("nová adresa 0 až 255"))->required()->type_name("");
        // Stored through a function so that newSpeed_ stays empty when the option is not given.
        // Run takes an empty newSpeed_ to mean that the speed is neither read nor written.
        sub.add_option_function<std::string>(
               "--new-speed", [this](const std::string& v) { newSpeed_ = v; },
               Tr("nová rychlost v Bd (600 až 115200)"))
            ->option_text("BAUD")
            ->group(Tr(kCommandOptionGroup));
    }
    // Works on the typed strings alone and takes no Context, so nothing here can reach the module.
    // Run relies on both tests and dereferences its conversions without repeating them.
    int Check(const Output& out) override {
        if (!Number(newAddress_, 0, 255))
            return out.Fail(kExitUsage, TrF("nová adresa {1} musí být 0 až 255", newAddress_));
        if (newSpeed_ && !SpeedCodeOf(*newSpeed_))
            return out.Fail(kExitUsage,
                            TrF("rychlost --new-speed {1} není rychlost modulu (600 až 115200 Bd)",
                                *newSpeed_));
        return kExitOk;
    }
    int Run(Context& c) override {
        // The same conversion and range as in Check, which is why *address is used below without a
        // test. Change the two ranges together.
        const auto address = Number(newAddress_, 0, 255);
        std::optional<uint8_t> code;
        // SpeedCodeOf gives the module's code for the speed, not the speed itself. The code is
        // what gets written, and kSpeedCodeBaud turns it back into Bd for the messages.
        if (newSpeed_) code = SpeedCodeOf(*newSpeed_);
        Json doc;
        // The document is filled as the command goes along, so a failure report also carries the
        // address and speed that were asked for.
        doc["address"] = *address;
        if (code) doc["speed_Bd"] = kSpeedCodeBaud[*code];
        // What the module already holds is not written again: a rewrite of the same byte only
        // wears the memory.
        uint8_t heldAddress = 0, heldSpeed = 0;
        if (const uint8_t r = ReadConfigByte(c.session, cfgModuleAddress, heldAddress); r != 0)
            return c.out.Fail(kExitFailure, TrF("čtení adresy: {1}", c.session.ResultText(r)), doc);
        // Without --new-speed this read is skipped. heldSpeed then keeps its 0, which is not
        // looked at because the plan tests code first.
        if (code) {
            if (const uint8_t r = ReadConfigByte(c.session, cfgSpeedCode, heldSpeed); r != 0)
                return c.out.Fail(kExitFailure,
                                  TrF("čtení rychlosti: {1}", c.session.ResultText(r)), doc);
        }
        // Holds zero, one or two writes. A module at address 5 told to take address 5 with a
        // different speed gets one write, the speed; told to take address 7 without --new-speed,
        // it also gets one, the address.
        std::vector<ByteWrite> plan;
        if (code && heldSpeed != *code)
            plan.push_back({cfgSpeedCode, *code, "speed_Bd", ProfileFieldLabel("speed_Bd")});
        if (heldAddress != *address)
            plan.push_back({cfgModuleAddress, static_cast<uint8_t>(*address), "address",
                            ProfileFieldLabel("address")});
        // Finding everything already in place counts as success, and "written" is 0. Scripts can
        // tell this case from a real write by "unchanged".
        if (plan.empty()) {
            doc["written"] = 0;
            doc["unchanged"] = true;
            if (c.out.Json()) {
                c.out.Document(doc);
            } else {
                c.out.Line(code ? TrF("Modul už má adresu {1} a rychlost {2} Bd; nic se nezapsalo.",
                                      *address, kSpeedCodeBaud[*code])
                                : TrF("Modul už má adresu {1}; nic se nezapsalo.", *address));
            }
            return kExitOk;
        }
        doc["unchanged"] = false;
        // StopAsked goes along so that Ctrl+C can end the plan early; the outcome then says what
        // was done and what was left.
        const RestoreOutcome outcome = WritePlan(c.session, plan, {}, StopAsked);
        doc["written"] = outcome.written;
        // Tested before the result, so an interrupted plan ends with the interrupted exit code
        // whatever the result field holds. The lists of written and left fields matter because a
        // stop can leave the plan half done.
        if (outcome.stopped) {
            doc["interrupted"] = true;
            doc["fields_written"] = outcome.fieldsWritten;
            doc["fields_left"] = outcome.fieldsLeft;
            return c.out.Fail(InterruptedExitCode(), outcome.message, doc);
        }
        // A value that reads back differently has an exit code of its own, so a script can tell it
        // from a failed exchange. This test must stay ahead of the general one below, which would
        // take the mismatch as well.
        if (outcome.result == kReadBackMismatch)
            return c.out.Fail(kExitMismatch, outcome.message, doc);
        if (outcome.result != 0) return c.out.Fail(kExitFailure, outcome.message, doc);
        // Uses the address and speed of the present connection, not the new ones, because the
        // module answers on those until it is next powered on.
        const std::string note =
            TrF("Modul je převezme při příštím zapnutí; do té doby odpovídá na adrese {1} "
                "rychlostí {2} Bd.",
                c.data.ModuleAddress, c.data.BaudRate);
        if (c.out.Json()) {
            doc["note"] = note;
            c.out.Document(doc);
            return kExitOk;
        }
        c.out.Line(code ? TrF("Adresa {1} a rychlost {2} Bd zapsány a ověřeny čtením.", *address,
                              kSpeedCodeBaud[*code])
                        : TrF("Adresa {1} zapsána a ověřena čtením.", *address));
        c.out.Line(note);
        return kExitOk;
    }

private:
    // Kept as typed, so that Check can quote the user's own text when it refuses it.
    std::string newAddress_;
    std::optional<std::string> newSpeed_;
};

// --- set -------------------------------------------------------------------------------------

int OutputIndex(const std::string& text) {
    std::string t = text;
    if (t.size() == 5 && (t.rfind("AOUT", 0) == 0 || t.rfind("aout", 0) == 0)) t = t.substr(4);
    const auto n = Number(t, 0, 3);
    return n ? static_cast<int>(*n) : -1;
}

// Sets one output from the typed value. The value cannot be judged before the output's mode is
// known, so SetOutput reads the mode first, and Run then sorts its answer into a failed exchange,
// a refused value or success.
class Set : public Command {
public:
    const char* Name() const override { return "set"; }
    const char* Help() const override {
        return Tr(
            "nastaví výstup hodnotou zadanou jako v okně Okamžité hodnoty (nejprve přečte "
            "režim výstupu)");
    }
    const char* Usage() const override {
        return Tr(
            "  set I VALUE                    nastaví výstup AOUTI na hodnotu v jeho formátu\n");
    }
    void AddOptions(CLI::App& sub) override {
        sub.add_option("I", output_, Tr("výstup 0 až 3 (nebo AOUT0 až AOUT3)"))
            ->required()
            ->type_name("");
        sub.add_option("VALUE", value_,
                       Tr("hodnota v jednotce výstupu (desetinná čárka i tečka; záporná hodnota "
                          "případně za --)"))
            ->required()
            ->type_name("");
    }
    int Check(const Output& out) override {
        if (OutputIndex(output_) < 0)
            return out.Fail(kExitUsage,
                            TrF("výstup {1} musí být 0 až 3 (AOUT0 až AOUT3)", output_));
        // Only an empty value is refused here. Whether the text suits the output depends on a mode
        // that has not been read yet.
        if (value_.empty()) return out.Fail(kExitUsage, Tr("chybí hodnota"));
        return kExitOk;
    }
    int Run(Context& c) override {
        // Check has already ruled out -1.
        const int output = OutputIndex(output_);
        const std::string name = "AOUT" + std::to_string(output);
        // The value goes on as typed; encoding it for the output's mode is left to SetOutput.
        const OkamAOUT::SetOutputResult r =
            OkamAOUT::SetOutput(c.session, c.data.ModuleAddress, output, value_);
        Json doc;
        doc["output"] = name;
        double typed = 0;
        // Serves the document only: a number when the text parses as one, otherwise the text
        // itself, so that a refused value is still shown. The write does not use this result.
        if (ParseDecimal(value_, typed))
            doc["value"] = typed;
        else
            doc["value"] = value_;
        // The mode is present only once it has been read. The failure message below uses this to
        // tell a failed read of the mode from a failed write of the output.
        if (r.mode) {
            doc["mode"] = *r.mode;
            doc["mode_label"] = OutputModeLabel(*r.mode);
        }
        if (r.result != 0) {
            const std::string reason = c.session.ResultText(r.result);
            return c.out.Fail(kExitFailure,
                              r.mode ? TrF("zápis výstupu {1}: {2}", name, reason)
                                     : TrF("čtení režimu výstupu {1}: {2}", name, reason),
                              doc);
        }
        // The exchange went well but the value could not be encoded. This branch dereferences the
        // mode, so SetOutput must not report a refusal without one. If the mode has no scale, the
        // module's configuration is at fault and the exit code is kExitFailure; otherwise the
        // typed value is, and it is kExitUsage.
        if (r.refused) {
            if (!OutputScaleOf(*r.mode))
                return c.out.Fail(kExitFailure,
                                  TrF("{1} má v konfiguraci neznámý režim {2}: hodnotu pro něj "
                                      "nelze zakódovat (nastavte rozsah a formát).",
                                      name, *r.mode),
                                  doc);
            return c.out.Fail(kExitUsage,
                              TrF("Chyba zadané hodnoty: {1} v režimu {2} nepřijme \"{3}\".", name,
                                  OutputModeLabel(*r.mode), value_),
                              doc);
        }
        // Reached only when there was neither an error nor a refusal, and bytes must be present
        // then.
        doc["bytes"] = *r.bytes;
        if (c.out.Json()) {
            c.out.Document(doc);
            return kExitOk;
        }
        c.out.Line(TrF("{1} nastaven na {2} ({3}).", name, value_, OutputModeLabel(*r.mode)));
        return kExitOk;
    }

private:
    std::string output_, value_;
};

// --- status ----------------------------------------------------------------------------------

Json StatusJson(const std::array<uint8_t, 4>& bytes) {
    Json j;
    j["bytes"] = bytes;
    Json bits = Json::array();
    for (int b = 0; b < 4; ++b)
        for (int n = 0; n < 8; ++n)
            if ((bytes[b] >> n) & 1)
                bits.push_back(Json{
                    {"byte", b},
                    {"bit", n},
                    {"name", StatusBitNamed(b, n) ? Json(StatusBitName(b, n)) : Json(nullptr)}});
    j["set_bits"] = bits;
    return j;
}

std::string StatusText(const std::array<uint8_t, 4>& bytes) {
    // Four pairs of digits, three spaces and the closing zero take 12 characters, so 16 are
    // enough.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X", bytes[0], bytes[1], bytes[2], bytes[3]);
    std::string names;
    for (int b = 0; b < 4; ++b)
        for (int n = 0; n < 8; ++n) {
            // Walks the bits in the same order as StatusJson, so both outputs list them alike. An
            // unnamed bit is shown by its numbers.
            if (!((bytes[b] >> n) & 1)) continue;
            names += (names.empty() ? "" : ", ") +
                     (StatusBitNamed(b, n) ? StatusBitName(b, n) : TrF("bajt {1} bit {2}", b, n));
        }
    return std::string(hex) + "  " + (names.empty() ? Tr("žádný bit nenastaven") : names);
}

// Catches what StatReg::Poll shows to its view. The commands below read the status text when a
// poll fails and make a new view for each poll, so the text of an earlier failure cannot linger.
class PollView : public RegisterView {
public:
    void Bits(const std::array<uint8_t, 4>& b) override { bytes = b; }
    void Status(const std::string& text) override { status = text; }
    std::array<uint8_t, 4> bytes{};
    std::string status;
};

// The time of a watch line: RFC 3339 with its zone and milliseconds for --json, the time of
// day for a person.
std::string Now(bool rfc3339) {
    const auto now = std::chrono::system_clock::now();
    // The remainder after whole seconds: a count ending in 123 gives 123. This holds because the
    // system clock's epoch falls on a whole second.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    if (rfc3339) return JsonTime(now);
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    local = velta::platform::LocalTime(t);
    char text[32];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    char full[40];
    // strftime has no field for milliseconds, so they are appended here. Padding to three digits
    // makes 7 ms read .007 and not .7.
    std::snprintf(full, sizeof full, "%s.%03d", text, static_cast<int>(millis));
    return full;
}

// Reads the register once, watches it, or clears it. Parsing only sets watch_ and clear_; Run
// chooses by them, and clear wins if both are set.
class Status : public Command {
public:
    const char* Name() const override { return "status"; }
    const char* Help() const override { return Tr("stavový registr modulu"); }
    const char* Usage() const override {
        return Tr(
            "  status [--watch]               stavový registr (--watch: sleduje jej každých "
            "500 ms)\n"
            "  status clear                   vynuluje stavový registr\n");
    }
    void AddOptions(CLI::App& sub) override {
        sub.add_flag("--watch", watch_,
                     Tr("čte registr každých 500 ms a vypíše každou změnu, dokud jej nepřerušíte "
                        "(Ctrl+C)"))
            ->group(Tr(kCommandOptionGroup));
        // Between none and one, so plain "status" stays valid beside "status clear".
        sub.require_subcommand(0, 1);
        CLI::App* clear = sub.add_subcommand("clear", Tr("vynuluje stavový registr"));
        // ParseCommandLine later gives this inner command its Czech labels but not its help
        // option, so that is set here.
        clear->set_help_flag("-h,--help", Tr("vypíše nápovědu k příkazu a skončí"));
        clear->get_help_ptr()->group(Tr(kCommandOptionGroup));
        // The callback runs while the command line is still being parsed, so it only notes the
        // wish. Run does the clearing, with the session from its Context.
        clear->callback([this] { clear_ = true; });
    }
    // Must agree with the order of the tests in Run: with clear given the watch loop is not
    // entered, whatever watch_ says.
    bool EndsOnStop() const override { return watch_ && !clear_; }
    // A watch goes on until it is stopped, so a second address in a list would not get its turn.
    bool TakesAddressList() const override { return !watch_; }
    int Run(Context& c) override {
        if (clear_) return Clear(c);
        if (!watch_) {
            PollView view;
            std::array<uint8_t, 4> bytes{};
            if (!StatReg::Poll(c.session, c.data, c.data.ModuleAddress, bytes, view))
                return c.out.Fail(kExitFailure, TrF("čtení stavového registru:{1}", view.status),
                                  Json{{"address", c.data.ModuleAddress}});
            if (c.out.Json()) {
                // The address comes first and the register's bytes and bits are merged in, so one
                // document names the module and its state.
                Json doc{{"address", c.data.ModuleAddress}};
                doc.update(StatusJson(bytes));
                c.out.Document(doc);
            } else
                c.out.Line(TrF("Stavový registr: {1}", StatusText(bytes)));
            return kExitOk;
        }
        // Every 500 ms as the status window polls; a line for the first reading and for each
        // change, until Ctrl+C or SIGTERM.
        std::string last;
        while (!StopAsked()) {
            // Taken before the poll, so the 500 ms run from start to start: a poll of 120 ms
            // leaves 380 ms to wait. After a poll longer than 500 ms the next one follows at once,
            // and missed turns are not made up. The steady clock keeps the pace when the system
            // time is changed.
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            PollView view;
            std::array<uint8_t, 4> bytes{};
            const bool ok = StatReg::Poll(c.session, c.data, c.data.ModuleAddress, bytes, view);
            // substr(1) drops the leading character of the failure text, which the text output
            // below keeps as the gap after its colon.
            Json j = ok ? StatusJson(bytes) : Json{{"error", view.status.substr(1)}};
            // The comparison text is made before the time is added; with the time in it, every
            // reading would look like a change. Failures are compared the same way, so an error
            // that repeats is printed once, and the next good reading is printed again.
            const std::string key = JsonText(j, false);
            if (key != last) {
                last = key;
                const std::string time = Now(c.out.Json());
                if (c.out.Json()) {
                    Json line{{"time", time}};
                    line.update(j);
                    // The false asks for the compact form, one document to a line, as the help of
                    // --json promises for --watch.
                    c.out.Document(line, false);
                } else {
                    c.out.Line(time + "  " +
                               (ok ? StatusText(bytes) : TrF("chyba:{1}", view.status)));
                }
            }
            // Waits in steps of 20 ms instead of one long sleep, so a stop is noticed quickly and
            // not only at the next poll.
            while (!StopAsked() && std::chrono::steady_clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Stopping is the normal end of a watch, so it returns success and not the interrupted
        // exit code.
        return kExitOk;
    }

private:
    // One request with no reading back afterwards; success rests on the Result alone. The error
    // text also comes from that Result, not from the sink.
    int Clear(Context& c) {
        RecordSink sink;
        if (const Result r = StatReg::Clear(c.session, c.data, c.data.ModuleAddress, sink); !r.Ok())
            return c.out.Fail(kExitFailure, TrF("nulování stavového registru: {1}", r.text),
                              Json{{"address", c.data.ModuleAddress}});
        if (c.out.Json())
            c.out.Document(Json{{"address", c.data.ModuleAddress}, {"cleared", true}});
        else
            c.out.Line(Tr("Stavový registr vynulován."));
        return kExitOk;
    }

    bool watch_ = false;
    bool clear_ = false;
};

}  // namespace

// Reads the whole configuration image for a command and reports any failure itself. The caller
// only has to return a nonzero code. The text in done closes the message about an interrupted
// read, and doc goes out with the error, gaining "interrupted" after a stop.
int ReadImage(Context& c, ConfigImage& image, Json& doc, const std::string& done) {
    uint16_t failedAt = 0;
    const uint8_t r = ReadConfigImage(
        c.session, image, c.progress.For(Tr("Čtení konfigurace z modulu")), &failedAt, StopAsked);
    // Ends the progress display before any message is written, on success and failure alike, so
    // that the two do not run into each other.
    c.progress.End();
    if (r == 0) return kExitOk;
    // A stop by the user arrives as a result code like any other. It is singled out here because
    // it has its own exit code and wording.
    if (r == kReadStopped) {
        doc["interrupted"] = true;
        return c.out.Fail(
            InterruptedExitCode(),
            TrF("čtení konfigurace {1} u bajtu {2}; {3}", InterruptedText(), failedAt, done), doc);
    }
    return c.out.Fail(kExitFailure,
                      TrF("čtení konfigurace (bajt {1}): {2}", failedAt, c.session.ResultText(r)),
                      doc);
}

// The command classes are local to this file, so the rest of the program gets them only through
// these functions, as Command pointers. Each call makes a new object, which holds the option
// values that parsing stores in it.
std::unique_ptr<Command> IdentCommand() { return std::make_unique<Ident>(); }
std::unique_ptr<Command> ConfigCommand() { return std::make_unique<Config>(); }
std::unique_ptr<Command> AddressCommand() { return std::make_unique<Address>(); }
std::unique_ptr<Command> SetCommand() { return std::make_unique<Set>(); }
std::unique_ptr<Command> StatusCommand() { return std::make_unique<Status>(); }
