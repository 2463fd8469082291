// Site files against a simulated bus through the real driver libraries: save a line, change it
// as a site changes between visits, check finds exactly that; a replacement takes the record's
// configuration but keeps its own calibration; the file refuses what it cannot trust.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>

#include "SimFixture.h"
#include "connection/ScanExport.h"
#include "site/SiteCheck.h"
#include "site/SiteExport.h"
#include "site/SiteFile.h"

namespace {

constexpr uint8_t k9600 = 4, k19200 = 5;

LinkTarget Com1(uint8_t kind = itCom) {
    LinkTarget i;
    i.kind = kind;
    i.params[0] = 1;
    return i;
}

// A spreadsheet program's reading of a CSV text: BOM dropped, ';' between fields, quotes
// around a field that holds one of them or a line break, "" for a quote.
std::vector<std::vector<std::string>> ParseCsv(std::string text) {
    const std::string bom = "\xEF\xBB\xBF";
    if (text.rfind(bom, 0) == 0) text.erase(0, bom.size());
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (quoted) {
            if (c == '"' && k + 1 < text.size() && text[k + 1] == '"') {
                field += '"';
                ++k;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\r') {
        } else if (c == '\n') {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
        } else {
            field += c;
        }
    }
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

class SiteTest : public SimModule {
protected:
    SiteLinkOptions Link(uint8_t kind = itCom) {
        SiteLinkOptions link;
        link.open = Com1(kind);
        return link;
    }
    static ScanOptions Scan(std::vector<uint8_t> speeds, int first, int last,
                            std::vector<uint32_t> parities = {}) {
        ScanOptions o;
        o.speedCodes = std::move(speeds);
        o.firstAddress = static_cast<uint8_t>(first);
        o.lastAddress = static_cast<uint8_t>(last);
        o.parityCodes = std::move(parities);
        return o;
    }
    SiteLine Save(const ScanOptions& scan, uint8_t kind = itCom) {
        SiteLine line;
        const SiteOutcome saved = RunSaveSiteLine(session_, Link(kind), scan, line, {}, noStop_);
        EXPECT_TRUE(saved.result.Ok()) << saved.result.text;
        return line;
    }
    SiteOutcome Check(const SiteLine& line, bool full, const ScanOptions& scan) {
        return RunCheckSiteLine(session_, Link(), line, full, scan, {}, noStop_);
    }
    void Ok(const std::string& command) { EXPECT_EQ(sim_.Command(command), "ok") << command; }
    // State by (address, baud) where each finding answers (or was recorded).
    static std::map<std::pair<int, uint32_t>, SiteState> States(const SiteOutcome& o) {
        std::map<std::pair<int, uint32_t>, SiteState> states;
        for (const SiteFinding& f : o.findings) states[{f.address, f.baud}] = f.state;
        return states;
    }
    inline static const std::atomic<bool> noStop_{false};
};

// Six calibrated units; between two visits one is reconfigured, one removed, one re-addressed
// to another speed and one added. The check names exactly those four and nothing else.
TEST_F(SiteTest, CheckFindsExactlyTheChangedMissingMovedAndNewModules) {
    Start({"--module", "3:9600:unit=3", "--module", "4:9600:unit=4", "--module", "5:9600:unit=5",
           "--module", "6:19200:unit=6", "--module", "7:19200:unit=7", "--module",
           "8:19200:unit=8"});
    const ScanOptions scan = Scan({k9600, k19200}, 1, 12);
    const SiteLine line = Save(scan);
    ASSERT_EQ(line.modules.size(), 6u);
    EXPECT_TRUE(line.unclean.empty());
    // Nothing changed yet: every module in order, found without a scan.
    const SiteOutcome first = Check(line, false, scan);
    EXPECT_TRUE(first.InOrder()) << SiteSummaryText(first);

    Ok("module 4 mem 1 2");          // AOUT1 to another range
    Ok("bus remove 5");              // gone
    Ok("module 7 move 11 9600");     // re-addressed, and at another speed
    Ok("bus add 10:19200:unit=10");  // a new one

    const SiteOutcome quick = Check(line, false, scan);
    EXPECT_EQ(quick.Count(SiteState::Missing), 2) << "without a scan, a moved module is missing";
    EXPECT_EQ(quick.Count(SiteState::New), 0);

    const SiteOutcome full = Check(line, true, scan);
    ASSERT_TRUE(full.result.Ok()) << full.result.text;
    const auto states = States(full);
    const std::map<std::pair<int, uint32_t>, SiteState> expected = {
        {{3, 9600}, SiteState::Ok},      {{4, 9600}, SiteState::Changed},
        {{5, 9600}, SiteState::Missing}, {{6, 19200}, SiteState::Ok},
        {{11, 9600}, SiteState::Moved},  {{8, 19200}, SiteState::Ok},
        {{10, 19200}, SiteState::New}};
    EXPECT_EQ(states, expected);
    for (const SiteFinding& f : full.findings) {
        if (f.state == SiteState::Changed) {
            ASSERT_EQ(f.differences.size(), 1u);
            EXPECT_EQ(f.differences[0].field, "outputs[1].range");
            EXPECT_TRUE(f.calibration.empty());
        }
        if (f.state == SiteState::Moved) {
            ASSERT_GE(f.record, 0);
            EXPECT_EQ(line.modules[static_cast<size_t>(f.record)].address, 7);
            EXPECT_TRUE(f.differences.empty()) << "the move itself is no change";
        }
    }
    EXPECT_EQ(SiteSummaryText(full),
              "7 modulů: 3 v pořádku, 1 změněn, 1 chybí, 1 přesunut, 1 nový");

    // The exports read back as a spreadsheet reads them: a header and a row per module.
    const auto rows = ParseCsv(SiteCheckCsv(line, full));
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0][0], "stav");
    EXPECT_EQ(rows[0].size(), 10u);
    std::vector<std::string> column;
    for (size_t r = 1; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r].size(), 10u);
        column.push_back(rows[r][0]);
    }
    EXPECT_EQ(std::count(column.begin(), column.end(), "změněn"), 1);
    EXPECT_EQ(std::count(column.begin(), column.end(), "přesunut"), 1);
    EXPECT_NE(SiteCheckHtml(Site{}, line, full, "dnes").find("<tr class=\"moved\">"),
              std::string::npos);
}

