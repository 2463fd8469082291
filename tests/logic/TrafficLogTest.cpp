// The monitor's continuous log: a file per day or numbered files of a limited size, every
// line written as it comes, and never anything but a regular file written to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "live/TrafficLog.h"
#include "tests/support/SimProcess.h"

namespace {

// Builds a moment from local calendar fields, because the day in a log's file name is compared
// with local dates below. tm counts years from 1900 and months from 0, and tm_isdst = -1 leaves it
// to mktime to find out whether summer time applies.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only the meaning varies between lines, so a test can rebuild the same line later and compare its
// formatted text with what the file holds.
TrafficLine Line(const std::string& meaning) {
    TrafficLine l;
    l.time = "23:59:59.000";
    l.link = "Modbus /dev/ttyUSB0, adresa 1";
    l.request = "01 64 00 00 00 00 00 00";
    l.reply = "00 10 00 00 00";
    l.meaning = meaning;
    l.result = "0";
    l.duration = "12,3 ms";
    return l;
}

TEST(TrafficLog, OneFilePerDayAppendedAcrossRuns) {
    TempDir dir;
    const auto evening = LocalTime(2026, 12, 17, 23);
    const auto morning = LocalTime(2026, 12, 18, 1);
    {
        // The inner scope ends the first run: this log is destroyed before the second one opens
        // the same file.
        TrafficLog log;
        ASSERT_EQ(log.Open({dir.File("noc.log"), LogFormat::Text, 0}, evening), 0) << log.Error();
        ASSERT_EQ(log.Write(Line("první"), evening), 0);
        EXPECT_EQ(log.CurrentPath(), dir.File("noc-2026-12-17.log"));
    }
    TrafficLog log;  // a second run the same evening goes on in the same file
    ASSERT_EQ(log.Open({dir.File("noc.log"), LogFormat::Text, 0}, evening), 0) << log.Error();
    ASSERT_EQ(log.Write(Line("druhý"), evening), 0);
    // The same open log gets a time two hours later, past midnight, so Write itself has to change
    // files; Open is not called again.
    ASSERT_EQ(log.Write(Line("po půlnoci"), morning), 0);
    EXPECT_EQ(log.CurrentPath(), dir.File("noc-2026-12-18.log"));

    const std::string first = Contents(dir.File("noc-2026-12-17.log"));
    // Both runs' lines in order show that the second Open appended and did not truncate, and that
    // the line after midnight is not here.
    EXPECT_EQ(first, TrafficText(Line("první")) + "\n" + TrafficText(Line("druhý")) + "\n");
    EXPECT_EQ(Contents(dir.File("noc-2026-12-18.log")), TrafficText(Line("po půlnoci")) + "\n");
}

TEST(TrafficLog, NumberedCsvFilesNeverPassTheirSize) {
    TempDir dir;
    const uint64_t limit = 1024;
    // Each numbered file must begin with the three-byte UTF-8 mark and the header row, so both
    // count towards the 1024 bytes.
    const std::string head = "\xEF\xBB\xBF" + TrafficSheetHeader() + "\n";
    int written = 0;
    {
        TrafficLog log;
        ASSERT_EQ(log.Open({dir.File("linka.csv"), LogFormat::Csv, limit}), 0) << log.Error();
        for (; written < 30; ++written)
            ASSERT_EQ(log.Write(Line("řádek " + std::to_string(written))), 0) << log.Error();
    }
    {
        TrafficLog log;  // a new run goes on in the last file while it has room
        ASSERT_EQ(log.Open({dir.File("linka.csv"), LogFormat::Csv, limit}), 0) << log.Error();
        // This is row 30 after rows 0 to 29, and the increment leaves written at 31, the total
        // compared with the rows read back.
        ASSERT_EQ(log.Write(Line("řádek " + std::to_string(written++))), 0);
    }
    int lines = 0;
    int files = 0;
    // Walks linka-001.csv, linka-002.csv and so on until a number has no file. A gap in the
    // numbering would end the walk early and show up as missing lines.
    for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "linka-%03d.csv", n);
        struct stat st {};
        if (stat(dir.File(name).c_str(), &st) != 0) break;
        ++files;
        const std::string text = Contents(dir.File(name));
        EXPECT_LE(text.size(), limit) << name;
        // rfind with position 0 can match only at the start. This has to be an ASSERT, since the
        // substr below cuts off head.size() bytes.
        ASSERT_EQ(text.rfind(head, 0), 0u) << name << " starts with the mark and the header";
        std::istringstream in(text.substr(head.size()));
        for (std::string row; std::getline(in, row);) {
            // The row number runs on from file to file, so a row lost, doubled or split where one
            // file ends and the next begins fails here.
            EXPECT_EQ(row, TrafficSheetRow(Line("řádek " + std::to_string(lines))));
            ++lines;
        }
    }
    EXPECT_EQ(lines, written) << "every line once, in order";
    // At least three files, so the change to a new file took place twice or more and the size
    // check above was not met by one short file.
    EXPECT_GT(files, 2);
}

