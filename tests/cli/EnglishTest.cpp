// velta in English: --lang en and the system's locale give English in every help, output and
// error, numbers with a decimal point, and the same JSON keys and values as in Czech.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tests/cli/VeltaProcess.h"
#include "tests/support/CzechLetters.h"
#include "tests/support/SimOnCom1.h"

using Json = nlohmann::json;

namespace {

// The match is exact, including letter case, and an empty part would be found in every text.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Keys and string values that a script reads, without the texts a person reads.
void CollectKeys(const Json& doc, std::vector<std::string>& keys) {
    // Only object keys are appended, each ahead of the keys nested in its value; scalars add
    // nothing and repeated names stay. For example {"a":{"b":1},"c":[{"b":2}]} gives a, b, c, b.
    if (doc.is_object()) {
        for (const auto& [key, value] : doc.items()) {
            keys.push_back(key);
            CollectKeys(value, keys);
        }
    } else if (doc.is_array()) {
        for (const Json& v : doc) CollectKeys(v, keys);
    }
}

// GoogleTest builds a new fixture for each test, so a setting changed through one test's sim_
// object is not carried over in the object of the next.
class VeltaEnglish : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port for the meter, so the real number is known only
    // after the start. A failed ASSERT here makes GoogleTest skip the test body.
    void SetUp() override {
        ASSERT_TRUE(sim_.Start({"--meter-tcp", "127.0.0.1:0"})) << sim_.Error();
    }
    std::string File(const std::string& name) const { return sim_.Dir().File(name); }

    // Runs velta --lang en with args; no Czech letter in what it printed.
    VeltaResult English(std::vector<std::string> args, const EnvChanges& env = {}) {
        // The language goes in front of the caller's arguments, so a case with its own --lang runs
        // as, for example, velta --lang en --lang de ident.
        args.insert(args.begin(), {"--lang", "en"});
        const VeltaResult r = RunVelta(args, env);
        std::string line;
        for (const std::string& a : args) line += a + " ";
        // These are EXPECT checks because an ASSERT needs a function returning void, and the
        // result has to reach the caller even after a failure.
        EXPECT_EQ(FirstCzechLine(r.out), "") << line;
        EXPECT_EQ(FirstCzechLine(r.err), "") << line;
        return r;
    }

    SimOnCom1 sim_;
};

}  // namespace

TEST_F(VeltaEnglish, EveryHelpIsEnglish) {
    const VeltaResult tool = English({"--help"});
    EXPECT_EQ(tool.code, 0);
    EXPECT_TRUE(Has(tool.out, "Usage: velta")) << tool.out;
    EXPECT_TRUE(Has(tool.out, "Exit code: 0 success")) << tool.out;
    for (const char* command :
         {"ident", "scan", "listen", "config", "address", "set", "output", "status", "backup",
          "diff", "restore", "calibrate", "site", "help"}) {
        const VeltaResult r = English({"help", command});
        EXPECT_EQ(r.code, 0) << command;
        EXPECT_TRUE(Has(r.out, "Usage: velta")) << r.out;
    }
    // For these nested commands the only checks are the ones inside English; the exit code is not
    // compared.
    for (const auto& args : std::vector<std::vector<std::string>>{{"status", "clear", "--help"},
                                                                  {"site", "check", "--help"},
                                                                  {"site", "save", "--help"}})
        English(args);
}

// Every command's output against the simulated module, in text and the person's JSON texts.
TEST_F(VeltaEnglish, EveryCommandSpeaksEnglishAgainstTheModule) {
    // The backup, diff and restore rows below share this one path, so the backup row has to come
    // before the others.
    const std::string profile = File("profile.json");
    const std::string meter = "tcp:127.0.0.1:" + std::to_string(sim_.Process().MeterPort());
    // A code of -1 means that the exit code is not compared, only the text.
    const struct {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{"ident"}, 0, "Module:"},
        {{"config"}, 0, "Power-up value"},
        {{"status"}, 0, "Status register:"},
        {{"status", "clear"}, 0, "Status register cleared."},
        {{"set", "0", "1.5"}, 0, "set to 1.5"},
        {{"output", "1", "--range", "0-10V"}, 0, "verified by reading"},
        {{"address", "1"}, 0, "already has address 1"},
        {{"backup", profile}, 0, "saved to file"},
        {{"diff", profile}, 0, "does not differ"},
        {{"restore", "--dry-run", profile}, 0, "nothing to write"},
        {{"output", "1", "--range", "+/-10V"}, 0, "verified by reading"},
        {{"diff", profile}, 3, "differs from file"},
        {{"restore", profile}, 0, "Written and verified"},
        {{"scan", "--addresses", "1-2", "--speeds", "9600"}, 0, "Modules found: 1"},
        {{"calibrate", "--meter", meter, "--channels", "101,102,103,104", "--outputs", "0",
          "--verify-only"},
         -1,
         "measured"},
        {{"--json", "ident"}, 0, "identification"},
        {{"--address", "9", "ident"}, 1, "address 9"},
        {{"--json", "--address", "9", "ident"}, 1, "address 9"},
    };
    // The rows run in order against one simulator and build on each other. The backup is taken
    // with output 1 at 0-10V, so the first diff gives 0 and the dry run has nothing to write. Then
    // the range becomes +/-10V, the same diff gives 3, and restore has something to write. Moving
    // a row can break those after it.
    for (const auto& c : cases) {
        const VeltaResult r = English(c.args);
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        if (c.code >= 0) {
            EXPECT_EQ(r.code, c.code) << line << r.err << r.out;
        }
        // Both streams are joined so that one table can hold successes and errors alike.
        EXPECT_TRUE(Has(r.out + r.err, c.says)) << line << r.out << r.err;
    }
}

