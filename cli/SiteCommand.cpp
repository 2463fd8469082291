// site: a whole installation. save records every module of the line, check compares the line
// with the record, replace puts a new module in place of a recorded one.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/Files.h"
#include "base/Plural.h"
#include "base/Text.h"
#include "base/TimeText.h"
#include "cli/Command.h"
#include "cli/TerminalText.h"
#include "connection/Pripojeni.h"
#include "site/SiteCheck.h"
#include "site/SiteExport.h"
#include "site/SiteFile.h"

namespace {

// Like the differences of diff, but the saved side is called "record", and there are no memory
// addresses or scope, since nothing here depends on the scope flags.
Json DifferenceJson(const ProfileDifference& d) {
    return Json{{"field", d.field},
                {"label", d.label},
                {"module", Json::parse(d.moduleJson, nullptr, false)},
                {"record", Json::parse(d.fileJson, nullptr, false)}};
}

// The common description of a place on the line, which callers extend with their own keys.
// "parity" is left out when the code belongs to no known parity.
Json PlaceJson(uint8_t address, uint32_t baud, int parityCode) {
    Json j{{"address", address}, {"speed_Bd", baud}};
    if (const ParityInfo* p = ParityWithCode(parityCode)) j["parity"] = p->word;
    return j;
}

// The line must be the one the finding was made on, because f.record is an index into its modules.
// The index counts from 0 and "line" from 1, so index 0 is reported as 1, the number that --line
// takes.
Json FindingJson(const SiteLine& line, size_t lineIndex, const SiteFinding& f) {
    Json doc = PlaceJson(f.address, f.baud, f.parityCode);
    doc["state"] = SiteStateWord(f.state);
    doc["line"] = lineIndex + 1;
    // Without an identification the firmware is left out as well, so a script finds both keys or
    // neither.
    if (!f.identification.empty()) {
        doc["identification"] = f.identification;
        doc["firmware"] = f.firmware;
    }
    // A negative index means that the finding has no recorded module. Otherwise "record" gives the
    // recorded place, which for a moved module is not the place it was found at.
    if (f.record >= 0) {
        const SiteModule& m = line.modules[static_cast<size_t>(f.record)];
        doc["record"] = PlaceJson(m.address, m.baud, m.parityCode);
    }
    // Both arrays are written even when empty. Calibration has a list of its own, so a reader can
    // tell those differences from the rest of the configuration.
    Json differences = Json::array(), calibration = Json::array();
    for (const ProfileDifference& d : f.differences) differences.push_back(DifferenceJson(d));
    for (const ProfileDifference& d : f.calibration) calibration.push_back(DifferenceJson(d));
    doc["differences"] = differences;
    doc["calibration"] = calibration;
    if (f.state == SiteState::Unclean) {
        doc["result"] = f.result;
        doc["error"] = f.error;
    }
    return doc;
}

// Each difference as velta spells values.
void PrintFindingDifferences(const Context& c, const SiteFinding& f) {
    // DifferenceValueText is handed over as the function that spells a value, so a range reads the
    // same here as in diff.
    for (const std::string& d : FindingDifferenceLines(f, DifferenceValueText))
        c.out.Line(ForStdout("    " + d));
}

// Rounds to tenths of a second by way of whole tenths: 2.36 gives 23.6, then 24, then 2.4.
double Seconds(std::chrono::steady_clock::duration d) {
    return std::round(std::chrono::duration<double>(d).count() * 10) / 10;
}

// One command holds three actions. Check settles site_, lineIndex_ and replaced_ from the typed
// texts, and Run relies on them without testing again, so a new option that can be wrong has to be
// tested in Check.
class SiteRun : public Command {
public:
    const char* Name() const override { return "site"; }
    const char* Help() const override {
        return Tr(
            "celá instalace: save uloží všechny moduly linky do souboru, check linku porovná se "
            "záznamem, replace dá nový modul na místo zaznamenaného");
    }
    const char* Usage() const override {
        return Tr(
            "  site save FILE [--name TEXT] [--note TEXT] [--speeds ...] [--addresses A-B]\n"
            "       [--parities ...]          uloží všechny moduly linky do souboru instalace\n"
            "  site check FILE [--full] [--csv F] [--html F]\n"
            "                                 porovná moduly se souborem instalace\n"
            "  site replace FILE --address A [--from-address F] [--from-speed S] [--find]\n"
            "                                 nastaví nový modul jako zaznamenaný modul A\n");
    }
    bool NeedsModule() const override { return false; }
    // The options of all three actions are registered together because the action is itself just a
    // parsed word. An option meant for another action is therefore accepted, and the help text
    // says which action uses it.
    void AddOptions(CLI::App& sub) override {
        sub.add_option("ACTION", action_, Tr("save, check nebo replace"))
            ->required()
            ->type_name("");
        sub.add_option("FILE", file_, Tr("soubor instalace (JSON)"))->required()->type_name("");
        // The callback keeps a reference to a member of this object, which must stay in place
        // until parsing is over. An optional tells an option left out from one that was given.
        auto text = [&sub](const char* name, std::optional<std::string>& target, const char* shown,
                           const char* help) {
            sub.add_option_function<std::string>(
                   name, [&target](const std::string& v) { target = v; }, help)
                ->option_text(shown)
                ->group(Tr(kCommandOptionGroup));
        };
        text("--name", name_, "TEXT", Tr("save: název instalace"));
        text("--note", note_, "TEXT", Tr("save: poznámka k instalaci"));
        choices_.Add(sub);
        sub.add_flag("--full", full_,
                     Tr("check: po zaznamenaných modulech i celé hledání nových a přesunutých "
                        "(volby hledání jako u scan)"))
            ->group(Tr(kCommandOptionGroup));
        text("--csv", csv_, "F", Tr("check: výsledek i do tabulky CSV (oddělovač ;)"));
        text("--html", html_, "F", Tr("check: výsledek i do stránky HTML k tisku"));
        text("--line", line_, "N", Tr("check, replace: jen N-tá linka souboru (od 1)"));
        text("--address", address_, "A",
             Tr("replace: adresa zaznamenaného modulu, který se nahrazuje"));
        text("--from-address", fromAddress_, "F",
             Tr("replace: adresa nového modulu (výchozí 1, z výroby)"));
        text("--from-speed", fromSpeed_, "S",
             Tr("replace: rychlost nového modulu v Bd (výchozí 9600, z výroby)"));
        text("--from-parity", fromParity_, "none|even|odd",
             Tr("replace: parita nového modulu na modbus (výchozí ta zaznamenaná)"));
        sub.add_flag("--find", find_,
                     Tr("replace: nový modul najde hledáním (jediný modul mimo zaznamenaná místa)"))
            ->group(Tr(kCommandOptionGroup));
    }