// A dead module's replacement, factory-fresh at address 1: it gets the record's configuration,
// address and speed last, never the calibration words; after its power cycle the check finds
// it in order with its own calibration.
TEST_F(SiteTest, ReplaceWritesTheRecordButKeepsTheUnitsCalibration) {
    Start({"--module", "3:9600:unit=3", "--module", "7:19200:unit=7"});
    Ok("module 7 mem 0 3");  // a configured output, so that there is something to write
    Ok("module 7 mem 64 100");
    const ScanOptions scan = Scan({k9600, k19200}, 1, 10);
    const SiteLine line = Save(scan);
    ASSERT_EQ(line.modules.size(), 2u);

    Ok("bus remove 7");
    ReplaceSource source;  // address 1 at 9600 Bd
    // Nothing at the factory address yet: refused, nothing sent but the probe.
    int writes = 0;
    const int token = session_.Subscribe([&writes](const TrafficRecord& r) {
        if (r.request.command == cmdWriteConfig) ++writes;
    });
    ReplaceOutcome refused = RunReplaceSiteModule(session_, Link(), line, 7, source, {}, noStop_);
    EXPECT_EQ(refused.result.kind, Result::Kind::Refused) << refused.result.text;

    // Two factory modules at once: their answers collide, and it is refused too.
    Ok("bus add 1:9600:factory:unit=90");
    Ok("bus add 1:9600:factory:unit=91");
    refused = RunReplaceSiteModule(session_, Link(), line, 7, source, {}, noStop_);
    EXPECT_EQ(refused.result.kind, Result::Kind::Refused) << refused.result.text;
    Ok("bus remove 1");
    // A module of another type than the record's is no replacement.
    SiteLine otherType = line;
    otherType.modules[1].identification = "VELTA-DI";
    refused = RunReplaceSiteModule(session_, Link(), otherType, 7, source, {}, noStop_);
    EXPECT_EQ(refused.result.kind, Result::Kind::Refused) << refused.result.text;
    EXPECT_NE(refused.result.text.find("VELTA-DI"), std::string::npos) << refused.result.text;
    EXPECT_EQ(writes, 0) << "a refused replacement wrote";

    const ReplaceOutcome done =
        RunReplaceSiteModule(session_, Link(), line, 7, source, {}, noStop_);
    session_.Unsubscribe(token);
    ASSERT_TRUE(done.result.Ok()) << done.result.text;
    EXPECT_EQ(done.check.state, SiteState::Ok);
    EXPECT_FALSE(done.check.calibration.empty()) << "the new unit's own calibration differs";
    ASSERT_FALSE(done.written.fieldsWritten.empty());
    EXPECT_EQ(done.written.fieldsWritten.back(), "address") << "the address goes last";
    for (const std::string& field : done.written.fieldsWritten)
        EXPECT_EQ(field.find("calibration"), std::string::npos) << field;

    Ok("module 1 restart");
    const SiteOutcome after = Check(line, false, scan);
    EXPECT_TRUE(after.InOrder()) << SiteSummaryText(after);
    ASSERT_EQ(after.findings.size(), 2u);
    EXPECT_FALSE(after.findings[1].calibration.empty());
}

