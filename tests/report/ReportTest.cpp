// The calibration record: its verdicts, its JSON round trip, the document against the schema in
// docs/ (checked by a small validator of the schema words it uses), its refusals; and the PDF
// certificate, read back as text.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "base/Text.h"
#include "base/TimeText.h"
#include "config/CalibrationRecord.h"
#include "config/Certificate.h"
#include "tests/support/SchemaCheck.h"
#include "tests/support/SimProcess.h"

using nlohmann::json;

namespace {

// Read from the source tree on each call. If the file is missing the stream yields nothing, and
// json::parse throws on empty input, so the test fails rather than checking against an empty
// schema.
json Schema() {
    std::ifstream in(std::string(VELTA_SOURCE_DIR) + "/docs/calibration-record.schema.json");
    return json::parse(in);
}

// Lays the errors out 25 % of the span apart from the bottom of the range, so five errors reach
// exactly from 0 to 100 %; a sixth would lie above the range.
std::vector<CalibrationPoint> Points(double spanV, double bottomV,
                                     const std::vector<double>& errorsMv, double tolerance) {
    std::vector<CalibrationPoint> points;
    for (size_t k = 0; k < errorsMv.size(); ++k) {
        const double at = 25.0 * static_cast<double>(k);
        // With a span of 20 V and a bottom of -10 V, k = 1 gives at = 25 and a set value of -10 +
        // 20 * 25 / 100 = -5 V.
        const double set = bottomV + spanV * at / 100.0;
        // The errors are in millivolts and the voltages in volts: -17.9 at the bottom of +/-10 V
        // becomes a measured -10.0179 V, from which the point works out its own error and verdict.
        points.push_back(
            MakeCalibrationPoint(at, set, set + errorsMv[k] / 1000.0, spanV, tolerance));
    }
    return points;
}

// A run over two outputs: AOUT0 brought into tolerance, AOUT2 whose write failed and was undone.
CalibrationRecord SampleRecord() {
    // The tolerance is left at the type's default. The certificate test expects it as 0.05 %,
    // which makes the limit 10 mV on a 20 V span and 2.5 mV on a 5 V span.
    CalibrationRecord r;
    r.number = "VK-20261217-140327-3F9A";
    r.programVersion = "W_velta 1.03 (abc1234)";
    r.started = "2026-12-17T14:03:27+01:00";
    r.finished = "2026-12-17T14:05:02+01:00";
    r.identification = "VELTA-AO";
    r.firmware = "1.03";
    r.address = 5;
    r.baud = 19200;
    r.link = "COM1 (ORBIS-2)";
    r.instrumentIdentity = "VELTA-SIM,DMM-1,0,1.03";
    r.instrumentTransport = "tcp:127.0.0.1:5025";
    r.channels = "101,102,103,104";
    r.operatorName = "Jiří Novák";
    r.temperatureC = 23.5;
    r.note = "Žluťoučký kůň úpěl ďábelské ódy.";

    CalibrationOutput a;
    a.output = 0;
    a.range = "+/-10V";
    a.format = "bin";
    a.spanV = 20.0;
    a.before = {0, 10000, 10000, 0};
    // The first number is the offset; the round trip test looks for this -39.
    a.after = {-39, 9970, 10000, 0};
    a.adjusted = true;
    a.leftAtPowerUp = true;
    a.asFound = Points(20.0, -10.0, {-17.9, 1.0, 12.0, 27.0, 41.9}, r.tolerancePercent);
    // All five lie within the 10 mV limit, which lets this output pass although its as-found
    // points do not.
    a.asLeft = Points(20.0, -10.0, {0.3, -0.2, 0.1, 0.4, -0.6}, r.tolerancePercent);
    CalibrationOutput b;
    b.output = 2;
    b.range = "0-5V";
    b.format = "integer";
    b.spanV = 5.0;
    // Before and after are equal because the failed write was undone; the output has no as-left
    // points at all.
    b.before = b.after = {12, 10010, 10000, 0};
    b.restored = true;
    b.powerUpMv = 2500;
    b.leftAtPowerUp = true;
    b.asFound = Points(5.0, 0.0, {0.5, 0.9, 1.4, 3.1, 4.0}, r.tolerancePercent);
    b.message = "Zápis kalibračního bloku selhal; původní blok byl vrácen a ověřen.";
    // The outputs are copied in, so a and b have to be complete here, and the verdicts can be
    // settled only once the record holds them.
    r.outputs = {a, b};
    SettleVerdicts(r);
    return r;
}

// Runs the command through the shell and returns its standard output. The exit status is dropped:
// a tool that is not installed yields an empty text, as a failed popen does, so a caller has to
// check for that. Paths need quoting by the caller.
std::string Output(const std::string& command) {
    FILE* out = popen(command.c_str(), "r");
    if (!out) return {};
    std::string text;
    char buffer[4096];
    // The buffer is not terminated by a zero, so the count goes to append; a count of 0 means the
    // end or a read error and stops the loop.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    pclose(out);
    return text;
}

TEST(CalibrationRecordTest, PointsAndOutputsGetTheirVerdicts) {
    // The limit is relative to the span: 9.9 mV of 20 V is 0.0495 % and passes at 0.05 %, while
    // 10.1 mV is 0.0505 % and fails. The last row has no error and no tolerance and still passes,
    // so the limit itself counts as within.
    const struct {
        double set, measured, span, tolerance;
        double errorMv, errorPercent;
        bool pass;
    } cases[] = {
        {5.0, 5.0099, 20.0, 0.05, 9.9, 0.0495, true},
        {5.0, 5.0101, 20.0, 0.05, 10.1, 0.0505, false},
        {-10.0, -10.010, 20.0, 0.05, -10.0, -0.05, true},  // exactly at the tolerance
        {2.5, 2.49, 5.0, 0.1, -10.0, -0.2, false},
        {0.0, 0.0, 10.0, 0.0, 0.0, 0.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.measured);
        const CalibrationPoint p = MakeCalibrationPoint(50, c.set, c.measured, c.span, c.tolerance);
        // Compared with a margin, because a difference such as 5.0099 - 5.0 is not exact in
        // binary.
        EXPECT_NEAR(p.errorMv, c.errorMv, 1e-9);
        EXPECT_NEAR(p.errorPercent, c.errorPercent, 1e-9);
        EXPECT_EQ(p.pass, c.pass);
    }

    CalibrationRecord r = SampleRecord();
    // Four of its as-found points miss the 10 mV limit, yet the output passes: the state it was
    // left in decides.
    EXPECT_TRUE(r.outputs[0].pass);
    EXPECT_FALSE(r.outputs[1].pass);  // no as-left points and a message
    EXPECT_FALSE(r.pass);
    // Without the failed output only AOUT0 remains, but the record's verdict changes only when it
    // is settled again.
    r.outputs.pop_back();
    SettleVerdicts(r);
    EXPECT_TRUE(r.pass);
    // The point's error is still 0.4 mV, well within the limit. The output must fail all the same,
    // so settling goes by the verdicts stored in the points and does not work them out anew.
    r.outputs[0].asLeft[3].pass = false;
    SettleVerdicts(r);
    EXPECT_FALSE(r.outputs[0].pass);
    EXPECT_FALSE(r.pass);
    r.outputs.clear();
    SettleVerdicts(r);
    EXPECT_FALSE(r.pass);  // nothing done is no pass
}

TEST(CalibrationRecordTest, JsonRoundTripKeepsEveryField) {
    const CalibrationRecord r = SampleRecord();
    const std::string text = CalibrationRecordToJson(r);
    CalibrationRecord back;
    std::string error;
    ASSERT_TRUE(CalibrationRecordFromJson(text, back, error)) << error;
    // Writing the parsed record again compares everything the writer puts out in one step; a field
    // that the writer itself left out would not show here, only in a direct check like those
    // below.
    EXPECT_EQ(CalibrationRecordToJson(back), text);
    EXPECT_EQ(back.operatorName, "Jiří Novák");
    // Has to stop the test when empty, since the next line dereferences the optional.
    ASSERT_TRUE(back.temperatureC);
    EXPECT_DOUBLE_EQ(*back.temperatureC, 23.5);
    ASSERT_EQ(back.outputs.size(), 2u);
    EXPECT_EQ(back.outputs[0].after.offset, -39);
    EXPECT_DOUBLE_EQ(back.outputs[0].asFound[4].errorMv, r.outputs[0].asFound[4].errorMv);
    EXPECT_TRUE(back.outputs[1].restored);

    // The keys a script relies on, by their names.
    const json doc = json::parse(text);
    EXPECT_EQ(doc["pass"], false);
    EXPECT_EQ(doc["outputs"][0]["output"], 0);
    EXPECT_EQ(doc["outputs"][0]["pass"], true);
    for (const char* key : {"set_V", "measured_V", "error_mV", "pass"}) {
        EXPECT_TRUE(doc["outputs"][0]["as_found"][0].contains(key)) << key;
        EXPECT_TRUE(doc["outputs"][0]["as_left"][4].contains(key)) << key;
    }

    CalibrationRecord cold = r;
    cold.temperatureC.reset();
    // The target still holds 23.5 from the first reading, so an empty temperature afterwards shows
    // that reading clears it and does not merely leave it alone.
    ASSERT_TRUE(CalibrationRecordFromJson(CalibrationRecordToJson(cold), back, error)) << error;
    EXPECT_FALSE(back.temperatureC);
}

TEST(CalibrationRecordTest, TheDocumentMeetsItsSchema) {
    const json schema = Schema();
    SchemaCheck check(schema);
    json doc = json::parse(CalibrationRecordToJson(SampleRecord()));
    // An empty string means the document is valid; otherwise the text gives the place and the
    // schema word that was broken.
    EXPECT_EQ(check.Check(doc), "");
    CalibrationRecord none = SampleRecord();
    none.temperatureC.reset();
    // A time made by the program itself, so that the schema's pattern is also tried on the real
    // formatter and not just on the fixed text of the sample.
    none.started = Rfc3339Time(std::chrono::system_clock::now());
    EXPECT_EQ(check.Check(json::parse(CalibrationRecordToJson(none))), "");

    // The validator is no rubber stamp: each damage is found where it is.
    const struct {
        // The place to damage is written as a JSON pointer, while the expected finding uses the
        // validator's own notation: /outputs/0/output against $.outputs[0].output.
        const char* pointer;
        json value;
        const char* found;
    } damages[] = {
        {"/outputs/0/output", 4, "$.outputs[0].output: maximum"},
        {"/outputs/0/as_left/2/measured_V", "5", "$.outputs[0].as_left[2].measured_V: type"},
        {"/started", "2026-12-17 14:03:27", "$.started: pattern"},
        {"/outputs/1/range", "+/-20V", "$.outputs[1].range: enum"},
        {"/instrument/extra", 1, "$.instrument.extra: additionalProperties"},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.pointer);
        // A fresh copy for each damage, so that a finding cannot come from the one before.
        json bad = doc;
        // Assigning through a pointer replaces an existing value or creates a missing key, which
        // is how /instrument/extra comes into being.
        bad[json::json_pointer(d.pointer)] = d.value;
        EXPECT_EQ(check.Check(bad), d.found);
    }
    json missing = doc;
    // A missing key cannot be expressed as a value in the table, hence this separate case; it is
    // reported at the path where the key should have been.
    missing.erase("pass");
    EXPECT_EQ(check.Check(missing), "$.pass: required");
}