    // The file and the choices are checked before anything is sent.
    int Check(const Output& out) override {
        // Comes first because the rest of Check and the last return of Run take the word to be one
        // of the three.
        if (action_ != "save" && action_ != "check" && action_ != "replace")
            return out.Fail(kExitUsage,
                            TrF("site {1}: neznámá činnost (save, check nebo replace)", action_));
        if (action_ == "save") {
            const std::string refusal = SaveRefusalText(file_);
            if (!refusal.empty())
                return out.Fail(
                    kExitUsage,
                    TrF("Nelze zapsat soubor {1}: {2}; nic nebylo přepsáno.", file_, refusal));
            // An existing site file keeps its other lines; a damaged one is not overwritten.
            std::string error;
            int err = 0;
            // If the file cannot be read, as when it does not exist yet, LoadSite is skipped and
            // site_ stays empty, so Save begins a new installation. If it can be read but not
            // understood, the action ends here.
            if (ReadWholeFile(file_, err) && LoadSite(file_, site_, error) != 0)
                return out.Fail(kExitUsage, TrF("{1} Soubor nebyl přepsán.", error));
            return kExitOk;
        }
        std::string error;
        if (LoadSite(file_, site_, error) != 0) return out.Fail(kExitUsage, error);
        // Without this test the range for --line would be 1 to 0, and lineIndex_ with its default
        // 0 would point at a line that does not exist.
        if (site_.lines.empty())
            return out.Fail(kExitUsage, TrF("Soubor instalace {1} nemá žádnou linku.", file_));
        if (line_) {
            const auto n = Number(*line_, 1, static_cast<int64_t>(site_.lines.size()));
            if (!n)
                return out.Fail(kExitUsage, TrF("linka --line {1} má být 1 až {2}", *line_,
                                                site_.lines.size()));
            lineIndex_ = static_cast<size_t>(*n - 1);
        }
        if (action_ == "replace") {
            if (!address_) return out.Fail(kExitUsage, Tr("site replace potřebuje --address A"));
            const auto a = Number(*address_, 0, 255);
            if (!a)
                return out.Fail(kExitUsage, TrF("adresa --address {1} má být 0 až 255", *address_));
            // The number was held to 0 to 255, so the cast keeps it whole.
            replaced_ = static_cast<uint8_t>(*a);
            if (!line_) {
                size_t holding = 0;
                for (size_t k = 0; k < site_.lines.size(); ++k)
                    if (RecordAt(site_.lines[k], replaced_) >= 0) {
                        lineIndex_ = k;
                        ++holding;
                    }
                if (holding == 0)
                    return out.Fail(
                        kExitUsage,
                        TrF("V souboru instalace není modul s adresou {1}; nic nebylo zapsáno.",
                            *address_));
                if (holding > 1)
                    return out.Fail(
                        kExitUsage,
                        TrF("Modul s adresou {1} je ve více linkách; zvolte --line N.", *address_));
            } else if (RecordAt(site_.lines[lineIndex_], replaced_) < 0) {
                // With --line the address must be recorded in that very line, even if another line
                // has it. After this point RecordAt for lineIndex_ and replaced_ is not negative,
                // which Replace needs when it indexes the modules.
                return out.Fail(kExitUsage,
                                TrF("V lince {1} není modul s adresou {2}; nic nebylo zapsáno.",
                                    std::to_string(lineIndex_ + 1), *address_));
            }
            // The three source options are only tested here; Replace reads the texts again and
            // uses the results without a test. A limit changed here must be changed there as well.
            if (fromAddress_ && !Number(*fromAddress_, 0, 255))
                return out.Fail(kExitUsage,
                                TrF("adresa --from-address {1} má být 0 až 255", *fromAddress_));
            if (fromSpeed_ && !SpeedCodeOf(*fromSpeed_))
                return out.Fail(kExitUsage,
                                TrF("rychlost --from-speed {1} není rychlost modulu", *fromSpeed_));
            if (fromParity_ && !ParityWithWord(*fromParity_))
                return out.Fail(
                    kExitUsage,
                    TrF("parita --from-parity {1} má být none, even nebo odd", *fromParity_));
        }
        // An export never writes over one of the program's documents (the record itself).
        for (const std::optional<std::string>* target : {&csv_, &html_}) {
            if (!*target) continue;
            // Asked before the line is touched, for check and replace alike. A refusal found after
            // a long check would come too late, as Run merely warns when an export cannot be
            // written.
            if (std::string refusal = ExportRefusalText(**target); !refusal.empty())
                return out.Fail(kExitUsage, TrF("{1} Nic nebylo odesláno.", refusal));
            if (std::string refusal = SaveRefusalText(**target); !refusal.empty())
                return out.Fail(
                    kExitUsage,
                    TrF("Nelze zapsat soubor {1}: {2}; nic nebylo odesláno.", **target, refusal));
        }
        return kExitOk;
    }

