/*
 * Runs the three jobs on a line of modules: saving what a scan finds as the record, checking the
 * line against its record, and writing a recorded configuration into a replacement module. Each
 * job builds a Run, which opens the link or borrows the session's, reads modules place by place,
 * and must be closed on every path after a successful Open. Findings go to the callbacks as they
 * arise and are also gathered in the outcome. A stop or a link failure ends the reading early, but
 * the link is still set back. The Run... functions at the end pass the same jobs to the session.
 */
#include "site/SiteCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/Cp1250.h"
#include "base/InterfaceKind.h"
#include "base/Text.h"
#include "connection/Pripojeni.h"
#include "link/ConfigMap.h"
#include "link/RBxxx.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes bytes 1 to 4 of the answer; d[0] is not part of the text.
std::string Chars4(const ModuleAnswer& a) {
    std::string s;
    for (size_t k = 1; k < 5; ++k) s.push_back(static_cast<char>(a.d[k]));
    return s;
}

// Parity must be equal here, so -1 matches only -1; RecordedUnit, in contrast, lets a negative
// parity match any.
bool SamePlace(uint8_t address, uint32_t baud, int parity, const SiteModule& m) {
    return address == m.address && baud == m.baud && parity == m.parityCode;
}

// The link of one run: opened when the session has none, and set back as it was at the end.
class Run {
public:
    // Only keeps references, so the options, the callbacks and the stop flag must outlive the run.
    // Nothing is opened here, and no destructor closes the link: Open comes first, and Close has
    // to be called by hand.
    Run(ModuleSession& session, const SiteLinkOptions& options, const SiteCallbacks& callbacks,
        const std::atomic<bool>& stop)
        : session_(session), options_(options), callbacks_(callbacks), stop_(stop) {}

    bool Open(Result& result) {
        // Taken before anything can fail, so Elapsed also holds for a run whose link did not open.
        started_ = Clock::now();
        link_ = session_.Link();
        // A zero handle means the session has no link. The flag decides in Close between closing
        // the link and setting the borrowed one back.
        ownLink_ = link_.handle == 0;
        if (!ownLink_) return true;
        const int r = session_.OpenLink(options_.open, 0);
        if (r != 0) {
            result = Result::Failure(r, Tr(kInitFailedPrefix) + session_.ResultText(r));
            session_.CloseLink();  // a failed _Init leaves its library bound
            return false;
        }
        // Read again after opening, so that Kind tells the interface now in use and not the empty
        // link from before.
        link_ = session_.Link();
        return true;
    }

    // Sets the link back; false when that failed (result gets it unless it holds a failure).
    bool Close(Result& result) {
        if (ownLink_) {
            session_.CloseLink();
            return true;
        }
        // Place changed the address, speed, wait and parity of a borrowed link. The address comes
        // from the copy taken in Open, the settings from options_.restore.
        session_.SetAddress(link_.address);
        const int r = session_.ConfigureLink(options_.restore);
        if (r == 0) return true;
        // An earlier failure is the cause the user needs to see, so a failed restore does not
        // overwrite it.
        if (result.Ok()) result = Failure(r);
        return false;
    }

    // Pairs a code with the session's text for it, so that callers handle bare codes until one of
    // them ends the run.
    Result Failure(int code) const { return Result::Failure(code, session_.ResultText(code)); }
    uint8_t Kind() const { return link_.kind; }
    Clock::duration Elapsed() const { return Clock::now() - started_; }
    bool StopAsked() const { return stop_; }

    // Speed, the line's normal wait and parity, then the module address. A module known to be
    // there is read with the full wait: the scan's short probe wait is for unknown places, and
    // a reply a busy computer hands on late must not read as a fault.
    int Place(uint8_t address, uint32_t baud, int parityCode) {
        // A wait given in the options wins; 0 means the wait that belongs to the speed.
        const uint32_t wait =
            options_.waitMs != 0 ? options_.waitMs : SpeedCodeToWaitTime(BaudToSpeedCode(baud));
        // The link settings have no "no parity recorded" value: a negative code goes to the driver
        // as 0.
        const int r = session_.ConfigureLink(
            LinkSettings{baud, wait, parityCode < 0 ? 0u : static_cast<uint32_t>(parityCode)});
        session_.SetAddress(address);
        return r;
    }

