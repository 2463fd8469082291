// A site on the bus: saving every module of a line into a site record, checking the line
// against the record later, and putting a replacement in place of a recorded module.
//
// Each runs as one job on the session's worker (RunSite... waits for it), over the session's
// link when it has one (its speed, wait time, parity and module address are set back at the
// end) or over the interface in the options, opened for the run and closed after it. The
// callbacks run on the worker and must be quick; the stop flag is looked at between modules
// and between the reads of one module.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/Profile.h"
#include "connection/BusScan.h"
#include "link/ModuleSession.h"
#include "link/Result.h"
#include "site/SiteFile.h"

// What a check says of one module. Saving says Ok for a module it recorded and Unclean for an
// address that answered but not cleanly.
enum class SiteState : uint8_t { Ok, Changed, Missing, Moved, New, Unclean };

// "ok", "changed", ... (velta's JSON); "v pořádku", "změněn", ... (what a person reads).
const char* SiteStateWord(SiteState state);
const char* SiteStateText(SiteState state);

struct SiteFinding {
    SiteState state = SiteState::Ok;
    int record = -1;  // the module's index in the line's record; -1 for new and stray answers
    // Where it answers now; for a missing module where it was recorded.
    uint8_t address = 0;
    uint32_t baud = 0;
    int parityCode = -1;
    std::string identification, firmware;
    // Fields that differ from the record (a moved module's address and speed aside), and the
    // calibration words that differ: these are shown, but never make a module changed (a
    // replacement keeps its own).
    std::vector<ProfileDifference> differences, calibration;
    ConfigImage image;  // what it holds (when read)
    int result = 0;     // unclean: the failing exchange's code and its text
    std::string error;
};

struct SiteProgress {
    std::string step;  // "adresa 5, 19200 Bd" or "hledání: 19200 Bd, adresa 17"
    int done = 0;
    int total = 0;
    std::chrono::milliseconds left{0};
};

struct SiteCallbacks {
    std::function<void(const SiteFinding&)> finding;  // as each module is settled
    std::function<void(const SiteProgress&)> progress;
};

struct SiteOutcome {
    Result result;  // a link failure ends the run; what was settled before stays
    bool stopped = false;
    std::vector<SiteFinding> findings;  // recorded modules in the record's order, then the rest
    std::chrono::steady_clock::duration elapsed{};
    bool restored = true;  // the link was set back (or closed) as it was

    int Count(SiteState state) const;
    // Nothing missing, new, moved, changed or unclean.
    bool InOrder() const;
};

// Where the run goes when the session has no link, and what its link is set back to.
struct SiteLinkOptions {
    LinkTarget open;
    LinkSettings restore;
    uint32_t allowanceMs = kDefaultAllowanceMs;  // per probe of a scan, beyond the line time
    // The wait for a reply from a recorded or found module; 0: the speed's own (as a
    // connection sets it). Only the scan's probes of unknown places use the short wait.
    uint32_t waitMs = 0;
};

// Save: the scan (its speeds, parities and addresses; its open, restore and allowance are
// taken from link), then a full read of every module that answered cleanly. line gets the
// modules (interface as given); an unclean answer is listed in line.unclean, not saved.
SiteOutcome SaveSiteLine(ModuleSession& session, const SiteLinkOptions& link,
                         const ScanOptions& scan, SiteLine& line, const SiteCallbacks& callbacks,
                         const std::atomic<bool>& stop);

// Check: each recorded module probed and read at its recorded place; with full, then a scan
// (speeds, parities, addresses of scan) for modules elsewhere: a module whose identification
// and calibration words match a missing record has moved, any other is new.
SiteOutcome CheckSiteLine(ModuleSession& session, const SiteLinkOptions& link, const SiteLine& line,
                          bool full, const ScanOptions& scan, const SiteCallbacks& callbacks,
                          const std::atomic<bool>& stop);

// Where the replacement is: at one place (a factory-fresh module at address 1, 9600 Bd by
// default), or found by a scan as the one module that answers away from the recorded places.
struct ReplaceSource {
    uint8_t address = 1;
    uint32_t baud = 9600;
    int parityCode = -1;  // Modbus RTU; -1: the recorded module's
    bool scan = false;
    ScanOptions scanOptions;
};

struct ReplaceOutcome {
    Result result;  // Refused: nothing was written
    bool stopped = false;
    // Refused because the module at the source is one of the record's other modules: its index.
    int sourceRecord = -1;
    RestoreOutcome written;
    SiteFinding check;  // the replacement against the record after the write
    std::chrono::steady_clock::duration elapsed{};
};

// Replace: the module recorded at address is put in place by the one found at source: the
// record's configuration is written, the address and speed last, each byte verified, never
// the calibration words. It refuses, writing nothing, when no module or more than one answers
// there, when the found module is not of the recorded type, or when it is another module of
// the record (its unit's calibration words, or its recorded place with nothing to tell it
// apart from the recorded module there): a healthy module is never overwritten by mistake.
// It ends by checking the module
// against the record (at the place it answers until it is powered off and on again).
ReplaceOutcome ReplaceSiteModule(ModuleSession& session, const SiteLinkOptions& link,
                                 const SiteLine& line, uint8_t address, const ReplaceSource& source,
                                 const SiteCallbacks& callbacks, const std::atomic<bool>& stop);

// The three above as a job on the session's worker, waiting for it.
SiteOutcome RunSaveSiteLine(ModuleSession& session, const SiteLinkOptions& link,
                            const ScanOptions& scan, SiteLine& line, const SiteCallbacks& callbacks,
                            const std::atomic<bool>& stop);
SiteOutcome RunCheckSiteLine(ModuleSession& session, const SiteLinkOptions& link,
                             const SiteLine& line, bool full, const ScanOptions& scan,
                             const SiteCallbacks& callbacks, const std::atomic<bool>& stop);
ReplaceOutcome RunReplaceSiteModule(ModuleSession& session, const SiteLinkOptions& link,
                                    const SiteLine& line, uint8_t address,
                                    const ReplaceSource& source, const SiteCallbacks& callbacks,
                                    const std::atomic<bool>& stop);

// The interface a line records, as a scan opens it: data gives what the line does not say.
// 0, or a code with the reason in error.
int SiteLinkTarget(const TData& data, const SiteInterface& recorded, LinkTarget& target,
                   std::string& error);

// The record's index of the module at address in line, -1 for none.
int RecordAt(const SiteLine& line, uint8_t address);

// "adresa 5, 19200 Bd" for a finding; "adresa 5 → 7, 19200 Bd" for a moved one.
std::string FindingPlaceText(const SiteLine& line, const SiteFinding& finding);