    int Run(Context& c) override {
        if (action_ == "save") return Save(c);
        if (action_ == "check") return CheckLines(c);
        return Replace(c);
    }

private:
    // The interface of a recorded line: the connection options when they name one, else the
    // file's.
    bool InterfaceGiven(const Context& c) const {
        const ConnectionOptions& o = c.connection;
        // One of these is enough to count as naming the interface, and then nothing from the
        // file's interface is used. The other connection options do not count, so they can be
        // combined with a recorded line.
        return o.kind || o.port || o.device || o.ip || o.udpPort || o.base || o.euart || o.settings;
    }
    int LineData(const Context& c, const SiteLine& line, TData& data) const {
        if (InterfaceGiven(c)) {
            data = c.data;
            return kExitOk;
        }
        // Works on a copy, so options that do not name the interface are kept and the next line
        // starts again from what was typed, not from the values of this one.
        ConnectionOptions o = c.connection;
        o.kind = line.interface.kind;
        const InterfaceKindInfo* kind = KindInfo(*KindOfCliWord(line.interface.kind));
        const std::string& p = line.interface.parameter;
        // The file has one parameter text whose meaning depends on the kind: a port, a base
        // address, an IP address or a euart. The kind decides which option receives it. An empty
        // text leaves the option unset, so ConnectionData treats it as one not typed.
        switch (kind->parameter) {
            case KindParameter::ComPort:
                if (!p.empty()) o.port = p;
                break;
            case KindParameter::BaseAddress:
                if (!p.empty()) o.base = p;
                break;
            case KindParameter::IpAddress:
                if (!p.empty()) o.ip = p;
                // The UDP port goes with the IP address and is ignored for the other kinds.
                if (!line.interface.udpPort.empty()) o.udpPort = line.interface.udpPort;
                break;
            case KindParameter::Euart:
                if (!p.empty()) o.euart = p;
                break;
            case KindParameter::None:
                break;
        }
        if (!line.interface.device.empty()) o.device = line.interface.device;
        std::string error;
        // The message names the site file because the refused values came from there and not from
        // the command line.
        if (ConnectionData(o, data, error) != kExitOk)
            return c.out.Fail(kExitUsage,
                              TrF("Soubor instalace {1}: rozhraní linky: {2}", file_, error));
        return kExitOk;
    }