    // The identification at the place set; 0 and its characters, or the failing code.
    int Ident(std::string& name, std::string& firmware) {
        // Three answers of four characters make twelve: 0 to 7 are the identification, 8 to 11 the
        // firmware. Both outputs are set only after all three parts have come, so a timeout on the
        // way leaves the identification empty. The callers use that to tell a silent place from a
        // module that fell silent later.
        std::string bytes;
        for (uint8_t part = 0; part < 3; ++part) {
            const ModuleAnswer a = session_.Exchange(ModuleCommand{cmdReadIdent, part, {}});
            if (a.result != 0) return a.result;
            bytes += Chars4(a);
        }
        name = Cp1250ToUtf8(bytes.substr(0, 8));
        firmware = Cp1250ToUtf8(bytes.substr(8, 4));
        return 0;
    }

    // The stop flag is polled during the reading, so a stop need not wait for the whole image; it
    // comes back as kReadStopped.
    int Image(ConfigImage& image) {
        return ReadConfigImage(session_, image, {}, nullptr, [this] { return StopAsked(); });
    }

    // Identification and image at a place into f; 0, kReadStopped, or the failing code.
    int ReadModule(SiteFinding& f) {
        // The order matters: the place has to be set before the identification is asked for, and a
        // silent place fails there, before the longer image reading begins.
        if (const int r = Place(f.address, f.baud, f.parityCode); r != 0) return r;
        if (const int r = Ident(f.identification, f.firmware); r != 0) return r;
        return Image(f.image);
    }

    // A module a scan found, read whole into f (Unclean when it answered but not cleanly). False
    // when the run ends here: stopped, or the link failed (outcome says which).
    bool ReadFound(const FoundModule& m, SiteFinding& f, SiteOutcome& outcome) {
        f.address = m.address;
        f.baud = m.baud;
        f.parityCode = m.parityCode;
        // A damaged answer is not read further; the code and text from the scan become the
        // finding.
        if (!m.clean) {
            f.state = SiteState::Unclean;
            f.result = m.result;
            f.error = m.text;
            return true;
        }
        const int r = ReadModule(f);
        // The flag is looked at as well as the code: a stop asked for just as the reading
        // succeeded still ends the run, and this module is not reported.
        if (r == kReadStopped || StopAsked()) {
            outcome.stopped = true;
            return false;
        }
        // A link failure concerns the whole line and ends the run; any other code, dealt with
        // below, concerns this one module and the run goes on.
        if (IsLinkFailure(r)) {
            outcome.result = Failure(r);
            return false;
        }
        if (r != 0) Unclean(f, r);
        return true;
    }

    // What was read before the failure stays in f, so a module whose image failed still shows its
    // identification.
    void Unclean(SiteFinding& f, int code) {
        f.state = SiteState::Unclean;
        f.result = code;
        f.error = session_.ResultText(code);
    }

    void Progress(const std::string& step, int done, int total) {
        if (!callbacks_.progress) return;
        SiteProgress p;
        p.step = step;
        p.done = done;
        p.total = total;
        // The pace so far carried over to what is left.
        if (done > 0) {
            // With 2 of 8 steps done in 10 s, 10 * (8 - 2) / 2 gives 30 s left. At done = 0 there
            // is no pace to go by and the division would fail, so left keeps its default.
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Elapsed());
            p.left = spent * (total - done) / done;
        }
        callbacks_.progress(p);
    }

    void Found(const SiteFinding& f) {
        if (callbacks_.finding) callbacks_.finding(f);
    }

    ScanOutcome Scan(const ScanOptions& chosen, std::vector<FoundModule>& found) {
        // The caller chooses what to search; how the link is opened, set back and timed comes from
        // this run's options, so that the scan and the readings around it agree.
        ScanOptions scan = chosen;
        scan.open = options_.open;
        scan.restore = options_.restore;
        scan.allowanceMs = options_.allowanceMs;
        scan.waitMs = options_.waitMs;
        ScanCallbacks callbacks;
        // Modules are only gathered here. They are read after ScanBus returns, because reading one
        // sets the link to another place.
        callbacks.found = [&found](const FoundModule& m) { found.push_back(m); };
        callbacks.progress = [this](const ScanProgress& p) {
            if (!callbacks_.progress) return;
            SiteProgress s;
            // A negative parity code means the scan has none to show, and the step is then worded
            // without it.
            std::string step = TrF("hledání: {1} Bd", p.baud);
            if (p.parityCode >= 0) step += TrF(", parita {1}", ParityText(p.parityCode));
            s.step = TrF("{1}, adresa {2}", step, p.address);
            s.done = p.done;
            s.total = p.total;
            s.left = p.left;
            callbacks_.progress(s);
        };
        return ScanBus(session_, scan, callbacks, stop_);
    }

    ModuleSession& session_;

