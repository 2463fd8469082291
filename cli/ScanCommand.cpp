// scan: every module on the line, as found; it opens the interface itself.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "base/Text.h"
#include "cli/Command.h"
#include "cli/TerminalText.h"
#include "connection/BusScan.h"
#include "connection/Pripojeni.h"

namespace {

// "all", or speeds in Bd separated by commas; the codes, empty for all nine.
std::optional<std::vector<uint8_t>> ScanSpeedsOf(const std::string& text) {
    std::vector<uint8_t> codes;
    if (text == "all") return codes;
    size_t at = 0;
    // The bound is <= so that the last piece is read too. For "9600,19200" the first comma is at
    // 4, then find fails, the size 10 stands in for it, and at becomes 11, which ends the loop. A
    // trailing comma or an empty text hands an empty piece to SpeedCodeOf.
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const auto code = SpeedCodeOf(text.substr(at, comma - at));
        // One unknown piece refuses the whole list. The loop runs at least once and each pass adds
        // a code or returns here, so an empty list can come only from "all".
        if (!code) return std::nullopt;
        codes.push_back(*code);
        at = comma + 1;
    }
    return codes;
}

// Takes the list apart like ScanSpeedsOf, but "all" is written out as the codes of kParities
// instead of an empty list. Repeated words are kept, so "even,even" gives the code twice.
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
    // The key is left out when the code belongs to no known parity, so a script must not count on
    // it.
    if (const ParityInfo* parity = ParityWithCode(m.parityCode)) doc["parity"] = parity->word;
    doc["clean"] = m.clean;
    // A clean answer carries the identification and firmware, an unclean one the result and error,
    // never both pairs; "clean" tells which to read.
    if (m.clean) {
        doc["identification"] = m.ident;
        doc["firmware"] = m.firmware;
    } else {
        doc["result"] = m.result;
        doc["error"] = m.text;
    }
    return doc;
}

// A negative parity code means that parity plays no part, and the text then leaves it out.
std::string FoundText(const FoundModule& m) {
    const std::string where = m.parityCode >= 0 ? TrF("adresa {1}, {2} Bd, parita {3}", m.address,
                                                      m.baud, ParityText(m.parityCode))
                                                : TrF("adresa {1}, {2} Bd", m.address, m.baud);
    if (m.clean) return where + ": " + m.ident + " v." + m.firmware;
    return TrF("{1}: něco zde odpovídá, ale ne čistě ({2})", where, m.text);
}

}  // namespace

void ScanChoices::Add(CLI::App& sub) {
    // The stored callback keeps a reference to the target member, so this object must stay in
    // place until parsing is over. The targets are optional so that Apply can tell a choice left
    // out from one that was typed.
    auto option = [&sub](const char* name, std::optional<std::string>& target, const char* text,
                         const char* help) {
        sub.add_option_function<std::string>(
               name, [&target](const std::string& v) { target = v; }, help)
            ->option_text(text)
            ->group(Tr(kCommandOptionGroup));
    };
    option("--speeds", speeds_, "9600,19200|all",
           Tr("rychlosti v Bd oddělené čárkou, nebo all (výchozí all: všech devět, "
              "nejčastější první)"));
    option("--addresses", addresses_, "A-B", Tr("rozsah adres (výchozí 1-255)"));
    option("--parities", parities_, "none,even,odd|all",
           Tr("parity pro modbus (výchozí ta z --parity, jinak even)"));
    option("--allowance", allowance_, "MS",
           Tr("rezerva na odpověď modulu a zpoždění převodníku v ms navíc k době linky "
              "(výchozí 10; pro pomalé moduly a převodníky víc)"));
}