    // The line's connection record and the interface its run opens.
    int LineLink(Context& c, const SiteLine& line, TData& data, SiteLinkOptions& link) const {
        // data is a result too: the caller needs the line's own interface type later, to decide
        // whether parity matters.
        if (int r = LineData(c, line, data); r != kExitOk) return r;
        // The same context with the line's data in place of the command's, so that Target
        // describes the recorded interface. Output, session and progress are passed on from c.
        Context lc{c.common, c.out, c.session, data, c.progress, c.connection};
        return ScanChoices::Target(lc, link.open);
    }

    // The engine looks at the signal's own flag between its steps (and between two fields of
    // a write), so Ctrl+C or SIGTERM is seen at once.
    SiteCallbacks Callbacks(Context& c, std::function<void(const SiteFinding&)> finding) const {
        SiteCallbacks callbacks;
        // The finding function is captured by value because the callbacks outlive this call; c is
        // captured by reference and must last for the whole run. Ending the progress here spares
        // the finding functions from doing it, and an empty one still clears the display.
        callbacks.finding = [&c, finding](const SiteFinding& f) {
            c.progress.End();
            finding(f);
        };
        callbacks.progress = [&c](const SiteProgress& p) {
            c.progress.Show(
                TrF("{1} ({2} z {3}), zbývá {4}", p.step, p.done, p.total, DurationText(p.left)));
        };
        return callbacks;
    }