private:
    const SiteLinkOptions& options_;
    const SiteCallbacks& callbacks_;
    const std::atomic<bool>& stop_;
    ModuleLink link_;
    bool ownLink_ = false;
    Clock::time_point started_;
};

// The differences of what a module holds against its record: the calibration words apart.
void Compare(SiteFinding& f, const SiteModule& record, bool placeToo) {
    // Cleared first, so comparing the same finding again, as after a replacement, does not add to
    // old results.
    f.differences.clear();
    f.calibration.clear();
    // Identification and firmware are compared here by hand and make one difference between them,
    // reported whatever placeToo says.
    if (f.identification != record.identification || f.firmware != record.firmware) {
        ProfileDifference d;
        d.field = "identification";
        d.label = Tr("Identifikace");
        d.moduleText = f.identification + " v." + f.firmware;
        d.fileText = record.identification + " v." + record.firmware;
        d.moduleJson = "\"" + d.moduleText + "\"";
        d.fileJson = "\"" + d.fileText + "\"";
        d.inScope = true;
        f.differences.push_back(std::move(d));
    }
    for (ProfileDifference& d :
         DiffProfile(f.image, record.profile.image, RestoreOptions(true, true, true))) {
        // Calibration differences go to a list of their own and do not count towards Changed. With
        // placeToo false only the outputs remain: a moved module differs in its place by
        // definition, and its finding shows that already.
        if (d.scope == ProfileScope::Calibration)
            f.calibration.push_back(std::move(d));
        else if (placeToo || d.scope == ProfileScope::Outputs)
            f.differences.push_back(std::move(d));
    }
}

// Only the calibration scope is asked for, and the first difference settles it. Two units that
// both hold the factory words match each other, so a match proves the same unit only where the
// record's words are not the factory ones.
bool CalibrationMatches(const ConfigImage& image, const SiteModule& record) {
    for (const ProfileDifference& d :
         DiffProfile(image, record.profile.image, RestoreOptions(false, true, false)))
        if (d.scope == ProfileScope::Calibration) return false;
    return true;
}

// Every output with the calibration block a module leaves the factory with (offset 0, gain
// 10000, 10000, 0): such words tell no unit from another.
bool FactoryCalibration(const ConfigImage& image) {
    // Words are stored low byte first: 0x10, 0x27 is 0x2710 = 10000.
    static constexpr uint8_t kFactory[kCalibrationBytes] = {0, 0, 0x10, 0x27, 0x10, 0x27, 0, 0};
    for (int output = 0; output < 4; ++output)
        for (int k = 0; k < kCalibrationBytes; ++k) {
            // A byte absent from the image counts as not factory, so an incomplete image is never
            // taken for a fresh module's.
            const auto at = image.find(CalibrationAddress(output, k));
            if (at == image.end() || at->second != kFactory[k]) return false;
        }
    return true;
}

// The outputs' ranges, formats and power-up values are what a module leaves the factory with.
bool FactoryOutputs(const ConfigImage& image) {
    // Only the bytes below the speed code and those from the initial values up to the calibration
    // are looked at, and each must be 0. The speed and the address do not matter here, and bytes
    // absent from the image are not noticed.
    for (const auto& [address, value] : image)
        if (address < cfgSpeedCode || (address >= cfgInitialValue && address < cfgCalibration))
            if (value != 0) return false;
    return true;
}

// The record's module (other than skip) that the module read into f is, or -1. A calibrated
// unit is known by its calibration words wherever it answers. At a recorded place, a module
// that nothing tells apart from the one recorded there is taken for it: only a different
// calibrated unit, or a factory-fresh module where the record holds a configured one, is not.
int RecordedUnit(const SiteLine& line, const SiteFinding& f, int skip) {
    // Say record 5 at 9600 Bd holds calibration words of its own. A module of the same type with
    // those words is record 5 even when it answers at address 1 and 19200 Bd. One with other words
    // is not, even at address 5 and 9600 Bd. The first record that fits is given.
    for (size_t j = 0; j < line.modules.size(); ++j) {
        if (static_cast<int>(j) == skip) continue;
        const SiteModule& r = line.modules[j];
        if (r.identification != f.identification) continue;
        const bool calibrated = !FactoryCalibration(r.profile.image);
        const bool sameUnit = CalibrationMatches(f.image, r);
        // Tested before the place, because a calibrated unit may have been moved.
        if (calibrated && sameUnit) return static_cast<int>(j);
        // A negative parity on either side means it is not known, so it cannot tell two places
        // apart.
        const bool samePlace =
            f.address == r.address && f.baud == r.baud &&
            (f.parityCode < 0 || r.parityCode < 0 || f.parityCode == r.parityCode);
        if (!samePlace) continue;
        if (calibrated && !sameUnit) continue;
        const bool fresh = FactoryCalibration(f.image) && FactoryOutputs(f.image);
        // From here on the record has factory calibration, so only the outputs can show that a
        // fresh module is not the configured one. If the record's outputs are factory values too,
        // nothing tells them apart and the recorded module is assumed.
        if (fresh && !FactoryOutputs(r.profile.image)) continue;
        return static_cast<int>(j);
    }
    return -1;
}