// Turns the typed texts into scan options for scan and for the site actions. A choice that was not
// given leaves the field as the caller set it, except for parities on Modbus and the wait time.
// After a failure the options may be partly filled and are not to be used.
int ScanChoices::Apply(Context& c, ScanOptions& options) const {
    if (speeds_) {
        const auto codes = ScanSpeedsOf(*speeds_);
        if (!codes)
            return c.out.Fail(
                kExitUsage,
                TrF("rychlosti --speeds {1} nejsou rychlosti modulu oddělené čárkou, ani all",
                    *speeds_));
        options.speedCodes = *codes;
    }
    if (addresses_) {
        const std::string& a = *addresses_;
        // Without a dash find gives npos, so the first substr takes the whole text and the last
        // address equals the first: "5" scans 5 to 5, "1-20" scans 1 to 20, and "20-1" is refused.
        const size_t dash = a.find('-');
        const auto first = Number(a.substr(0, dash), 0, 255);
        const auto last = dash == std::string::npos ? first : Number(a.substr(dash + 1), 0, 255);
        if (!first || !last || *first > *last)
            return c.out.Fail(
                kExitUsage, TrF("rozsah adres --addresses {1} má být A-B (0 až 255, A nejvýše B), "
                                "nebo jedna adresa",
                                a));
        // Both numbers were limited to 0 to 255 above, so the casts lose nothing.
        options.firstAddress = static_cast<uint8_t>(*first);
        options.lastAddress = static_cast<uint8_t>(*last);
    }
    // Parity is a matter of Modbus here. On other interfaces the codes stay as they were and the
    // text of --parities is not looked at.
    if (IsModbus(c.data.InterfaceType)) {
        if (parities_) {
            const auto codes = ScanParitiesOf(*parities_);
            if (!codes)
                return c.out.Fail(kExitUsage,
                                  TrF("parity --parities {1} mají být none, even, odd oddělené "
                                      "čárkou, nebo all",
                                      *parities_));
            options.parityCodes = *codes;
        } else {
            // Without --parities the scan tries the single parity of the connection, so the number
            // of probes does not grow unasked.
            options.parityCodes = {ParityToDriverCode(c.data.Parity)};
        }
    }
    if (allowance_) {
        const auto ms = Number(*allowance_, 0, 1000);
        if (!ms)
            return c.out.Fail(kExitUsage,
                              TrF("rezerva --allowance {1} má být 0 až 1000 ms", *allowance_));
        options.allowanceMs = static_cast<uint32_t>(*ms);
    }
    // The wait time comes from the connection options and not from the scan choices, so it is set
    // whether or not a choice was typed.
    options.waitMs = WaitTimeMs(c.connection);
    return kExitOk;
}

// Builds what the scan is to open from the connection data in the context. Site passes a context
// with a recorded line's data to open that line instead.
int ScanChoices::Target(const Context& c, LinkTarget& target) {
    const ConnectionEntries entries = EntriesFor(c.data);
    std::string error;
    if (ScanInterfaceFromEntries(c.data, c.data.InterfaceType, entries.portOrAddress,
                                 entries.udpPort, c.data.EuartIndex, &target, &error) != 0)
        return c.out.Fail(kExitUsage, error);
    target.device = ChosenDevice(c.data);
    return kExitOk;
}