    int Save(Context& c) {
        ScanOptions scan;
        // Choices and interface come before the run, so an error in them leaves both the line and
        // the file alone.
        if (int r = choices_.Apply(c, scan); r != kExitOk) return r;
        SiteLinkOptions link;
        if (int r = ScanChoices::Target(c, link.open); r != kExitOk) return r;
        // The allowance belongs to the scan choices but also holds for the link used to read the
        // modules, so it is copied over.
        link.allowanceMs = scan.allowanceMs;
        link.waitMs = WaitTimeMs(c.connection);
        SiteLine line;
        // The record remembers the interface it was taken through. This is what a later save looks
        // for and what check and replace open when no interface is given.
        line.interface = SiteInterfaceOf(c.data);
        const SiteOutcome outcome = RunSaveSiteLine(
            c.session, link, scan, line,
            Callbacks(
                c,
                [&c](const SiteFinding& f) {
                    // With JSON output the modules come in the single document at the end, so
                    // nothing is printed while the run goes on.
                    if (c.out.Json()) return;
                    const std::string place = PlaceText(f.address, f.baud, f.parityCode);
                    c.out.Line(ForStdout(
                        f.state == SiteState::Ok
                            ? TrF("{1}: {2} v.{3} uložen", place, f.identification, f.firmware)
                            : TrF("{1}: nečistá odpověď ({2}), neuloženo", place, f.error)));
                }),
            StopFlag());
        c.progress.End();
        // An error and a stop both return before site_ is changed or saved, so an incomplete scan
        // does not replace a complete record in the file.
        if (!outcome.result.Ok())
            return c.out.Fail(kExitFailure, TrF("uložení instalace: {1}", outcome.result.text));
        if (outcome.stopped)
            return c.out.Fail(InterruptedExitCode(),
                              TrF("{1}; soubor nebyl zapsán", InterruptedText()),
                              Json{{"interrupted", true}});
        // A name or note not given keeps the one loaded from the file. The time is renewed by each
        // save, although it concerns the whole file and only one line was read again.
        if (name_) site_.name = *name_;
        if (note_) site_.note = *note_;
        site_.taken = Rfc3339Now();
        size_t at = 0;
        // Looks for the line taken through the same interface. Ending at the size means there is
        // none, and that index is then exactly where push_back puts the new line: with two lines
        // and no match, at is 2 and lines[2] exists afterwards.
        while (at < site_.lines.size() && !SameInterface(site_.lines[at].interface, line.interface))
            ++at;
        if (at < site_.lines.size()) {
            // The new line knows nothing of the old one's source, so it is carried over before the
            // old line is overwritten; after the move it would be gone.
            line.source = site_.lines[at].source;
            site_.lines[at] = std::move(line);
        } else {
            site_.lines.push_back(std::move(line));
        }
        // From here on the record is read from site_, because line has been moved from. The
        // reference holds as long as the list of lines does not change.
        const SiteLine& saved = site_.lines[at];
        std::string error;
        if (SaveSite(site_, file_, error) != 0) return c.out.Fail(kExitUsage, error);
        // "saved" counts the clean modules only; the unclean places are listed apart with their
        // errors.
        if (c.out.Json()) {
            Json modules = Json::array();
            for (const SiteModule& m : saved.modules) {
                Json j = PlaceJson(m.address, m.baud, m.parityCode);
                j["identification"] = m.identification;
                j["firmware"] = m.firmware;
                modules.push_back(j);
            }
            Json unclean = Json::array();
            for (const SiteUnclean& u : saved.unclean) {
                Json j = PlaceJson(u.address, u.baud, u.parityCode);
                j["error"] = u.error;
                unclean.push_back(j);
            }
            c.out.Document(Json{{"file", file_},
                                {"interface", SiteInterfaceText(saved.interface)},
                                {"saved", saved.modules.size()},
                                {"modules", modules},
                                {"unclean", unclean},
                                {"elapsed_s", Seconds(outcome.elapsed)}});
        } else {
            c.out.Line(ForStdout(
                TrF("Uloženo {1}{2} do souboru {3} (linka {4}).",
                    TrN("{1} modul", "{1} moduly", "{1} modulů",
                        static_cast<long long>(saved.modules.size())),
                    (saved.unclean.empty() ? std::string()
                                           : TrF(", nečistých odpovědí {1}", saved.unclean.size())),
                    file_, SiteInterfaceText(saved.interface))));
        }
        // By now the file has been written, even with no clean module in the line. The failing
        // exit code and the message are what tells a script that the record holds no modules.
        if (saved.modules.empty()) {
            std::fputs(Tr("velta: žádný modul neodpověděl čistě\n"), stderr);
            return kExitFailure;
        }
        return kExitOk;
    }