// Recorded modules in the record's order, then the rest by place.
void Order(std::vector<SiteFinding>& findings) {
    // The sort is stable, so findings that differ only in parity keep the order in which they were
    // found.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const SiteFinding& a, const SiteFinding& b) {
                         const bool ra = a.record >= 0, rb = b.record >= 0;
                         if (ra != rb) return ra;
                         // Both have a record here, since the line above has settled the mixed
                         // case; the indexes can be compared directly.
                         if (ra) return a.record < b.record;
                         if (a.address != b.address) return a.address < b.address;
                         return a.baud < b.baud;
                     });
}

}  // namespace

namespace {

struct StateNames {
    SiteState state;
    const char* word;
    const char* text;
};
// The word is given out as it stands, while the text is translated each time it is asked for.
constexpr StateNames kStateNames[] = {
    {SiteState::Ok, "ok", TrLater("v pořádku")},
    {SiteState::Changed, "changed", TrLater("změněn")},
    {SiteState::Missing, "missing", TrLater("chybí")},
    {SiteState::Moved, "moved", TrLater("přesunut")},
    {SiteState::New, "new", TrLater("nový")},
    {SiteState::Unclean, "unclean", TrLater("nečistá odpověď")},
};

// A state without a row gets the first one and would read as "ok", so a new SiteState needs a row
// in the table.
const StateNames& NamesOf(SiteState state) {
    for (const StateNames& n : kStateNames)
        if (n.state == state) return n;
    return kStateNames[0];
}

}  // namespace

const char* SiteStateWord(SiteState state) { return NamesOf(state).word; }
const char* SiteStateText(SiteState state) { return Tr(NamesOf(state).text); }

int SiteOutcome::Count(SiteState state) const {
    return static_cast<int>(
        std::count_if(findings.begin(), findings.end(),
                      [state](const SiteFinding& f) { return f.state == state; }));
}

// True for an empty list as well, and neither the result nor the stop is considered: a run that
// failed at once is also "in order" here. Look at those two first.
bool SiteOutcome::InOrder() const {
    return std::all_of(findings.begin(), findings.end(),
                       [](const SiteFinding& f) { return f.state == SiteState::Ok; });
}

int SiteLinkTarget(const TData& data, const SiteInterface& recorded, LinkTarget& target,
                   std::string& error) {
    const auto kind = KindOfCliWord(recorded.kind);
    if (!kind) {
        error = TrF("neznámé rozhraní {1}", recorded.kind);
        return kDrvNotAvailable;
    }
    // Worked out on a copy, so the interface chosen in the shared data stays as it is.
    TData chosen = data;
    chosen.InterfaceType = *kind;
    ConnectionEntries entries = EntriesFor(chosen);
    int euart = chosen.EuartIndex;
    if (KindInfo(*kind)->parameter == KindParameter::Euart) {
        // The record counts ports from 1, the index from 0: "2" gives 1. With no parameter the
        // first port is taken.
        euart = recorded.parameter.empty() ? 0 : std::atoi(recorded.parameter.c_str()) - 1;
    } else if (!recorded.parameter.empty()) {
        entries.portOrAddress = recorded.parameter;
    }
    // What the record leaves empty keeps the entry made from the caller's data.
    if (!recorded.udpPort.empty()) entries.udpPort = recorded.udpPort;
    const int r = ScanInterfaceFromEntries(chosen, *kind, entries.portOrAddress, entries.udpPort,
                                           euart, &target, &error);
    // The recorded device replaces the one worked out above, and only when the target is valid.
    if (r == 0 && !recorded.device.empty()) target.device = recorded.device;
    return r;
}

// Gives the first module with the address, whatever its speed; saving keeps addresses unique in a
// line, which makes that enough.
int RecordAt(const SiteLine& line, uint8_t address) {
    for (size_t k = 0; k < line.modules.size(); ++k)
        if (line.modules[k].address == address) return static_cast<int>(k);
    return -1;
}

