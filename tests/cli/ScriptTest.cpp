// velta as scripts on a test rig use it: files that are no regular files, Ctrl+C in the middle
// of a run, and what a script reads back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "base/Plural.h"
#include "tests/cli/VeltaProcess.h"
#include "tests/support/SchemaCheck.h"
#include "tests/support/SimOnCom1.h"

using Json = nlohmann::json;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t KindOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsProfile(const std::string& text) {
    const Json doc = Json::parse(text, nullptr, false);
    return doc.is_object() && doc.value("format", "") == "velta-profile";
}

class VeltaScript : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.Start()) << sim_.Error(); }
    std::string File(const std::string& name) const { return sim_.Dir().File(name); }
    int Mem(int address) {
        return std::stoi(sim_.Command("mem " + std::to_string(address)).substr(3));
    }
    void SetMem(int address, int value) {
        ASSERT_EQ(sim_.Command("mem " + std::to_string(address) + " " + std::to_string(value)),
                  "ok");
    }
    SimOnCom1 sim_;
};

}  // namespace

// A backup follows a link and writes a FIFO, a pipe or "-" as a stream; a device (here through
// a link, so that no run ever aims at /dev itself) or a folder is refused before the module is
// asked, and stays what it was.
TEST_F(VeltaScript, BackupWritesByWhatTheFileIs) {
    ASSERT_EQ(mkdir(File("real").c_str(), 0700), 0);
    std::ofstream(File("real/p.json")) << "old";
    ASSERT_EQ(symlink("real/p.json", File("link.json").c_str()), 0);
    VeltaResult r = RunVelta({"backup", File("link.json")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(IsLink(File("link.json")));
    EXPECT_TRUE(IsProfile(Content(File("real/p.json"))));

    const std::string fifo = File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        close(fd);
    });
    r = RunVelta({"backup", fifo});
    reader.join();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(IsProfile(got)) << got;
    EXPECT_EQ(KindOf(fifo), static_cast<mode_t>(S_IFIFO));

    r = RunVelta({"backup", "-"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(IsProfile(r.out)) << r.out;

    ASSERT_EQ(symlink("/dev/null", File("null").c_str()), 0);
    ASSERT_EQ(mkdir(File("folder").c_str(), 0700), 0);
    const int before = sim_.Count();
    for (const auto& [path, says] : {std::pair<std::string, const char*>{File("null"), "zařízení"},
                                     {File("folder"), "složka"}}) {
        r = RunVelta({"backup", path});
        EXPECT_EQ(r.code, 2) << path << r.err;
        EXPECT_TRUE(Has(r.err, path) && Has(r.err, says)) << r.err;
    }
    EXPECT_EQ(sim_.Count(), before);
    EXPECT_TRUE(IsLink(File("null")));
    EXPECT_EQ(KindOf("/dev/null"), static_cast<mode_t>(S_IFCHR));
    EXPECT_EQ(KindOf(File("folder")), static_cast<mode_t>(S_IFDIR));
}

// A profile comes from a regular file, a pipe with a writer or standard input; a FIFO nobody
// writes into and a terminal are refused at once, and nothing is sent.
TEST_F(VeltaScript, AProfileIsReadOnlyFromWhatDeliversIt) {
    const std::string profile = File("p.json");
    ASSERT_EQ(RunVelta({"backup", profile}).code, 0);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string text = Content(profile);
    ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(ends[1]);
    const VeltaResult piped = RunVelta({"diff", "/dev/fd/" + std::to_string(ends[0])});
    close(ends[0]);
    EXPECT_EQ(piped.code, 0) << piped.err;

    const std::string fifo = File("silent");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int before = sim_.Count();
    const VeltaResult silent = RunVelta({"restore", fifo});
    EXPECT_EQ(silent.code, 2);
    EXPECT_TRUE(Has(silent.err, "nikdo nezapisuje")) << silent.err;
    const VeltaResult terminal = RunVelta({"diff", sim_.Process().PtyLink()});
    EXPECT_EQ(terminal.code, 2);
    EXPECT_TRUE(Has(terminal.err, sim_.Process().PtyLink())) << terminal.err;
    EXPECT_EQ(sim_.Count(), before);
}

namespace {

// The bytes of each multi-byte field a restore writes: every output's power-up value and its
// four calibration words.
struct FieldBytes {
    std::string field;
    std::vector<int> addresses;
};

std::vector<FieldBytes> MultiByteFields() {
    std::vector<FieldBytes> fields;
    const char* words[] = {"offset_codes", "gain", "word3", "word4"};
    for (int i = 0; i < 4; ++i) {
        const std::string out = "outputs[" + std::to_string(i) + "].";
        fields.push_back({out + "initial_value_mV", {64 + 4 * i, 65 + 4 * i, 66 + 4 * i}});
        for (int w = 0; w < 4; ++w) {
            const int a = 7680 + 128 * i + 2 * w;
            fields.push_back({out + "calibration." + words[w], {a, a + 1}});
        }
    }
    return fields;
}

}  // namespace

// Ctrl+C in the middle of a restore: every field of several bytes is whole, either as the
// profile has it or as the module had it; the exit code is 130 and the document names the
// fields written and those left, and says so truthfully.
TEST_F(VeltaScript, CtrlCDuringARestoreLeavesNoFieldHalfWritten) {
    const std::string profile = File("p.json");
    ASSERT_EQ(RunVelta({"backup", profile}).code, 0);
    const auto fields = MultiByteFields();
    std::map<int, int> original;
    for (const FieldBytes& f : fields)
        for (int a : f.addresses) original[a] = Mem(a);
    for (const bool json : {false, true}) {
        for (const FieldBytes& f : fields)
            for (int a : f.addresses) SetMem(a, 0x55);
        ASSERT_EQ(sim_.Command("fault delay 15"), "ok");
        RunningVelta restore;
        std::vector<std::string> args = {"restore", profile, "--with-calibration"};
        if (json) args.insert(args.begin(), "--json");
        const int before = sim_.Count();
        ASSERT_TRUE(restore.Start(args));
        if (json) {
            // The writes have begun once more exchanges came than the reads of a profile.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (sim_.Count() - before < 60 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else {
            // The list of differences comes first, then the line that writing begins.
            std::string line;
            do {
                line = restore.ReadLine(20000);
            } while (!line.empty() && !Has(line, "Zapisuji"));
            ASSERT_TRUE(Has(line, "Zapisuji"));
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
        }
        std::string rest;
        EXPECT_EQ(restore.Stop(SIGINT, &rest), 130) << rest;
        ASSERT_EQ(sim_.Command("fault none"), "ok");

        std::map<std::string, bool> written;
        for (const FieldBytes& f : fields) {
            int asProfile = 0, asBefore = 0;
            for (int a : f.addresses) {
                const int v = Mem(a);
                asProfile += v == original[a];
                asBefore += v == 0x55;
            }
            const int n = static_cast<int>(f.addresses.size());
            EXPECT_TRUE(asProfile == n || asBefore == n) << f.field << " is half-written";
            written[f.field] = asProfile == n;
        }
        if (!json) continue;
        const Json doc = Json::parse(rest, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << rest;
        EXPECT_EQ(doc["exit_code"], 130);
        EXPECT_EQ(doc["interrupted"], true);
        ASSERT_FALSE(doc["fields_left"].empty()) << rest;
        for (const Json& f : doc["fields_written"]) EXPECT_TRUE(written[f.get<std::string>()]) << f;
        for (const Json& f : doc["fields_left"]) EXPECT_FALSE(written[f.get<std::string>()]) << f;
        EXPECT_EQ(doc["fields_written"].size() + doc["fields_left"].size(), fields.size());
    }
}

// Ctrl+C ends any command with 130, a read as well as a scan, with --json a closing document.
TEST_F(VeltaScript, CtrlCEndsEveryCommandWith130AndADocument) {
    ASSERT_EQ(sim_.Command("fault delay 20"), "ok");
    const std::vector<std::string> commands[] = {
        {"--json", "config"},
        {"--json", "scan", "--speeds", "9600", "--addresses", "1-255"},
    };
    for (const auto& args : commands) {
        RunningVelta run;
        const int before = sim_.Count();
        ASSERT_TRUE(run.Start(args));
        if (args[1] == "scan") {
            // A first answer shows the scan is running (the config's reply, held back by the
            // delay, may still arrive as an unclean one); the other addresses keep it busy.
            const std::string first = run.ReadLine(20000);
            ASSERT_TRUE(Has(first, "\"address\":")) << first;
        } else {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (sim_.Count() - before < 8 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::string rest;
        EXPECT_EQ(run.Stop(SIGINT, &rest), 130) << args[1] << rest;
        // The last document closes the run.
        std::string last = rest;
        if (args[1] == "scan") {
            while (!last.empty() && last.back() == '\n') last.pop_back();
            last = last.substr(last.rfind('\n') + 1);
        }
        const Json doc = Json::parse(last, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << args[1] << ": " << rest;
        EXPECT_EQ(doc.value("interrupted", false), true) << args[1] << ": " << rest;
        EXPECT_EQ(doc.value("exit_code", 0), 130) << args[1] << ": " << rest;
    }
}

// --- messages ---------------------------------------------------------------------------------

namespace {

size_t Chars(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

// A wrong command line is told in Czech, on standard error and in the JSON document alike,
// with the nearest name when one was mistyped; nothing is sent.
TEST_F(VeltaScript, WrongCommandLinesAreToldInCzechWithTheNearestName) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--bogus", "ident"}, "neznámá volba --bogus"},
        {{"ident", "extra"}, "nečekaný argument extra"},
        {{"ident", "a", "b"}, "nečekaný argument a b"},
        {{"scan", "--from", "1", "--to", "8"}, "neznámá volba --from"},
        {{"ident", "--jsno"}, "myslíte --json?"},
        {{"restore", "p.json", "--dry-runn"}, "myslíte --dry-run?"},
        {{"idnet"}, "neznámý příkaz idnet; myslíte ident?"},
        {{"--port=", "ident"}, "volba --port má prázdnou hodnotu"},
        {{"help", "restor"}, "myslíte restore?"},
        {{"set", "1"}, "chybí povinný argument"},
    };
    for (const auto& c : cases) {
        const VeltaResult r = RunVelta(c.args);
        EXPECT_EQ(r.code, 2) << c.args[0] << r.err;
        EXPECT_TRUE(Has(r.err, c.says)) << c.args[0] << ": " << r.err;
        for (const char* english : {"The following", "expected", "required", "Run with"})
            EXPECT_FALSE(Has(r.err, english)) << r.err;
        std::vector<std::string> json = c.args;
        json.insert(json.begin(), "--json");
        const Json doc = Json::parse(RunVelta(json).out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << c.args[0];
        EXPECT_TRUE(Has(doc.value("error", ""), c.says)) << doc.dump();
    }
    EXPECT_EQ(sim_.Count(), 0);
}

// The help fits 100 columns, its texts start in one column counted in characters (Czech
// letters take two bytes), the commands are listed once, and velta help COMMAND is the
// command's help.
TEST_F(VeltaScript, HelpFitsAndAlignsByCharacters) {
    const VeltaResult main = RunVelta({"help"});
    ASSERT_EQ(main.code, 0) << main.err;
    EXPECT_EQ(main.out, RunVelta({"--help"}).out);
    EXPECT_EQ(Occurrences(main.out, "  restore FILE"), 1u) << main.out;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"help", "restore"},
                                                 {"scan", "--help"},
                                                 {"calibrate", "--help"}}) {
        const VeltaResult r = RunVelta(args);
        ASSERT_EQ(r.code, 0) << args[0];
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(Chars(line), 100u) << line;
            // An option row: its text begins in the same column, counted in characters.
            if (line.rfind("  -", 0) != 0) continue;
            const size_t gap = line.find("  ", 2);
            if (gap == std::string::npos) continue;
            const size_t text = line.find_first_not_of(' ', gap);
            EXPECT_EQ(Chars(line.substr(0, text)), 34u) << line;
        }
    }
    const VeltaResult restore = RunVelta({"help", "restore"});
    EXPECT_TRUE(Has(restore.out, "--dry-run")) << restore.out;
    EXPECT_EQ(restore.out, RunVelta({"restore", "--help"}).out);
}

TEST(CzechCount, BajtTakesItsFormAfterTheNumber) {
    const std::pair<size_t, const char*> cases[] = {
        {0, "0 bajtů"}, {1, "1 bajt"},    {2, "2 bajty"},  {4, "4 bajty"},
        {5, "5 bajtů"}, {11, "11 bajtů"}, {21, "21 bajtů"}};
    for (const auto& [n, text] : cases) EXPECT_EQ(BytesText(n), text);
}

// Texts a person reads: the port as error texts name it, the address in its grammar.
TEST_F(VeltaScript, TraceNamesThePortAndTheAddressTextIsCzech) {
    const VeltaResult trace = RunVelta({"--trace", "ident"});
    ASSERT_EQ(trace.code, 0) << trace.err;
    EXPECT_TRUE(Has(trace.err, "COM1, adresa 1")) << trace.err;
    EXPECT_FALSE(Has(trace.err, "COMx")) << trace.err;
    const VeltaResult address = RunVelta({"address", "7"});
    ASSERT_EQ(address.code, 0) << address.err;
    EXPECT_TRUE(Has(address.out, "Adresa 7 zapsána a ověřena čtením.")) << address.out;
}

// --- one JSON vocabulary ----------------------------------------------------------------------

namespace {

Json Schema(const std::string& name) {
    std::ifstream in(std::string(VELTA_SOURCE_DIR) + "/docs/json/" + name + ".schema.json");
    return Json::parse(in, nullptr, false);
}

std::vector<Json> Documents(const std::string& out) {
    std::vector<Json> docs;
    std::istringstream in(out);
    // Pretty documents start with "{" at the start of a line; lines are documents of their own.
    std::string current, line;
    while (std::getline(in, line)) {
        if (line.rfind("{", 0) == 0 && !current.empty()) {
            docs.push_back(Json::parse(current, nullptr, false));
            current.clear();
        }
        current += line + "\n";
    }
    if (!current.empty()) docs.push_back(Json::parse(current, nullptr, false));
    return docs;
}

}  // namespace

// Every command's --json output keeps to its schema in docs/json, a failure's document to the
// failure schema, and a saved profile to the profile's.
TEST_F(VeltaScript, EveryDocumentKeepsToItsSchema) {
    const std::string profile = File("p.json");
    SetMem(3, 0x0C | 0x21);  // AOUT3 with bits that range and format do not say
    const struct {
        std::vector<std::string> args;
        const char* schema;
        int code;
    } cases[] = {
        {{"ident"}, "velta-ident", 0},
        {{"config"}, "velta-config", 0},
        {{"status"}, "velta-status", 0},
        {{"status", "clear"}, "velta-status-clear", 0},
        {{"set", "1", "2500"}, "velta-set", 0},
        {{"output", "2", "--range", "0-5V", "--format", "integer", "--initial", "1200"},
         "velta-output",
         0},
        {{"address", "1"}, "velta-address", 0},
        {{"backup", profile}, "velta-backup", 0},
        {{"diff", profile}, "velta-diff", 0},
        {{"restore", profile, "--dry-run"}, "velta-restore", 0},
        {{"restore", profile, "--with-calibration"}, "velta-restore", 0},
        {{"--address", "1,9", "ident"}, "velta-ident", 1},
        {{"set", "1", "99999"}, "velta-set", 2},
    };
    const Json error = Schema("velta-error");
    ASSERT_TRUE(error.is_object());
    for (const auto& c : cases) {
        const Json schema = Schema(c.schema);
        ASSERT_TRUE(schema.is_object()) << c.schema;
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--json");
        const VeltaResult r = RunVelta(args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << r.err;
        const std::vector<Json> docs = Documents(r.out);
        ASSERT_FALSE(docs.empty()) << c.args[0];
        for (const Json& doc : docs) {
            ASSERT_TRUE(doc.is_object()) << r.out;
            EXPECT_EQ(doc.value("schema", 0), 1) << doc.dump();
            const bool failed = doc.contains("error");
            EXPECT_EQ(SchemaCheck(failed ? error : schema).Check(doc), "")
                << c.args[0] << ": " << doc.dump(1);
        }
        if (c.args[0] == "diff") SetMem(7680, 9);  // something for the restore to write
    }
    const Json saved = Json::parse(Content(profile), nullptr, false);
    EXPECT_EQ(SchemaCheck(Schema("velta-profile")).Check(saved), "") << saved.dump(1);
    EXPECT_EQ(saved["outputs"][3]["mode_byte"], 0x2D);

    // A scan's lines: each found module, then the summary.
    const VeltaResult scan = RunVelta({"--json", "scan", "--speeds", "9600", "--addresses", "1-2"});
    ASSERT_EQ(scan.code, 0) << scan.err;
    const std::vector<Json> lines = Documents(scan.out);
    ASSERT_EQ(lines.size(), 2u) << scan.out;
    EXPECT_EQ(SchemaCheck(Schema("velta-scan-module")).Check(lines[0]), "") << lines[0];
    EXPECT_EQ(SchemaCheck(Schema("velta-scan-summary")).Check(lines[1]), "") << lines[1];
}

// One name and one type for each thing: identification and firmware, numbers as numbers in the
// profile's words, null for nothing, times with their zone; a dump of one module is the same
// document twice.
TEST_F(VeltaScript, OneVocabularyAcrossCommands) {
    const Json ident = Json::parse(RunVelta({"--json", "ident"}).out);
    EXPECT_EQ(ident["identification"], "VELTA-AO");
    EXPECT_FALSE(ident.contains("ident"));
    const std::string first = RunVelta({"--json", "config"}).out;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(RunVelta({"--json", "config"}).out, first);
    EXPECT_FALSE(Json::parse(first).contains("taken"));

    const std::string profile = File("p.json");
    ASSERT_EQ(RunVelta({"backup", profile}).code, 0);
    SetMem(1, 0x21);
    SetMem(68, 0xE8);
    SetMem(69, 0x03);  // AOUT1 initial value 1000 mV
    const Json diff = Json::parse(RunVelta({"--json", "diff", profile}).out);
    std::map<std::string, Json> module, file;
    for (const Json& d : diff["differences"]) {
        module[d["field"]] = d["module"];
        file[d["field"]] = d["file"];
        EXPECT_TRUE(d.contains("in_scope") && !d.contains("restored")) << d;
    }
    EXPECT_EQ(module["outputs[1].range"], "0-10V");
    EXPECT_EQ(file["outputs[1].range"], "+/-10V");
    EXPECT_EQ(module["outputs[1].format"], "real");
    EXPECT_EQ(module["outputs[1].initial_value_mV"], 1000);
    EXPECT_EQ(file["outputs[1].initial_value_mV"], 0);

    const Json failed = Json::parse(RunVelta({"--json", "restore", profile, "--dry-run"}).out);
    EXPECT_EQ(failed["restored"], false);
    EXPECT_EQ(failed["plan"][0]["memory_address"], 1);

    const Json set = Json::parse(RunVelta({"--json", "set", "1", "2,5"}).out);
    EXPECT_EQ(set["output"], "AOUT1");
    EXPECT_EQ(set["value"], 2.5);

    RunningVelta watch;
    ASSERT_TRUE(watch.Start({"--json", "status", "--watch"}));
    const Json line = Json::parse(watch.ReadLine(), nullptr, false);
    EXPECT_EQ(watch.Stop(SIGINT), 0);
    ASSERT_TRUE(line.is_object());
    EXPECT_TRUE(
        std::regex_match(line.value("time", ""),
                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
        << line;
}

// --- many modules and the options of a rig ----------------------------------------------------

// A bus of three modules asked at once: a line per module, each with its address, and the
// worst exit code; a backup writes one file per module.
TEST(VeltaManyModules, AnAddressListRunsTheCommandForEachModule) {
    SimOnCom1 sim;
    ASSERT_TRUE(sim.Start({"--module", "11:9600", "--module", "12:9600", "--module", "14:9600"}))
        << sim.Error();
    VeltaResult r = RunVelta({"--json", "--address", "11-12,14", "ident"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<Json> docs = Documents(r.out);
    ASSERT_EQ(docs.size(), 3u) << r.out;
    EXPECT_EQ(docs[0]["address"], 11);
    EXPECT_EQ(docs[1]["address"], 12);
    EXPECT_EQ(docs[2]["address"], 14);

    r = RunVelta({"--json", "--address", "11-13", "status"});
    EXPECT_EQ(r.code, 1) << r.err;  // nobody at 13
    docs = Documents(r.out);
    ASSERT_EQ(docs.size(), 3u) << r.out;
    EXPECT_EQ(docs[2]["address"], 13);
    EXPECT_EQ(docs[2]["exit_code"], 1);

    const std::string pattern = sim.Dir().File("module-{address}.json");
    r = RunVelta({"--address", "11,14", "backup", pattern});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(IsProfile(Content(sim.Dir().File("module-11.json"))));
    EXPECT_TRUE(IsProfile(Content(sim.Dir().File("module-14.json"))));
    // Without {address} the modules would overwrite one file: refused before anything is sent.
    const int before = sim.Count();
    EXPECT_EQ(RunVelta({"--address", "11,14", "backup", sim.Dir().File("one.json")}).code, 2);
    EXPECT_EQ(RunVelta({"--address", "11,14", "set", "1", "0"}).code, 2);
    EXPECT_EQ(sim.Count(), before);

    r = RunVelta({"--address", "11,14", "diff", sim.Dir().File("module-11.json")});
    EXPECT_EQ(r.code, 0) << r.err << r.out;
}

// address N on a module that has N writes nothing; -q prints nothing on success but still the
// failure; --with-address and --with-speed each write their own byte.
TEST_F(VeltaScript, RigOptionsDoWhatTheySayAndNoMore) {
    int before = sim_.Count();
    const Json same = Json::parse(RunVelta({"--json", "address", "1"}).out);
    EXPECT_EQ(same["unchanged"], true);
    EXPECT_EQ(same["written"], 0);
    const int reads = sim_.Count() - before;
    before = sim_.Count();
    ASSERT_EQ(RunVelta({"address", "2"}).code, 0);
    EXPECT_GT(sim_.Count() - before, reads);  // this one wrote
    SetMem(63, 1);

    const VeltaResult quiet = RunVelta({"-q", "ident"});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.out, "");
    const VeltaResult loud = RunVelta({"-q", "--address", "9", "ident"});
    EXPECT_EQ(loud.code, 1);
    EXPECT_TRUE(Has(loud.err, "adresa 9")) << loud.err;

    const std::string profile = File("p.json");
    ASSERT_EQ(RunVelta({"backup", profile}).code, 0);
    SetMem(63, 5);
    SetMem(62, 5);
    ASSERT_EQ(RunVelta({"--address", "1", "restore", profile, "--with-address"}).code, 0);
    EXPECT_EQ(Mem(63), 1);
    EXPECT_EQ(Mem(62), 5);
    ASSERT_EQ(RunVelta({"restore", profile, "--with-speed"}).code, 0);
    EXPECT_EQ(Mem(62), 4);
}

// One output's configuration in one command, each field verified; a mode byte with bits that
// range and format do not say survives a backup, so a fresh backup differs in nothing.
TEST_F(VeltaScript, OutputCommandAndARawModeByte) {
    const Json doc = Json::parse(RunVelta({"--json", "output", "1", "--range", "0-10V", "--format",
                                           "real", "--initial=-1500"})
                                     .out);
    EXPECT_EQ(doc["written"], 5) << doc;
    EXPECT_EQ(Mem(1), 0x21);
    EXPECT_EQ(Mem(68), 0xDC);
    EXPECT_EQ(Mem(69), 0x05);
    EXPECT_EQ(Mem(70), 0x80);  // -1500 mV, sign and magnitude
    EXPECT_EQ(RunVelta({"output", "1", "--range", "0-20V"}).code, 2);
    EXPECT_EQ(RunVelta({"output", "1"}).code, 2);

    SetMem(2, 0x13 | 0x0C);
    const std::string profile = File("p.json");
    ASSERT_EQ(RunVelta({"backup", profile}).code, 0);
    const Json diff = Json::parse(RunVelta({"--json", "diff", profile}).out);
    EXPECT_EQ(diff["equal"], true) << diff;
    SetMem(2, 0x13);
    EXPECT_EQ(RunVelta({"restore", profile}).code, 0);
    EXPECT_EQ(Mem(2), 0x1F);
}

// --retries sends an exchange whose reply was lost again; each try shows in --trace, and a
// value out of range is a usage error.
TEST_F(VeltaScript, RetriesSendALostExchangeAgain) {
    ASSERT_EQ(sim_.Command("fault drop 1"), "ok");  // the next frame goes unanswered
    EXPECT_EQ(RunVelta({"--timeout", "100", "status"}).code, 1);
    ASSERT_EQ(sim_.Command("fault drop 1"), "ok");
    const VeltaResult retried =
        RunVelta({"--timeout", "100", "--retries", "1", "--trace", "status"});
    EXPECT_EQ(retried.code, 0) << retried.err;
    EXPECT_NE(retried.err.find("chyba 12"), std::string::npos) << retried.err;
    EXPECT_EQ(RunVelta({"--retries", "11", "status"}).code, 2);
}

// --timeout is the wait for each reply, the connecting one included: a module slower than it
// fails the command, and a module slower than the speed's own wait is reached with a longer one.
TEST_F(VeltaScript, TimeoutIsTheWaitForAReply) {
    ASSERT_EQ(sim_.Command("fault delay 200"), "ok");
    EXPECT_EQ(RunVelta({"status"}).code, 0);
    const VeltaResult shorter = RunVelta({"--timeout", "50", "ident"});
    EXPECT_EQ(shorter.code, 1) << shorter.out;
    EXPECT_TRUE(Has(shorter.err, "připojení")) << shorter.err;
    EXPECT_EQ(RunVelta({"--timeout", "5", "status"}).code, 2);
    ASSERT_EQ(sim_.Command("fault delay 800"), "ok");
    EXPECT_EQ(RunVelta({"ident"}).code, 1);
    const VeltaResult longer = RunVelta({"--timeout", "2000", "ident"});
    EXPECT_EQ(longer.code, 0) << longer.err;
}

// SIGTERM after every field of a restore was written, during the comparison that follows: the
// message says what was written and which signal ended it, never that nothing was.
TEST_F(VeltaScript, ASignalAfterTheWritesSaysWhatWasWritten) {
    const std::string profile = File("p.json");
    ASSERT_EQ(RunVelta({"backup", profile}).code, 0);
    SetMem(0, 3);  // two fields that differ from the profile
    SetMem(64, 77);
    ASSERT_EQ(sim_.Command("fault delay 10"), "ok");
    const int before = sim_.Count();
    RunningVelta restore;
    ASSERT_TRUE(restore.Start({"--json", "restore", profile}));
    // 50 reads, two fields (one byte each: 2 exchanges), then the comparison's reads.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sim_.Count() - before < 50 + 4 + 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::string rest;
    EXPECT_EQ(restore.Stop(SIGTERM, &rest), 143) << rest;
    ASSERT_EQ(sim_.Command("fault none"), "ok");
    EXPECT_EQ(Mem(0), 0) << "the restore's writes were made";
    const Json doc = Json::parse(rest, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << rest;
    EXPECT_EQ(doc["interrupted"], true);
    EXPECT_EQ(doc["written"], 2);
    const std::string error = doc.value("error", "");
    EXPECT_TRUE(Has(error, "SIGTERM")) << error;
    EXPECT_TRUE(Has(error, "zapsáno a ověřeno 2 bajty")) << error;
    EXPECT_FALSE(Has(error, "nic nezapsalo")) << error;
}

// --- a whole installation ---------------------------------------------------------------------

// site save, check and replace as a script runs them: each document keeps to its schema, a
// difference exits with 3, and a file it cannot trust is refused before anything is sent.
TEST_F(VeltaScript, SiteSaveCheckReplace) {
    ASSERT_TRUE(sim_.Start({"--module", "3:9600:unit=3", "--module", "5:19200:unit=5"}))
        << sim_.Error();
    const std::string site = File("site.json");
    const VeltaResult saved = RunVelta({"--json", "site", "save", site, "--name", "Hala 1",
                                        "--speeds", "9600,19200", "--addresses", "1-6"});
    ASSERT_EQ(saved.code, 0) << saved.err;
    const Json save = Json::parse(saved.out, nullptr, false);
    EXPECT_EQ(SchemaCheck(Schema("velta-site-save")).Check(save), "") << save.dump(1);
    EXPECT_EQ(save["saved"], 2);
    EXPECT_EQ(SchemaCheck(Schema("velta-site")).Check(Json::parse(Content(site))), "");

    auto checkLines = [&](int code) {
        const VeltaResult r = RunVelta({"--json", "site", "check", site});
        EXPECT_EQ(r.code, code) << r.err;
        const std::vector<Json> docs = Documents(r.out);
        EXPECT_EQ(docs.size(), 3u) << r.out;
        for (size_t k = 0; k + 1 < docs.size(); ++k)
            EXPECT_EQ(SchemaCheck(Schema("velta-site-module")).Check(docs[k]), "") << docs[k];
        EXPECT_EQ(SchemaCheck(Schema("velta-site-summary")).Check(docs.back()), "") << docs.back();
        return docs;
    };
    EXPECT_EQ(checkLines(0).back()["in_order"], true);
    ASSERT_EQ(sim_.Command("module 3 mem 0 2"), "ok");
    const std::vector<Json> changed = checkLines(3);
    EXPECT_EQ(changed[0]["state"], "changed");
    const VeltaResult text = RunVelta({"site", "check", site});
    EXPECT_EQ(text.code, 3);
    EXPECT_TRUE(Has(text.out, "změněn: adresa 3, 9600 Bd")) << text.out;

    // Module 5 dies; a factory-fresh unit takes its place.
    ASSERT_EQ(sim_.Command("bus remove 5"), "ok");
    ASSERT_EQ(sim_.Command("bus add 1:9600:factory:unit=9"), "ok");
    const VeltaResult replaced = RunVelta({"--json", "site", "replace", site, "--address", "5"});
    ASSERT_EQ(replaced.code, 0) << replaced.err;
    const Json replace = Json::parse(replaced.out, nullptr, false);
    EXPECT_EQ(SchemaCheck(Schema("velta-site-replace")).Check(replace), "") << replace.dump(1);
    EXPECT_EQ(replace["fields_written"].back(), "address");
    EXPECT_EQ(replace["check"]["state"], "ok");
    EXPECT_EQ(sim_.Command("module 1 mem 63"), "ok 5");

    // Damaged, foreign or newer: refused with the field named, and nothing sent.
    const std::string count = sim_.Command("module 3 count");
    const std::pair<const char*, const char*> bad[] = {
        {"{\"format\":\"velta-site\"", "JSON"},
        {R"({"format":"velta-profile","version":1})", "\"format\""},
        {R"({"format":"velta-site","version":2,"lines":[]})", "verzi formátu 2"},
    };
    for (const auto& [content, says] : bad) {
        std::ofstream(File("bad.json"), std::ios::trunc) << content;
        for (const char* action : {"check", "replace"}) {
            const VeltaResult r = RunVelta({"site", action, File("bad.json"), "--address", "5"});
            EXPECT_EQ(r.code, 2) << action << ": " << content;
            EXPECT_TRUE(Has(r.err, says)) << r.err;
        }
    }
    EXPECT_EQ(sim_.Command("module 3 count"), count) << "something was sent";
}

// Ctrl+C while a replacement writes: it ends between two fields, before the speed and address
// (which go last), and the closing document says what was written.
TEST_F(VeltaScript, CtrlCDuringASiteReplacementEndsBetweenFields) {
    ASSERT_TRUE(sim_.Start({"--module", "5:19200:unit=5"})) << sim_.Error();
    for (int output = 0; output < 4; ++output) {  // fields for the replacement to take
        ASSERT_EQ(sim_.Command("module 5 mem " + std::to_string(output) + " 19"), "ok");
        ASSERT_EQ(sim_.Command("module 5 mem " + std::to_string(64 + 4 * output) + " 200"), "ok");
    }
    const std::string site = File("site.json");
    ASSERT_EQ(RunVelta({"site", "save", site, "--speeds", "19200", "--addresses", "4-6"}).code, 0);
    ASSERT_EQ(sim_.Command("bus add 1:9600:factory:unit=9"), "ok");
    ASSERT_EQ(sim_.Command("bus remove 5"), "ok");
    ASSERT_EQ(sim_.Command("module 1 fault delay 10"), "ok");
    const std::string count = sim_.Command("module 1 count");
    const int before = std::stoi(count.substr(3));
    RunningVelta replace;
    ASSERT_TRUE(replace.Start({"--json", "site", "replace", site, "--address", "5"}));
    // The identification and the 50 reads of its configuration, then a few writes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::stoi(sim_.Command("module 1 count").substr(3)) - before < 53 + 4 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::string rest;
    EXPECT_EQ(replace.Stop(SIGINT, &rest), 130) << rest;
    ASSERT_EQ(sim_.Command("module 1 fault none"), "ok");
    EXPECT_EQ(sim_.Command("module 1 mem 63"), "ok 1") << "the address was written";
    EXPECT_EQ(sim_.Command("module 1 mem 62"), "ok 4") << "the speed was written";
    const Json doc = Json::parse(rest, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << rest;
    EXPECT_EQ(doc["interrupted"], true);
    EXPECT_EQ(doc["exit_code"], 130);
    EXPECT_FALSE(doc["fields_left"].empty()) << rest;
    EXPECT_GT(doc.value("bytes_written", 0), 0) << rest;
    EXPECT_EQ(SchemaCheck(Schema("velta-site-replace")).Check(doc), "") << doc.dump(1);
}

// The exports of a check never write over the program's own documents: --csv onto the record
// itself, --html onto a profile are refused before anything is sent, and both files keep every
// byte; a name of its own is written.
TEST_F(VeltaScript, SiteCheckExportsNeverWriteOverTheProgramsDocuments) {
    ASSERT_TRUE(sim_.Start({"--module", "3:9600:unit=3"})) << sim_.Error();
    const std::string site = File("hala1.json"), profile = File("modul.json");
    ASSERT_EQ(RunVelta({"site", "save", site, "--speeds", "9600", "--addresses", "1-4"}).code, 0);
    ASSERT_EQ(RunVelta({"--address", "3", "backup", profile}).code, 0);
    const std::string siteBytes = Content(site), profileBytes = Content(profile);
    const std::string count = sim_.Command("module 3 count");
    const struct {
        const char* option;
        std::string target;
        const char* says;
    } cases[] = {
        {"--csv", site, " je soubor instalace; export jej nepřepíše."},
        {"--html", profile, " je profil modulu; export jej nepřepíše."},
    };
    for (const auto& c : cases) {
        const VeltaResult r = RunVelta({"site", "check", site, c.option, c.target});
        EXPECT_EQ(r.code, 2) << c.option;
        EXPECT_TRUE(Has(r.err, "Soubor " + c.target + c.says)) << r.err;
    }
    EXPECT_EQ(sim_.Command("module 3 count"), count) << "something was sent";
    EXPECT_EQ(Content(site), siteBytes);
    EXPECT_EQ(Content(profile), profileBytes);

    const VeltaResult ok = RunVelta({"site", "check", site, "--csv", File("hala1-kontrola.csv"),
                                     "--html", File("hala1-kontrola.html")});
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_TRUE(Content(File("hala1-kontrola.csv")).rfind("\xEF\xBB\xBFstav;", 0) == 0);
    EXPECT_TRUE(Has(Content(File("hala1-kontrola.html")), "Kontrola: "));
    EXPECT_EQ(Content(site), siteBytes);
}