TEST(TrafficLog, WritesOnlyRegularFiles) {
    TempDir dir;
    const auto now = LocalTime(2026, 12, 17, 12);
    // The obstacles carry the dated names, because Open puts the day before the extension:
    // fifo.log becomes fifo-2026-12-17.log.
    ASSERT_EQ(mkfifo(dir.File("fifo-2026-12-17.log").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.File("folder-2026-12-17.log").c_str(), 0700), 0);
    TrafficLog log;
    // Nobody reads from this pipe, and an ordinary blocking open for writing would wait for a
    // reader, so Open must also return promptly or the test hangs.
    EXPECT_EQ(log.Open({dir.File("fifo.log"), LogFormat::Text, 0}, now), kLogNotRegular);
    EXPECT_NE(log.Error().find("roura"), std::string::npos) << log.Error();
    EXPECT_NE(log.Open({dir.File("folder.log"), LogFormat::Text, 0}, now), 0);
    EXPECT_NE(log.Error().find(dir.File("folder-2026-12-17.log")), std::string::npos);
    EXPECT_EQ(log.Open({dir.File("missing/x.log"), LogFormat::Text, 0}, now), kLogOpenFailed);
    // After the failed Opens there is no file to write to, and Write reports that with a non-zero
    // code.
    EXPECT_NE(log.Write(Line("nikam"), now), 0);

    // A name that is itself a device (here through a link, so that no run aims at /dev) or a
    // folder is refused as it is given, and nothing is made beside it.
    ASSERT_EQ(symlink("/dev/null", dir.File("device").c_str()), 0);
    ASSERT_EQ(mkdir(dir.File("logs").c_str(), 0700), 0);
    for (const char* name : {"device", "logs"}) {
        // Size 0 asks for a file per day and 1000 for numbered files; the refusal must come in
        // both modes.
        for (const uint64_t size : {uint64_t{0}, uint64_t{1000}}) {
            EXPECT_EQ(log.Open({dir.File(name), LogFormat::Text, size}, now), kLogNotRegular)
                << name;
            EXPECT_NE(log.Error().find(dir.File(name)), std::string::npos) << log.Error();
            struct stat st {};
            // lstat does not follow links, so even a dangling link left under the derived name
            // would be noticed.
            EXPECT_NE(lstat(dir.File(std::string(name) + "-2026-12-17").c_str(), &st), 0);
            EXPECT_NE(lstat(dir.File(std::string(name) + "-001").c_str(), &st), 0);
        }
    }
}

// A log never goes on in one of the program's documents: the day's file is a site record, and
// the record keeps every byte; a numbered file that is a profile likewise.
TEST(TrafficLog, NeverWritesIntoTheProgramsDocuments) {
    TempDir dir;
    const auto now = LocalTime(2026, 12, 17, 12);
    const std::string site = "{\n  \"format\": \"velta-site\",\n  \"version\": 1\n}\n";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes it,
    // so the whole document is on disk before Open looks at it.
    std::ofstream(dir.File("hala1-2026-12-17.json")) << site;
    std::ofstream(dir.File("noc-001.json")) << R"({"format":"velta-profile"})";
    TrafficLog log;
    EXPECT_EQ(log.Open({dir.File("hala1.json"), LogFormat::Text, 0}, now), kLogRefused);
    EXPECT_EQ(log.Error(), "Soubor " + dir.File("hala1-2026-12-17.json") +
                               " je soubor instalace; export jej nepřepíše.");
    EXPECT_FALSE(log.IsOpen());
    EXPECT_NE(log.Write(Line("nikam"), now), 0);
    std::ifstream in(dir.File("hala1-2026-12-17.json"));
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), site);
    // The limit of 4096 selects numbered files, so the name becomes noc-001.json, the profile
    // written above.
    EXPECT_EQ(log.Open({dir.File("noc.json"), LogFormat::Text, 4096}, now), kLogRefused);
    EXPECT_NE(log.Error().find("je profil modulu"), std::string::npos) << log.Error();
}

// The suffixes are powers of 1024: 500k is 500*1024 = 512000. A bare number is a count of bytes,
// where 2048 passes but 10 is refused. 9999999999999M would be about 1.05e19 bytes, which fits
// uint64_t but not a signed 64-bit size.
TEST(TrafficLog, RotationWords) {
    const struct {
        const char* text;
        bool ok;
        uint64_t bytes;
    } cases[] = {{"day", true, 0},         {"500k", true, 512000},
                 {"10M", true, 10485760},  {"2048", true, 2048},
                 {"1G", true, 1073741824}, {"10", false, 0},
                 {"", false, 0},           {"5x", false, 0},
                 {"-5M", false, 0},        {"9999999999999M", false, 0}};
    for (const auto& c : cases) {
        // 99 is none of the expected results, so a success that forgot to store its value fails,
        // also for "day", whose value is 0.
        uint64_t bytes = 99;
        EXPECT_EQ(ParseLogRotation(c.text, &bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

}  // namespace