std::string FindingPlaceText(const SiteLine& line, const SiteFinding& f) {
    // A moved module shows both places, the recorded one first, for example address 5, 9600 Bd and
    // then the place where it answers now.
    if (f.state == SiteState::Moved && f.record >= 0) {
        const SiteModule& m = line.modules[static_cast<size_t>(f.record)];
        return TrF("adresa {1}, {2} Bd → {3}", m.address, m.baud,
                   PlaceText(f.address, f.baud, f.parityCode));
    }
    return PlaceText(f.address, f.baud, f.parityCode);
}

SiteOutcome SaveSiteLine(ModuleSession& session, const SiteLinkOptions& link,
                         const ScanOptions& scan, SiteLine& line, const SiteCallbacks& callbacks,
                         const std::atomic<bool>& stop) {
    SiteOutcome outcome;
    Run run(session, link, callbacks, stop);
    // Emptied before the link is opened: after a failed opening the line holds no modules, so a
    // caller that wants to keep the old record passes another object.
    line.modules.clear();
    line.unclean.clear();
    if (!run.Open(outcome.result)) {
        outcome.elapsed = run.Elapsed();
        return outcome;
    }
    std::vector<FoundModule> found;
    const ScanOutcome scanned = run.Scan(scan, found);
    outcome.stopped = scanned.stopped;
    // A failed scan leaves found incomplete. The loop below then ends at its first test, and no
    // module is read or recorded.
    if (scanned.result != 0) outcome.result = Result::Failure(scanned.result, scanned.text);

    int done = 0;
    const int total = static_cast<int>(found.size());
    for (const FoundModule& m : found) {
        if (!outcome.result.Ok() || outcome.stopped) break;
        SiteFinding f;
        // Counts what is finished, not the module in hand: the first of four shows 0 of 4.
        run.Progress(PlaceText(m.address, m.baud, m.parityCode), done++, total);
        if (!run.ReadFound(m, f, outcome)) break;
        // Only modules already stored count, so of two at one address the one found first is kept.
        if (f.state != SiteState::Unclean && RecordAt(line, m.address) >= 0) {
            // A line's record knows a module by its address: a second one there cannot be
            // told apart later.
            const SiteModule& first = line.modules[static_cast<size_t>(RecordAt(line, m.address))];
            f.state = SiteState::Unclean;
            f.error =
                TrF("na adrese {1} odpovídá i modul při {2} Bd: dva moduly s jednou adresou na "
                    "lince, uložen jen první",
                    m.address, first.baud);
        }
        if (f.state != SiteState::Unclean) {
            SiteModule record;
            record.address = m.address;
            record.baud = m.baud;
            record.parityCode = m.parityCode;
            record.identification = f.identification;
            record.firmware = f.firmware;
            std::string error;
            // A module whose image makes no profile is listed as unclean with the reason; the rest
            // of the line is still saved.
            if (!MakeProfile(f.image, f.identification + " v." + f.firmware,
                             std::chrono::system_clock::now(), record.profile, error)) {
                f.state = SiteState::Unclean;
                f.error = error;
            } else {
                line.modules.push_back(std::move(record));
                // Set after the push, so it is the module's index in the line; Order sorts by it
                // later.
                f.record = static_cast<int>(line.modules.size()) - 1;
            }
        }
        if (f.state == SiteState::Unclean)
            line.unclean.push_back(SiteUnclean{f.address, f.baud, f.parityCode, f.error});
        run.Found(f);
        outcome.findings.push_back(std::move(f));
    }
    // Reached after a stop or a failure too, so the link is set back in each of these cases.
    outcome.restored = run.Close(outcome.result);
    Order(outcome.findings);
    outcome.elapsed = run.Elapsed();
    return outcome;
}