namespace {

class Scan : public Command {
public:
    const char* Name() const override { return "scan"; }
    const char* Help() const override {
        return Tr(
            "najde moduly na sběrnici: zkusí každou adresu při zvolených rychlostech; nic "
            "nezapisuje");
    }
    const char* Usage() const override {
        return Tr(
            "  scan [--speeds 9600,19200|all] [--addresses 1-255] [--first]\n"
            "       [--parities none,even,odd|all] [--allowance MS]\n"
            "                                 najde moduly na sběrnici (nic nezapisuje)\n");
    }
    bool NeedsModule() const override { return false; }
    void AddOptions(CLI::App& sub) override {
        choices_.Add(sub);
        sub.add_flag("--first", first_, Tr("skončí u prvního modulu, který odpoví čistě"))
            ->group(Tr(kCommandOptionGroup));
    }
    int Run(Context& c) override {
        ScanOptions options;
        // The choices and the interface are settled before RunBusScan is called, so a wrong option
        // sends nothing.
        if (int r = choices_.Apply(c, options); r != kExitOk) return r;
        options.stopAtFirst = first_;
        if (int r = ScanChoices::Target(c, options.open); r != kExitOk) return r;

        // Atomic because the progress callback sets it on the worker while the scan is running. It
        // lives in this frame along with the callbacks, which holds because Run does not return
        // before the scan does.
        std::atomic<bool> stop{false};
        ScanCallbacks callbacks;
        // Both run on the session's worker while this thread waits for the scan.
        callbacks.found = [&](const FoundModule& m) {
            // The progress display is ended first, so that a found module does not land in the
            // middle of it.
            c.progress.End();
            if (c.out.Json())
                c.out.Document(FoundJson(m), false);
            else
                c.out.Line(ForStdout(FoundText(m)));
        };
        callbacks.progress = [&](const ScanProgress& p) {
            // This is the one place in Run that sets the flag, so a stop travels to the scan
            // through its own progress reports.
            if (StopAsked()) stop = true;  // Ctrl+C: between two probes
            if (p.parityCode >= 0)
                c.progress.Show(TrF(
                    "hledání: {1} Bd, parita {2}, adresa {3} ({4} z {5}), zbývá {6}", p.baud,
                    ParityText(p.parityCode), p.address, p.done, p.total, DurationText(p.left)));
            else
                c.progress.Show(TrF("hledání: {1} Bd, adresa {2} ({3} z {4}), zbývá {5}", p.baud,
                                    p.address, p.done, p.total, DurationText(p.left)));
        };
        const ScanOutcome outcome = RunBusScan(c.session, options, callbacks, stop);
        c.progress.End();

        const double seconds = std::chrono::duration<double>(outcome.elapsed).count();
        if (c.out.Json()) {
            // The summary follows the documents of the single modules. "done" is true only without
            // an error and without a stop; the time is rounded to tenths, so 12.34 s becomes 12.3.
            Json summary{{"done", outcome.result == 0 && !outcome.stopped},
                         {"found", outcome.found},
                         {"unclean", outcome.unclean},
                         {"probes", outcome.probes},
                         {"elapsed_s", std::round(seconds * 10) / 10}};
            if (outcome.result != 0) summary["error"] = outcome.text;
            if (outcome.stopped) {
                summary["interrupted"] = true;
                summary["exit_code"] = InterruptedExitCode();
            }
            c.out.Document(summary, false);
        } else {
            c.out.Line(TrF("Nalezeno modulů: {1}, nečistých odpovědí: {2}; {3} za {4} s.",
                           outcome.found, outcome.unclean,
                           TrN("{1} dotaz", "{1} dotazy", "{1} dotazů",
                               static_cast<long long>(outcome.probes)),
                           Decimal(seconds, 1)));
        }
        // The summary is already out, so modules found before an error or a stop are not lost. An
        // error wins over a stop, and a stop over an empty result, which after a broken scan would
        // prove nothing.
        if (outcome.result != 0) {
            std::fprintf(stderr, "velta: %s\n",
                         TrF("hledání skončilo chybou: {1}", outcome.text).c_str());
            return kExitFailure;
        }
        if (outcome.stopped) {
            std::fprintf(stderr, "velta: %s\n", TrF("hledání {1}", InterruptedText()).c_str());
            return InterruptedExitCode();
        }
        // Unclean answers do not count: with none found and two unclean ones the command still
        // fails, as the message says.
        if (outcome.found == 0) {
            std::fputs(Tr("velta: žádný modul neodpověděl čistě\n"), stderr);
            return kExitFailure;
        }
        return kExitOk;
    }

private:
    ScanChoices choices_;
    bool first_ = false;
};

}  // namespace

std::unique_ptr<Command> ScanCommand() { return std::make_unique<Scan>(); }