TEST_F(VeltaEnglish, UsageErrorsAndAFailedLinkAreEnglish) {
    // The first row is empty on purpose: it runs velta with nothing but the language option.
    const std::vector<std::vector<std::string>> usage = {
        {},
        {"bogus"},
        {"idnet"},
        {"--kind", "rs232", "ident"},
        {"--speed", "14400", "ident"},
        {"--address", "256", "ident"},
        {"--ip", "127.0.0.1", "ident"},
        {"--port", "0", "ident"},
        {"--euart", "5", "--kind", "rb350", "ident"},
        {"address", "256"},
        {"set", "4", "1"},
        {"set", "1"},
        {"restore"},
        {"restore", File("none.json")},
        {"ident", "--unknown"},
        {"--port="},
        {"scan", "--speeds", "14400"},
        {"calibrate", "--meter", "gpib:7"},
        {"--lang", "de", "ident"},
    };
    for (const auto& args : usage) {
        const VeltaResult r = English(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_TRUE(Has(r.err, "Help: velta --help") || Has(r.err, "velta: ")) << r.err;
    }
    // The temporary string behind c_str() lives until the end of this full statement, so the
    // pointer stays valid while velta runs. The expected code is 1, unlike the 2 of the usage
    // errors above.
    const VeltaResult gone = English({"ident"}, {{"VELTA_COM1", File("nothing-here").c_str()}});
    EXPECT_EQ(gone.code, 1);
    EXPECT_FALSE(gone.err.empty());
    EXPECT_EQ(sim_.Count(), 0);
}

// Numbers in English text take a point; the JSON a script reads is the same in both languages.
TEST_F(VeltaEnglish, NumbersAndJsonFollowTheirOwnRules) {
    const VeltaResult scan = English({"scan", "--addresses", "1", "--speeds", "9600"});
    EXPECT_EQ(scan.code, 0) << scan.err;
    // The search for separators starts at " in ", so punctuation earlier in the output does not
    // count. The ASSERT is needed because a search from npos finds nothing, and the comma check
    // would then pass without testing anything.
    const size_t at = scan.out.find(" in ");
    ASSERT_NE(at, std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find('.', at), std::string::npos) << scan.out;
    EXPECT_EQ(scan.out.find(',', at), std::string::npos) << scan.out;

    // The first element names its type because the loop's list type is deduced from it; the second
    // can then be a plain braced list.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "config"}, {"--json", "status"}}) {
        std::vector<std::string> czech = args;
        czech.insert(czech.begin(), {"--lang", "cs"});
        // With the last argument false, bad JSON gives a discarded value instead of an exception,
        // and the ASSERTs below turn that into a test failure.
        const Json cs = Json::parse(RunVelta(czech).out, nullptr, false);
        const Json en = Json::parse(English(args).out, nullptr, false);
        ASSERT_FALSE(cs.is_discarded());
        ASSERT_FALSE(en.is_discarded());
        // The comparison covers values as well as keys, at every depth; the order of keys in an
        // object does not matter.
        EXPECT_EQ(cs, en) << args[1];
        std::vector<std::string> keys;
        CollectKeys(en, keys);
        // Two empty documents would also compare equal, so at least one key is required.
        EXPECT_FALSE(keys.empty());
    }
}

// The system's choice: LC_ALL, then LC_MESSAGES, then LANG; a locale the machine has not
// generated (only C.UTF-8 on a fresh one) still gives English; C and cs give Czech; --lang wins.
TEST_F(VeltaEnglish, TheLocaleChoosesWhereLangIsNotGiven) {
    const struct {
        EnvChanges env;
        std::vector<std::string> lang;
        bool english;
    } cases[] = {
        {{{"LANG", "en_US.UTF-8"}}, {}, true},
        {{{"LANG", "de_DE.UTF-8"}}, {}, true},
        {{{"LANG", "C.UTF-8"}}, {}, false},
        {{{"LANG", "C"}}, {}, false},
        {{{"LANG", "POSIX"}}, {}, false},
        {{{"LANG", nullptr}}, {}, false},
        {{{"LANG", "cs_CZ.UTF-8"}}, {}, false},
        {{{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, {}, true},
        {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "cs_CZ.UTF-8"}}, {}, false},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "cs"}}, {}, true},
        {{{"LANG", "en_US.UTF-8"}}, {"--lang", "cs"}, false},
        {{{"LANG", "cs_CZ.UTF-8"}}, {"--lang=en"}, true},
    };
    for (const auto& c : cases) {
        // RunVelta is called directly because English would put --lang en in front and hide the
        // effect of the environment.
        std::vector<std::string> args = c.lang;
        args.push_back("ident");
        const VeltaResult r = RunVelta(args, c.env);
        EXPECT_EQ(r.code, 0) << r.err;
        // LANG is the first entry in every row, so it labels the failure. A null value needs its
        // own text, since a std::string must not be built from a null pointer.
        const std::string label = c.env[0].second ? c.env[0].second : "(unset)";
        // Exactly one of the two labels must appear. They cannot be confused, because in "Module:"
        // an e stands before the colon, so "Modul:" is not found in it.
        EXPECT_EQ(Has(r.out, "Module:"), c.english) << label << "\n" << r.out;
        EXPECT_EQ(Has(r.out, "Modul:"), !c.english) << label << "\n" << r.out;
    }
}