TEST(CalibrationRecordTest, DamagedOrForeignDocumentsAreRefusedByField) {
    const json doc = json::parse(CalibrationRecordToJson(SampleRecord()));
    const auto without = [&](const char* pointer) {
        json d = doc;
        const json::json_pointer p(pointer);
        // Erases by key from the parent: for /outputs/0/as_left the parent is /outputs/0 and the
        // key as_left. This works for members of objects only; erasing a key from an array throws.
        d[p.parent_pointer()].erase(p.back());
        return d.dump();
    };
    const auto with = [&](const char* pointer, json value) {
        json d = doc;
        d[json::json_pointer(pointer)] = std::move(value);
        return d.dump();
    };
    // From text that does not parse, through a foreign format and a newer schema version, to
    // single fields that are missing, of the wrong type or out of range.
    const struct {
        std::string text;
        const char* says;
    } cases[] = {
        {"{", "není platný dokument JSON"},
        {R"({"format":"velta-profile","version":1})", "není záznam kalibrace"},
        {with("/schema", 2), "nejvýše verzi 1"},
        {without("/outputs/0/as_left"), "„outputs[0].as_left“"},
        {without("/module/firmware"), "„module.firmware“"},
        {with("/outputs/1/as_found/3/pass", "ano"), "„outputs[1].as_found[3].pass“ má být true"},
        {with("/outputs/0/output", 7), "0 až 3"},
        {with("/instrument/readings", 2.5), "„instrument.readings“ má být celé číslo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        CalibrationRecord kept;
        // A mark that must survive: a refused document may not overwrite the number already in the
        // caller's record.
        kept.number = "kept";
        std::string error;
        EXPECT_FALSE(CalibrationRecordFromJson(c.text, kept, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(kept.number, "kept");
    }
}

TEST(CalibrationRecordTest, TimesAndNumbers) {
    const std::regex rfc3339(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)");
    EXPECT_TRUE(std::regex_match(Rfc3339Time(std::chrono::system_clock::now()), rfc3339));
    std::set<std::string> numbers;
    const auto now = std::chrono::system_clock::now();
    // The same moment is passed each time, so the date and time parts are equal and only the last
    // four hexadecimal digits can differ.
    for (int k = 0; k < 20; ++k) numbers.insert(NewCertificateNumber(now));
    // One repeat is allowed. Twenty numbers form 190 pairs over 65536 endings, so evenly drawn
    // endings would collide in about 0.3 % of runs, and demanding all twenty would fail now and
    // then.
    EXPECT_GE(numbers.size(), 19u);  // one second, twenty numbers: the random part tells them apart
    EXPECT_TRUE(std::regex_match(*numbers.begin(), std::regex(R"(^VK-\d{8}-\d{6}-[0-9A-F]{4}$)")));
}

TEST(CertificateTest, ThePdfNamesTheModuleAndTheResultsInCzech) {
    TempDir dir;
    const std::string path = dir.File("certifikát.pdf");
    const CalibrationRecord r = SampleRecord();
    std::string error;
    ASSERT_EQ(WriteCertificate(r, path, error), 0) << error;
    // grep prints just the match, so the result is exactly one line when pdfinfo recognises the
    // page size, and empty otherwise.
    EXPECT_EQ(Output("pdfinfo '" + path + "' | grep -o 'A4'"), "A4\n");
    // Kept beside the windows' pictures, for a person to look at.
    std::filesystem::create_directories(VELTA_SCREENSHOT_DIR);
    // The folder outlives the test run, and without overwriting the copy would throw from the
    // second run on. The macro has to be a string literal, as it is joined with the file name at
    // compile time.
    std::filesystem::copy_file(path, VELTA_SCREENSHOT_DIR "/calibration-certificate.pdf",
                               std::filesystem::copy_options::overwrite_existing);

    const std::string text = Output("pdftotext '" + path + "' -");
    ASSERT_FALSE(text.empty()) << "pdftotext (poppler-utils) is needed";
    // Numbers are expected with a decimal comma and three places, 41.9 as 41,900. The two
    // tolerance bands are 0.05 % of each output's span: 10 mV of 20 V and 2.5 mV of 5 V.
    for (const char* part : {"Kalibrační list",
                             "VK-20261217-140327-3F9A",
                             "VELTA-AO, firmware 1.03",
                             "19200 Bd",
                             "VELTA-SIM,DMM-1,0,1.03",
                             "Celkový výsledek: NEVYHOVUJE",
                             "Výstup AOUT0",
                             "Výstup AOUT2",
                             "Před kalibrací (as-found)",
                             "Po kalibraci (as-left)",
                             "41,900",
                             "-0,600",
                             "nevyhovuje",
                             "původní blok byl vrácen",
                             "Jiří Novák",
                             "Žluťoučký kůň úpěl ďábelské ódy.",
                             "23,5 °C",
                             "17. 12. 2026 14:03:27",
                             "±0,05 % rozsahu",
                             "Kalibroval",
                             "Datum a razítko",
                             "pásmo tolerance ±10 mV",
                             "pásmo tolerance ±2,5 mV"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    EXPECT_EQ(std::filesystem::directory_iterator(dir.Path())->path().filename(), "certifikát.pdf");
}

// A certificate of a run that adjusted nothing names its two passes as verifications, in
// Czech and in English; the English one holds no Czech word but those the record carries.
TEST(CertificateTest, AVerificationOnlyCertificateSaysSoInEitherLanguage) {
    TempDir dir;
    CalibrationRecord r = SampleRecord();
    r.verifyOnly = true;
    // An empty operator brings out the "not given" wording, and together with the plain note it
    // keeps the record's own Czech letters out of the English certificate.
    r.operatorName.clear();
    r.note = "bench 2";
    // The verdicts are not settled again after this, so the record still fails as the sample did,
    // and both languages must say so.
    for (CalibrationOutput& o : r.outputs) o.message.clear();  // kept in the run's language
    struct Case {
        Language language;
        std::vector<const char*> says;
        // Words that would betray the wrong wording: headings of a real calibration in the Czech
        // certificate, untranslated Czech in the English one.
        std::vector<const char*> never;
    } cases[] = {
        {Language::Czech,
         {"1. ověření (as-found)", "2. ověření (as-left)", "Max. chyba (2.)", "jen ověření",
          "Obsluha", "neuvedena", "NEVYHOVUJE"},
         {"kalibrací", "Po kalibraci", "Před:"}},
        {Language::English,
         {"Calibration certificate", "verification 1 (as-found)", "verification 2 (as-left)",
          "Max. error (2)", "Overall result: FAIL", "Point", "Procedure", "not given", "fail"},
         {"NEVYHOVUJE", "nevyhovuje", "Postup", "Bod"}},
    };
    for (const Case& c : cases) {
        UseTextLanguage(c.language, VELTA_LOCALE_DIR);
        const std::string path = dir.File(c.language == Language::English ? "en.pdf" : "cs.pdf");
        std::string error;
        const int written = WriteCertificate(r, path, error);
        // The language outlasts this call, so it is set back before the assertion, which would
        // leave the test at once on failure and let later tests run in English.
        UseTextLanguage(Language::Czech, VELTA_LOCALE_DIR);
        ASSERT_EQ(written, 0) << error;
        const std::string text = Output("pdftotext '" + path + "' -");
        for (const char* part : c.says) EXPECT_NE(text.find(part), std::string::npos) << part;
        for (const char* part : c.never) EXPECT_EQ(text.find(part), std::string::npos) << part;
        if (c.language == Language::English) {
            // The record's own texts cleared, no Czech letter is left.
            for (const char* letter : {"á", "č", "ď", "é", "ě", "í", "ň", "ó", "ř", "š", "ť", "ú",
                                       "ů", "ý", "ž", "Č", "Ř", "Š", "Ž"})
                EXPECT_EQ(text.find(letter), std::string::npos) << letter << "\n" << text;
        }
    }
}

TEST(CertificateTest, AFileThatCannotBeWrittenIsExplainedAndLeavesNothing) {
    TempDir dir;
    std::string error;
    // The folder chybí does not exist, so opening fails for root too, unlike a refusal that rests
    // on permissions.
    EXPECT_NE(WriteCertificate(SampleRecord(), dir.File("chybí/list.pdf"), error), 0);
    // The message is expected in Czech, which relies on the language being Czech when this test
    // runs.
    EXPECT_NE(error.find("Nelze zapsat soubor"), std::string::npos) << error;
    // Neither the missing folder nor a partly written file may appear.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

}  // namespace