// A replacement never goes into a healthy module of the record: not into one answering at the
// source place (the factory place is a recorded module's own place here), nor into a recorded
// unit that a --find scan meets away from its place. Only reads reach the line. A fresh module
// alone at a calibrated module's recorded place is no such module, and is taken.
TEST_F(SiteTest, ReplaceRefusesAnotherRecordedModuleAtTheSource) {
    Start({"--module", "1:9600:unit=1", "--module", "3:9600:unit=3", "--module", "5:19200:unit=5"});
    Ok("module 1 mem 64 100");  // module 1's power-up value, which a wrong write would lose
    const ScanOptions scan = Scan({k9600, k19200}, 1, 8);
    const SiteLine line = Save(scan);
    ASSERT_EQ(line.modules.size(), 3u);
    Ok("bus remove 5");
    int writes = 0;
    const int token = session_.Subscribe([&writes](const TrafficRecord& r) {
        if (r.request.command == cmdWriteConfig) ++writes;
    });

    ReplaceOutcome refused = RunReplaceSiteModule(session_, Link(), line, 5, {}, {}, noStop_);
    EXPECT_EQ(refused.result.kind, Result::Kind::Refused) << refused.result.text;
    EXPECT_EQ(refused.sourceRecord, 0);
    EXPECT_NE(refused.result.text.find("adresa 1, 9600 Bd"), std::string::npos)
        << refused.result.text;

    Ok("module 3 move 7 9600");  // a recorded unit, moved: what --find meets first
    ReplaceSource find;
    find.scan = true;
    find.scanOptions = scan;
    refused = RunReplaceSiteModule(session_, Link(), line, 5, find, {}, noStop_);
    EXPECT_EQ(refused.result.kind, Result::Kind::Refused) << refused.result.text;
    EXPECT_EQ(refused.sourceRecord, 1) << refused.result.text;
    EXPECT_EQ(writes, 0) << "a refused replacement wrote";
    EXPECT_EQ(sim_.Command("module 1 mem 64"), "ok 100");
    EXPECT_EQ(sim_.Command("module 1 mem 63"), "ok 1");

    // Module 1 taken away, a fresh one alone at its place: a calibrated record tells them apart.
    Ok("bus remove 1");
    Ok("bus add 1:9600:factory:unit=40");
    Ok("bus remove 7");
    const ReplaceOutcome done = RunReplaceSiteModule(session_, Link(), line, 5, {}, {}, noStop_);
    session_.Unsubscribe(token);
    EXPECT_TRUE(done.result.Ok()) << done.result.text;
    EXPECT_GT(writes, 0);
}