    int CheckLines(Context& c) {
        ScanOptions scan;
        if (int r = choices_.Apply(c, scan); r != kExitOk) return r;
        // Given interface options replace the interface of each checked line, so a file with
        // several lines would have them all compared with one and the same bus. A file with a
        // single line leaves no doubt and needs no --line.
        if (InterfaceGiven(c) && site_.lines.size() > 1 && !line_)
            return c.out.Fail(
                kExitUsage,
                TrF("Soubor instalace má {1} linek; s volbami rozhraní zvolte --line N.",
                    site_.lines.size()));
        int code = kExitOk;
        // Gathers the findings, time and stop of the lines, so that the summary and the exit code
        // cover the whole check and not just the last line.
        SiteOutcome all;
        for (size_t k = 0; k < site_.lines.size(); ++k) {
            if (line_ && k != lineIndex_) continue;
            // A stop seen here, between two lines, does not set all.stopped, which is why
            // StopAsked is asked once more before the exit code is chosen.
            if (StopAsked()) break;
            const SiteLine& line = site_.lines[k];
            TData data;
            SiteLinkOptions link;
            if (int r = LineLink(c, line, data, link); r != kExitOk) return r;
            link.allowanceMs = scan.allowanceMs;
            link.waitMs = WaitTimeMs(c.connection);
            // A copy for each line, because the parities put in below belong to this line's record
            // and must not carry over to the next.
            ScanOptions lineScan = scan;
            if (IsModbus(data.InterfaceType) && !choices_.ParitiesGiven()) {
                // The parities the record holds, so that a full check finds its modules.
                lineScan.parityCodes.clear();
                // Each recorded parity is taken once, in the order of its first module: none,
                // even, none gives two codes. Doubles would make the search go through the same
                // addresses again. Negative codes stand for no parity and are skipped.
                for (const SiteModule& m : line.modules)
                    if (m.parityCode >= 0 &&
                        std::find(lineScan.parityCodes.begin(), lineScan.parityCodes.end(),
                                  static_cast<uint32_t>(m.parityCode)) ==
                            lineScan.parityCodes.end())
                        lineScan.parityCodes.push_back(static_cast<uint32_t>(m.parityCode));
                // If no module of the line has a recorded parity, the codes from Apply are used
                // instead.
                if (lineScan.parityCodes.empty()) lineScan.parityCodes = scan.parityCodes;
            }
            if (!c.out.Json() && site_.lines.size() > 1)
                c.out.Line(
                    ForStdout(TrF("linka {1}: {2}", k + 1, SiteInterfaceText(line.interface))));
            // The finding callback is empty because the findings are printed from the outcome once
            // the line is done; it still ends the progress display.
            const SiteOutcome outcome =
                RunCheckSiteLine(c.session, link, line, full_, lineScan,
                                 Callbacks(c, [](const SiteFinding&) {}), StopFlag());
            c.progress.End();
            for (const SiteFinding& f : outcome.findings) {
                // With JSON each finding is a document of its own, and the summary comes last.
                if (c.out.Json()) {
                    c.out.Document(FindingJson(line, k, f), false);
                    continue;
                }
                std::string text =
                    std::string(SiteStateText(f.state)) + ": " + FindingPlaceText(line, f);
                if (!f.identification.empty()) text += ", " + f.identification + " v." + f.firmware;
                if (f.state == SiteState::Unclean) text += " (" + f.error + ")";
                c.out.Line(ForStdout(text));
                PrintFindingDifferences(c, f);
            }
            std::string error;
            if (csv_ && WriteWholeFile(*csv_, SiteCheckCsv(line, outcome)) != 0)
                c.out.Warn(TrF("tabulku {1} nelze zapsat", *csv_));
            if (html_ &&
                WriteWholeFile(*html_, SiteCheckHtml(site_, line, outcome, Rfc3339Now())) != 0)
                c.out.Warn(TrF("stránku {1} nelze zapsat", *html_));
            all.findings.insert(all.findings.end(), outcome.findings.begin(),
                                outcome.findings.end());
            all.elapsed += outcome.elapsed;
            // A line that fails does not end the loop: the remaining lines are still checked and
            // the failure is kept in code. The value returned by Fail is not needed, since the
            // exit code is chosen at the end.
            if (!outcome.result.Ok()) {
                c.out.Fail(kExitFailure,
                           TrF("kontrola linky {1}: {2}", k + 1, outcome.result.text));
                code = kExitFailure;
            }
            if (outcome.stopped) all.stopped = true;
        }
        if (c.out.Json()) {
            // "summary" marks this document among those of the findings. "in_order" also asks for
            // no failure and no stop, because InOrder alone would judge just the findings gathered
            // so far.
            Json summary{{"summary", true},
                         {"modules", all.findings.size()},
                         {"in_order", all.InOrder() && code == kExitOk && !all.stopped}};
            // The states are named one by one, so each has its count in the summary even when it
            // is 0. A new state has to be added to this list to be counted.
            for (SiteState s : {SiteState::Ok, SiteState::Changed, SiteState::Missing,
                                SiteState::Moved, SiteState::New, SiteState::Unclean})
                summary[SiteStateWord(s)] = all.Count(s);
            summary["elapsed_s"] = Seconds(all.elapsed);
            if (all.stopped) summary["interrupted"] = true;
            c.out.Document(summary, false);
        } else {
            c.out.Line(ForStdout(SiteSummaryText(all) + "."));
        }
        // The order sets the priority: a stop first, then a line that failed, then differences. An
        // incomplete check must not pass for a verdict about the modules.
        if (all.stopped || StopAsked()) return InterruptedExitCode();
        if (code != kExitOk) return code;
        return all.InOrder() ? kExitOk : kExitMismatch;
    }