SiteOutcome CheckSiteLine(ModuleSession& session, const SiteLinkOptions& link, const SiteLine& line,
                          bool full, const ScanOptions& scan, const SiteCallbacks& callbacks,
                          const std::atomic<bool>& stop) {
    SiteOutcome outcome;
    Run run(session, link, callbacks, stop);
    if (!run.Open(outcome.result)) {
        outcome.elapsed = run.Elapsed();
        return outcome;
    }
    // Indexes of silent records wait in missing until the scan has had a chance to find them
    // elsewhere. answered marks the records whose module replied at its place, even if not
    // cleanly.
    std::vector<int> missing;
    std::vector<bool> answered(line.modules.size(), false);
    const int total = static_cast<int>(line.modules.size());
    for (int k = 0; k < total && outcome.result.Ok(); ++k) {
        if (run.StopAsked()) {
            outcome.stopped = true;
            break;
        }
        const SiteModule& record = line.modules[static_cast<size_t>(k)];
        run.Progress(PlaceText(record.address, record.baud, record.parityCode), k, total);
        SiteFinding f;
        f.record = k;
        f.address = record.address;
        f.baud = record.baud;
        f.parityCode = record.parityCode;
        const int r = run.ReadModule(f);
        if (r == kReadStopped || run.StopAsked()) {
            outcome.stopped = true;
            break;
        }
        if (IsLinkFailure(r)) {
            outcome.result = run.Failure(r);
            break;
        }
        // Both conditions are needed: a timeout after the identification came means the module is
        // there and broke off, which is unclean, not missing.
        if (IsTimeout(r) && f.identification.empty()) {
            missing.push_back(k);  // settled after the scan: it may have moved
            continue;
        }
        answered[static_cast<size_t>(k)] = true;
        if (r != 0) {
            run.Unclean(f, r);
        } else {
            Compare(f, record, true);
            // Differences in calibration alone leave the module Ok; they are in f.calibration for
            // whoever wants to show them.
            f.state = f.differences.empty() ? SiteState::Ok : SiteState::Changed;
        }
        run.Found(f);
        outcome.findings.push_back(std::move(f));
    }

    // The scan needs the first pass complete: after a stop or failure, records not yet asked would
    // count as unanswered and their modules would look new.
    if (full && outcome.result.Ok() && !outcome.stopped) {
        std::vector<FoundModule> found;
        const ScanOutcome scanned = run.Scan(scan, found);
        outcome.stopped = scanned.stopped;
        if (scanned.result != 0) outcome.result = Result::Failure(scanned.result, scanned.text);
        // An address where a module answers cleanly at some speed and parity answers damaged at
        // the others on a real line: those are no news.
        auto known = [&](const FoundModule& m) {
            for (size_t k = 0; k < line.modules.size(); ++k) {
                const SiteModule& r = line.modules[k];
                // A record that was silent hides nothing: a module now found at its place is read
                // like any other.
                if (!answered[k]) continue;
                // If record 5 answered at 9600 Bd, a clean reply from that place is skipped. So is
                // a damaged one at address 5 and 9600 Bd with another parity, by the next test,
                // but a damaged one at 19200 Bd is not.
                if (SamePlace(m.address, m.baud, m.parityCode, r)) return true;
                if (!m.clean && m.address == r.address && m.baud == r.baud) return true;
            }
            if (!m.clean)
                for (const FoundModule& other : found)
                    if (other.clean && other.address == m.address && other.baud == m.baud)
                        return true;
            return false;
        };
        for (const FoundModule& m : found) {
            if (!outcome.result.Ok() || outcome.stopped) break;
            if (known(m)) continue;
            SiteFinding f;
            if (!run.ReadFound(m, f, outcome)) break;
            if (f.state != SiteState::Unclean) {
                f.state = SiteState::New;
                // A missing record of the same type with the same calibration words is taken as
                // this module having moved. Where several fit, as with factory words, the first in
                // the record's order is used.
                for (auto at = missing.begin(); at != missing.end(); ++at) {
                    const SiteModule& record = line.modules[static_cast<size_t>(*at)];
                    if (record.identification != f.identification ||
                        !CalibrationMatches(f.image, record))
                        continue;
                    f.state = SiteState::Moved;
                    f.record = *at;
                    Compare(f, record, false);
                    // Each record can be matched once, and it must not be reported as missing
                    // below. The erase makes the iterator invalid, so the loop ends right after
                    // it.
                    missing.erase(at);
                    break;
                }
            }
            run.Found(f);
            outcome.findings.push_back(std::move(f));
        }
    }
    // Only a finished run can say that a module is missing; after a stop or failure the waiting
    // records are left without a finding.
    if (outcome.result.Ok() && !outcome.stopped)
        for (int k : missing) {
            const SiteModule& record = line.modules[static_cast<size_t>(k)];
            SiteFinding f;
            f.state = SiteState::Missing;
            f.record = k;
            f.address = record.address;
            f.baud = record.baud;
            f.parityCode = record.parityCode;
            // Nothing was read, so the finding shows what the record says should be there.
            f.identification = record.identification;
            f.firmware = record.firmware;
            run.Found(f);
            outcome.findings.push_back(std::move(f));
        }
    outcome.restored = run.Close(outcome.result);
    Order(outcome.findings);
    outcome.elapsed = run.Elapsed();
    return outcome;
}