// A healthy line checked again and again while two busy processes load the computer. Its
// modules turn round a little later than a scan's allowance (as a reply handed on late by a
// busy computer or converter comes): each recorded module is read with the line's full wait,
// so none of that reads as a fault.
TEST_F(SiteTest, ChecksOfAHealthyLineOnABusyComputerFindItInOrder) {
    Start({"--wire-timing", "--module", "1:115200:unit=1", "--module", "2:115200:unit=2"});
    ScanOptions scan = Scan({8}, 1, 4);
    scan.allowanceMs = 40;
    SiteLinkOptions link = Link();
    link.allowanceMs = scan.allowanceMs;
    SiteLine line;
    ASSERT_TRUE(RunSaveSiteLine(session_, link, scan, line, {}, noStop_).result.Ok());
    ASSERT_EQ(line.modules.size(), 2u);
    ASSERT_EQ(sim_.Command("line turnaround 11"), "ok latency=0 turnaround=11 byte-gap=0");
    const BusyLoad load(2);
    for (int k = 0; k < 20; ++k) {
        const SiteOutcome checked = Check(line, false, scan);
        EXPECT_TRUE(checked.InOrder()) << k << ": " << SiteSummaryText(checked);
        EXPECT_EQ(checked.Count(SiteState::Ok), 2) << k;
    }
}

// Save and a full check on the field's line (a converter's latency timer, a module's varying
// turnaround, gaps between bytes): every module saved, none unclean, the check in order.
TEST_F(SiteTest, SaveAndCheckOnTheFieldsLine) {
    Start({"--field", "--module", "2:19200:unit=2", "--module", "3:19200:unit=3", "--module",
           "7:19200:unit=7"});
    const ScanOptions scan = Scan({k19200}, 1, 8);
    const SiteLine line = Save(scan);
    EXPECT_EQ(line.modules.size(), 3u);
    EXPECT_TRUE(line.unclean.empty()) << line.unclean.front().error;
    const SiteOutcome checked = Check(line, true, scan);
    EXPECT_TRUE(checked.InOrder()) << SiteSummaryText(checked);
}

// A Modbus RTU module answers at its own parity only: the save records it once, with it.
TEST_F(SiteTest, AModbusModuleIsFoundAtItsOwnParityOnly) {
    Start({"--protocol", "modbus", "--module", "4:19200:odd", "--module", "9:19200:none"});
    const SiteLine line = Save(Scan({k19200}, 1, 10, {0, 1, 2}), itModbusCom);
    ASSERT_EQ(line.modules.size(), 2u);
    EXPECT_TRUE(line.unclean.empty());
    EXPECT_EQ(line.modules[0].address, 9);
    EXPECT_EQ(line.modules[0].parityCode, 0);
    EXPECT_EQ(line.modules[1].address, 4);
    EXPECT_EQ(line.modules[1].parityCode, 2);
}

Site OneModuleSite() {
    Site site;
    site.name = "Hala 1";
    site.taken = "2026-12-17T10:00:00+01:00";
    SiteLine line;
    line.interface = {"rb340", "127.0.0.1", "5000", ""};
    SiteModule m;
    m.address = 5;
    m.baud = 19200;
    std::string error;
    ConfigImage image;
    for (uint16_t a : ProfileAddresses()) image[a] = 0;
    EXPECT_TRUE(MakeProfile(image, "VELTA-AO v.1.03", {}, m.profile, error)) << error;
    m.identification = "VELTA-AO";
    line.modules.push_back(m);
    site.lines.push_back(line);
    return site;
}

TEST(SiteFile, KeepsUnknownFieldsAndReadsBackWhatItWrote) {
    const Site site = OneModuleSite();
    const SiteModule& m = site.lines[0].modules[0];
    std::string error;
    std::string text = SiteToJson(site);
    // A later program's fields, at each level.
    text.insert(text.find("\"name\""), "\"owner\": \"údržba\", ");
    text.insert(text.find("\"interface\""), "\"cabinet\": \"R3\", ");
    text.insert(text.find("\"identification\": \"VELTA-AO\""), "\"tag\": \"M5\", ");
    Site loaded;
    ASSERT_TRUE(SiteFromJson(text, loaded, error)) << error;
    ASSERT_EQ(loaded.lines.size(), 1u);
    EXPECT_EQ(loaded.lines[0].interface.kind, "rb340");
    EXPECT_EQ(loaded.lines[0].modules[0].baud, 19200u);
    EXPECT_EQ(loaded.lines[0].modules[0].profile.image, m.profile.image);
    const std::string again = SiteToJson(loaded);
    for (const char* kept : {"\"owner\"", "\"cabinet\"", "\"tag\""})
        EXPECT_NE(again.find(kept), std::string::npos) << kept;
}