    int Replace(Context& c) {
        // lineIndex_ and replaced_ were settled by Check, which also made sure that this line
        // holds the address.
        const SiteLine& line = site_.lines[lineIndex_];
        TData data;
        SiteLinkOptions link;
        if (int r = LineLink(c, line, data, link); r != kExitOk) return r;
        // Apply looks at the interface type of the context it gets, so it needs the line's data;
        // the type in c may be another one, and the parities would then be handled wrongly.
        Context lc{c.common, c.out, c.session, data, c.progress, c.connection};
        link.waitMs = WaitTimeMs(c.connection);
        ReplaceSource source;
        // The scan choices and their allowance count only with --find. Otherwise the new module is
        // expected at one place and the link keeps its own allowance.
        if (find_) {
            source.scan = true;
            if (int r = choices_.Apply(lc, source.scanOptions); r != kExitOk) return r;
            link.allowanceMs = source.scanOptions.allowanceMs;
        }
        // The results are used without a test because Check has accepted the same texts. An option
        // not given leaves the default of ReplaceSource. A speed goes from text to the module's
        // code and back to Bd, so only speeds the module knows can get here.
        if (fromAddress_) source.address = static_cast<uint8_t>(*Number(*fromAddress_, 0, 255));
        if (fromSpeed_) source.baud = SpeedCodeToBaud(*SpeedCodeOf(*fromSpeed_));
        if (fromParity_)
            source.parityCode = static_cast<int>(ParityWithWord(*fromParity_)->driverCode);
        const ReplaceOutcome outcome =
            RunReplaceSiteModule(c.session, link, line, replaced_, source,
                                 Callbacks(c, [](const SiteFinding&) {}), StopFlag());
        c.progress.End();
        // Check ensured that the address is in this line, so the index is not negative. This is
        // the recorded module, whose place the new one is to take.
        const SiteModule& record = line.modules[static_cast<size_t>(RecordAt(line, replaced_))];
        Json doc{{"address", replaced_}, {"file", file_}};
        // Tested before the result, because a stop may come when part of the module is already
        // written. The user has to learn which fields are in and which are not, so the report
        // gives both.
        if (outcome.stopped) {
            const RestoreOutcome& w = outcome.written;
            doc["interrupted"] = true;
            doc["bytes_written"] = w.written;
            doc["fields_written"] = w.fieldsWritten;
            doc["fields_left"] = w.fieldsLeft;
            std::string text = TrF("{1}; zapsáno {2}", InterruptedText(), Bytes(w.written));
            if (!w.labelsWritten.empty()) {
                text += " (";
                // The comma goes before each label but the first, so two labels a and b read "(a,
                // b)".
                for (size_t k = 0; k < w.labelsWritten.size(); ++k)
                    text += (k ? ", " : "") + w.labelsWritten[k];
                text += ")";
            }
            if (!w.labelsLeft.empty())
                text += TrF(", nezapsáno {1}", TrN("{1} položka", "{1} položky", "{1} položek",
                                                   static_cast<long long>(w.labelsLeft.size())));
            return c.out.Fail(InterruptedExitCode(), text, doc);
        }
        // A refusal is a usage error and not a failure of the link. If the intended source is
        // itself a recorded module, the document names its place, so the user sees which module
        // would have been overwritten.
        if (outcome.result.kind == Result::Kind::Refused) {
            if (outcome.sourceRecord >= 0) {
                const SiteModule& m = line.modules[static_cast<size_t>(outcome.sourceRecord)];
                doc["source_is_recorded"] = PlaceJson(m.address, m.baud, m.parityCode);
            }
            return c.out.Fail(kExitUsage, outcome.result.text, doc);
        }
        if (!outcome.result.Ok())
            return c.out.Fail(kExitFailure, TrF("náhrada modulu: {1}", outcome.result.text), doc);
        // The finding of the closing check holds the place where the new module was reached, which
        // may still be the old one: the recorded address and speed take effect after the power has
        // been switched off and on.
        const SiteFinding& f = outcome.check;
        const std::string place = PlaceText(f.address, f.baud, f.parityCode);
        const std::string later =
            TrF("Modul odpovídá na adrese {1} a rychlosti {2} Bd až po vypnutí a zapnutí napájení.",
                record.address, record.baud);
        if (c.out.Json()) {
            doc["replacement"] = PlaceJson(f.address, f.baud, f.parityCode);
            doc["bytes_written"] = outcome.written.written;
            doc["fields_written"] = outcome.written.fieldsWritten;
            doc["check"] = FindingJson(line, lineIndex_, f);
            doc["note"] = later;
            c.out.Document(doc);
        } else {
            c.out.Line(ForStdout(TrF(
                "Do modulu {1} v.{2} ({3}) zapsáno {4}; kalibrační konstanty zůstaly jeho vlastní.",
                f.identification, f.firmware, place, Bytes(outcome.written.written))));
            c.out.Line(ForStdout(TrF("Kontrola proti záznamu: {1}.", SiteStateText(f.state))));
            PrintFindingDifferences(c, f);
            // If the check reached the module at address 1 and the record says 12, the note is
            // printed. If address and speed are already those of the record, nothing will change
            // at power-on and the text leaves it out; the JSON document always has it.
            if (f.address != record.address || f.baud != record.baud) c.out.Line(ForStdout(later));
        }
        // A finished write is not enough: unless the comparison with the record comes out as Ok,
        // the command returns kExitMismatch.
        return f.state == SiteState::Ok ? kExitOk : kExitMismatch;
    }

    static std::string Rfc3339Now() { return Rfc3339Time(std::chrono::system_clock::now()); }

    std::string action_, file_;
    std::optional<std::string> name_, note_, csv_, html_, line_, address_, fromAddress_, fromSpeed_,
        fromParity_;
    bool full_ = false, find_ = false;
    ScanChoices choices_;
    // Loaded by Check. Save puts its line in and writes the whole back, so the file's other lines
    // survive; check and replace read from it.
    Site site_;
    // Counts from 0. Check sets it from --line, and for replace also from the address. CheckLines
    // looks at it only when --line was given, so the default 0 does not limit a check to the first
    // line.
    size_t lineIndex_ = 0;
    uint8_t replaced_ = 0;
};

}  // namespace

std::unique_ptr<Command> SiteCommand() { return std::make_unique<SiteRun>(); }