ReplaceOutcome ReplaceSiteModule(ModuleSession& session, const SiteLinkOptions& link,
                                 const SiteLine& line, uint8_t address, const ReplaceSource& source,
                                 const SiteCallbacks& callbacks, const std::atomic<bool>& stop) {
    ReplaceOutcome outcome;
    const int k = RecordAt(line, address);
    // Refused before the link is touched, so there is nothing to set back.
    if (k < 0) {
        outcome.result = Result::Refusal(
            TrF("V souboru instalace není modul s adresou {1}; nic nebylo zapsáno.", address));
        return outcome;
    }
    const SiteModule& record = line.modules[static_cast<size_t>(k)];
    Run run(session, link, callbacks, stop);
    if (!run.Open(outcome.result)) {
        outcome.elapsed = run.Elapsed();
        return outcome;
    }
    SiteFinding f;
    f.record = k;
    // For use before the write only, as its text promises that nothing was written.
    auto refuse = [&](const std::string& text) {
        outcome.result = Result::Refusal(TrF("{1}; nic nebylo zapsáno.", text));
    };
    if (source.scan) {
        std::vector<FoundModule> found;
        const ScanOutcome scanned = run.Scan(source.scanOptions, found);
        outcome.stopped = scanned.stopped;
        if (scanned.result != 0) outcome.result = Result::Failure(scanned.result, scanned.text);
        std::vector<FoundModule> candidates;
        for (const FoundModule& m : found) {
            bool recorded = false;
            // Places of the other records are left out by address and speed, whatever the parity.
            // The place of the missing module itself stays in, because the replacement may already
            // be set to it.
            for (size_t j = 0; j < line.modules.size(); ++j)
                if (static_cast<int>(j) != k && line.modules[j].address == m.address &&
                    line.modules[j].baud == m.baud)
                    recorded = true;
            if (!recorded) candidates.push_back(m);
        }
        // A failed or stopped scan already has its outcome, and its list may be incomplete, so no
        // refusal is drawn from it.
        if (!outcome.result.Ok() || outcome.stopped) {
        } else if (candidates.empty()) {
            refuse(Tr("Mimo zaznamenané moduly neodpovídá žádný modul"));
        } else if (candidates.size() > 1 || !candidates.front().clean) {
            // Exactly one clean candidate is accepted. The refusal lists every one with its place,
            // so the user can find what to disconnect.
            std::string list;
            for (const FoundModule& m : candidates)
                list += (list.empty() ? "" : "; ") + PlaceText(m.address, m.baud, m.parityCode) +
                        (m.clean ? "" : Tr(" (nečistě)"));
            refuse(
                TrF("Mimo zaznamenané moduly odpovídá víc než jeden modul nebo ne čistě ({1}); "
                    "nechte na lince jen náhradní modul",
                    list));
        } else {
            f.address = candidates.front().address;
            f.baud = candidates.front().baud;
            f.parityCode = candidates.front().parityCode;
        }
    } else {
        f.address = source.address;
        f.baud = source.baud;
        // The chosen parity comes first, then the recorded one, then 1: choice -1 with a record of
        // 2 gives 2, and -1 with -1 gives 1. Off Modbus there is none.
        f.parityCode = IsModbus(run.Kind())
                           ? (source.parityCode >= 0 ? source.parityCode : record.parityCode)
                           : -1;
        if (IsModbus(run.Kind()) && f.parityCode < 0) f.parityCode = 1;
    }
    if (outcome.result.Ok() && !outcome.stopped) {
        const std::string place = PlaceText(f.address, f.baud, f.parityCode);
        run.Progress(place, 0, 3);
        // The module is read whole before the first write: the tests below need its type and its
        // unit, and the plan needs its present image.
        const int r = run.ReadModule(f);
        if (r == kReadStopped || run.StopAsked())
            outcome.stopped = true;
        else if (IsLinkFailure(r))
            outcome.result = run.Failure(r);
        else if (IsTimeout(r) && f.identification.empty())
            refuse(TrF("Na místě {1} neodpovídá žádný modul", place));
        else if (r != 0)
            refuse(TrF("Na místě {1} neodpovídá modul čistě (víc modulů na jedné adrese?): {2}",
                       place, run.session_.ResultText(r)));
        else if (f.identification != record.identification)
            refuse(TrF(
                "Nalezený modul je {1}, zaznamenaný modul byl {2}: náhrada musí být stejného typu",
                f.identification, record.identification));
        else if (const int j = RecordedUnit(line, f, k); j >= 0) {
            // The module on this place belongs to another record, and writing would overwrite its
            // configuration. sourceRecord tells the caller which one it is.
            const SiteModule& other = line.modules[static_cast<size_t>(j)];
            outcome.sourceRecord = j;
            refuse(TrF("Na místě {1} odpovídá zaznamenaný modul {2} ({3} v.{4}), ne náhrada", place,
                       PlaceText(other.address, other.baud, other.parityCode), other.identification,
                       other.firmware));
        }
    }
    if (outcome.result.Ok() && !outcome.stopped) {
        // The recorded configuration, the speed and the address last; never the calibration
        // words: they belong to the old unit's converters.
        const RestoreOptions scope(true, false, true);
        // Built from the differences, so bytes that already agree are not planned for writing.
        const auto plan =
            RestorePlan(DiffProfile(f.image, record.profile.image, scope), record.profile.image);
        run.Progress(PlaceText(f.address, f.baud, f.parityCode), 1, 3);
        // A stop is obeyed between writes too, so the module can be left partly written;
        // outcome.written says how far it got.
        outcome.written = WritePlan(session, plan, {}, [&run] { return run.StopAsked(); });
        if (outcome.written.stopped)
            outcome.stopped = true;
        else if (outcome.written.result != 0)
            outcome.result = outcome.written.result == kReadBackMismatch
                                 ? Result::Mismatch(outcome.written.message)
                                 : Result::Failure(outcome.written.result, outcome.written.message);
    }
    if (outcome.result.Ok() && !outcome.stopped) {
        run.Progress(PlaceText(f.address, f.baud, f.parityCode), 2, 3);
        // Cleared so that the comparison rests on bytes read after the write. f keeps the place
        // where the module was found, and the second reading goes there again.
        f.image.clear();
        const int r = run.ReadModule(f);
        if (r == kReadStopped || run.StopAsked()) {
            outcome.stopped = true;
        } else if (r != 0) {
            // A silent module is a failure at this point, not a refusal, because the configuration
            // has already been written.
            outcome.result = run.Failure(r);
        } else {
            // The old unit's calibration was not copied, so those words may differ; they go to
            // f.calibration and the module still counts as Ok.
            Compare(f, record, true);
            f.state = f.differences.empty() ? SiteState::Ok : SiteState::Changed;
            outcome.check = f;
            run.Found(f);
        }
    }
    // Also reached after a refusal. Close puts a failed restore into the result only if that was
    // Ok until now.
    run.Close(outcome.result);
    outcome.elapsed = run.Elapsed();
    return outcome;
}