// A damaged, foreign or newer file, or a bad field, is refused with the field named.
TEST(SiteFile, RefusesWhatItCannotTrustNamingTheField) {
    const std::string good =
        R"({"format":"velta-site","version":1,"lines":[{"interface":{"kind":"com"},)"
        R"("modules":[{"address":5,"speed_Bd":19200,"profile":{}}]}]})";
    struct Case {
        std::string text, named;
    } cases[] = {
        {"{\"format\":\"velta-site\",", "JSON"},
        {R"({"format":"velta-profile","version":1})", "\"format\""},
        {R"({"format":"velta-site","version":7,"lines":[]})", "verzi formátu 7"},
        {R"({"format":"velta-site","version":1})", "\"lines\""},
        {R"({"format":"velta-site","version":1,"lines":[{"interface":{"kind":"usb9"},"modules":[]}]})",
         "lines[0].interface.kind"},
        {good, "lines[0].modules[0].profile"},
        {std::string(good).replace(good.find("19200"), 5, "19201"), "lines[0].modules[0].speed_Bd"},
        {std::string(good).replace(good.find("\"address\":5"), 11, "\"address\":300"),
         "lines[0].modules[0].address"},
    };
    for (const Case& c : cases) {
        Site site;
        std::string error;
        EXPECT_FALSE(SiteFromJson(c.text, site, error)) << c.text;
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}

// One module listed twice in a line would be checked twice and counted as two.
TEST(SiteFile, RefusesTheSameAddressTwiceInALine) {
    Site site = OneModuleSite();
    site.lines[0].modules.push_back(site.lines[0].modules[0]);
    site.lines[0].modules[1].baud = 9600;
    Site loaded;
    std::string error;
    EXPECT_FALSE(SiteFromJson(SiteToJson(site), loaded, error));
    EXPECT_NE(error.find("lines[0].modules[1].address"), std::string::npos) << error;
}

TEST(ScanExport, FoundModulesReadBackAsASpreadsheetReadsThem) {
    FoundModule clean{5, 19200, 1, true, "VELTA-AO", "1.03", 0, ""};
    FoundModule damaged{7, 9600, -1, false, "", "", 12, "Chyba CRC; \"odpověď\""};
    const auto rows = ParseCsv(FoundModulesCsv({clean, damaged}));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "adresa");
    EXPECT_EQ(rows[1],
              (std::vector<std::string>{"5", "19200", "sudá", "odpovídá", "VELTA-AO", "1.03", ""}));
    EXPECT_EQ(rows[2].back(), "Chyba CRC; \"odpověď\"");
}

// A page a person reads shows local time with its offset, also of a record taken in another
// zone; an export proposes a name of its own beside the record, never the record's.
TEST(SiteExport, PagesShowLocalTimesAndExportsProposeNamesOfTheirOwn) {
    const char* tz = std::getenv("TZ");
    const std::string saved = tz ? tz : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    Site site;
    site.taken = "2026-12-17T13:03:27Z";
    const std::string page =
        SiteCheckHtml(site, SiteLine{}, SiteOutcome{}, "2027-01-05T08:00:00+00:00");
    EXPECT_NE(page.find("Záznam ze dne: 17. 12. 2026 14:03:27 (UTC+01:00)"), std::string::npos)
        << page;
    EXPECT_NE(page.find("Kontrola: 5. 1. 2027 09:00:00 (UTC+01:00)"), std::string::npos);
    const std::string found = FoundModulesHtml({}, "COM1", "2027-01-05T08:00:00Z");
    EXPECT_NE(found.find("Čas: 5. 1. 2027 09:00:00 (UTC+01:00)"), std::string::npos) << found;
    if (tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    EXPECT_EQ(SiteExportName("/data/hala1.json", ".csv"), "/data/hala1-kontrola.csv");
    EXPECT_EQ(SiteExportName("/data/hala1.json", ".html"), "/data/hala1-kontrola.html");
    EXPECT_EQ(SiteExportName("/data.d/hala1", ".csv"), "/data.d/hala1-kontrola.csv");
    EXPECT_EQ(SiteExportName("/data/.hala", ".csv"), "/data/.hala-kontrola.csv");
    EXPECT_EQ(SiteExportName("", ".csv"), "kontrola.csv");
}

}  // namespace