SiteOutcome RunSaveSiteLine(ModuleSession& session, const SiteLinkOptions& link,
                            const ScanOptions& scan, SiteLine& line, const SiteCallbacks& callbacks,
                            const std::atomic<bool>& stop) {
    // The outcome handed back if the job itself fails. restored is false because nothing then
    // shows that the link was set back.
    SiteOutcome failed;
    failed.result = Result::Failure(kJobFailed, Tr(kJobFailedText));
    failed.restored = false;
    return session.Call<SiteOutcome>(
        [&] { return SaveSiteLine(session, link, scan, line, callbacks, stop); }, failed);
}

SiteOutcome RunCheckSiteLine(ModuleSession& session, const SiteLinkOptions& link,
                             const SiteLine& line, bool full, const ScanOptions& scan,
                             const SiteCallbacks& callbacks, const std::atomic<bool>& stop) {
    SiteOutcome failed;
    failed.result = Result::Failure(kJobFailed, Tr(kJobFailedText));
    failed.restored = false;
    // The job holds references to the caller's arguments, so they must live until it has ended.
    return session.Call<SiteOutcome>(
        [&] { return CheckSiteLine(session, link, line, full, scan, callbacks, stop); }, failed);
}

ReplaceOutcome RunReplaceSiteModule(ModuleSession& session, const SiteLinkOptions& link,
                                    const SiteLine& line, uint8_t address,
                                    const ReplaceSource& source, const SiteCallbacks& callbacks,
                                    const std::atomic<bool>& stop) {
    // The same stand-by outcome for a replacement, with the failure code and text set and the
    // other fields at their defaults.
    ReplaceOutcome failed;
    failed.result = Result::Failure(kJobFailed, Tr(kJobFailedText));
    return session.Call<ReplaceOutcome>(
        [&] { return ReplaceSiteModule(session, link, line, address, source, callbacks, stop); },
        failed);
}
