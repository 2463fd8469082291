// velta end to end: the built tool against velta-sim, over a pseudo-terminal (COM1) and over
// loopback UDP (the RB-340 kind), with exit codes, texts and JSON checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/Settings.h"
#include "cli/TerminalText.h"
#include "live/Traffic.h"
#include "tests/cli/VeltaProcess.h"
#include "tests/support/ForeignMaster.h"
#include "tests/support/SchemaCheck.h"
#include "tests/support/SimOnCom1.h"

using Json = nlohmann::json;

namespace {

// The parameter of the Velta tests: each TEST_P runs once over the pseudo-terminal and once over
// UDP, and has to give the same results on both.
enum class Line { Pty, Udp };

// A file that cannot be opened gives an empty string and no error, so callers check the size or
// the content.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is destroyed at the end of the statement, so the file is complete and
// closed before velta is started to read it.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Velta : public ::testing::TestWithParam<Line> {
protected:
    void SetUp() override {
        // Both ways in are opened for either parameter; LinkOptions decides which one velta uses.
        // UDP port 0 lets the system pick a free one, which is asked for later.
        ASSERT_TRUE(sim_.Start({"--udp", "127.0.0.1:0", "--memory", MemoryFile()})) << sim_.Error();
    }

    std::string MemoryFile() const { return sim_.Dir().File("module.mem"); }
    // The memory file once the simulator has saved every write: it saves on a thread of its
    // own and answers its control channel only when the file is up to date.
    std::string SavedMemory() {
        // Searching backwards from position 0 can match at the start alone, so this tests that the
        // reply begins with "ok". The command has to come before the read, because its answer is
        // what guarantees a current file.
        EXPECT_EQ(sim_.Command("count").rfind("ok", 0), 0u);
        return ReadFile(MemoryFile());
    }
    std::string File(const std::string& name) const { return sim_.Dir().File(name); }

    // The connection options of the line under test; COM1 comes through VELTA_COM1.
    std::vector<std::string> LinkOptions() {
        if (GetParam() == Line::Pty) return {};
        return {"--kind",    "rb340",      "--ip",
                "127.0.0.1", "--udp-port", std::to_string(sim_.Process().UdpPort())};
    }

    // The connection options go in front of the command, where velta takes its global options.
    VeltaResult Run(const std::vector<std::string>& args, const EnvChanges& env = {}) {
        std::vector<std::string> all = LinkOptions();
        all.insert(all.end(), args.begin(), args.end());
        return RunVelta(all, env);
    }

    // Runs with --json, expects the exit code and gives the document it printed.
    Json RunJson(std::vector<std::string> args, int code) {
        args.insert(args.begin(), "--json");
        const VeltaResult r = Run(args);
        // EXPECT and not ASSERT, because ASSERT returns without a value and needs a void function.
        // After a failure the caller still gets a document, possibly a discarded one.
        EXPECT_EQ(r.code, code) << r.err << r.out;
        Json doc = Json::parse(r.out, nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << r.out;
        return doc;
    }

    // Reads one byte of the module's memory through the control channel, past velta, so that a
    // test does not check velta with velta's own reads.
    int Mem(int address) {
        const std::string reply = sim_.Command("mem " + std::to_string(address));
        EXPECT_EQ(reply.rfind("ok ", 0), 0u) << reply;
        return std::stoi(reply.substr(3));
    }
    // A failed ASSERT in here leaves this function but not the calling test, which goes on with
    // the failure recorded.
    void SetMem(int address, int value) {
        ASSERT_EQ(sim_.Command("mem " + std::to_string(address) + " " + std::to_string(value)),
                  "ok");
    }
    int Count() { return sim_.Count(); }

    SimOnCom1 sim_;
};

INSTANTIATE_TEST_SUITE_P(Lines, Velta, ::testing::Values(Line::Pty, Line::Udp),
                         [](const auto& param) {
                             // Gives the tests readable names, such as
                             // Lines/Velta.IdentNamesTheModule/Udp, where GoogleTest would
                             // otherwise number them.
                             return param.param == Line::Pty ? "Pty" : "Udp";
                         });

TEST_P(Velta, IdentNamesTheModule) {
    const VeltaResult r = Run({"ident"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "VELTA-AO v.1.03")) << r.out;
    // The same command is run again with --json, so both forms of the output are checked against
    // the simulator's default module at address 1 and 9600 Bd.
    const Json doc = RunJson({"ident"}, 0);
    EXPECT_EQ(doc["identification"], "VELTA-AO");
    EXPECT_EQ(doc["firmware"], "1.03");
    EXPECT_EQ(doc["address"], 1);
    EXPECT_EQ(doc["speed_Bd"], 9600);
    EXPECT_EQ(doc["interface"], GetParam() == Line::Pty ? "com" : "rb340");
}

TEST_P(Velta, ConfigShowsEveryFieldAsTheModuleHoldsIt) {
    SetMem(1, 0x21);  // AOUT1: real, 0 - 10V
    // The value is stored as a magnitude with a separate sign: 0xE8 + 256 * 0x03 = 1000, and 0x80
    // in the third byte makes it negative.
    SetMem(68, 0xE8);
    SetMem(69, 0x03);
    SetMem(70, 0x80);  // AOUT1 initial value -1000 mV
    // AOUT2's calibration starts at 7680 + 2 * 128 = 7936. The offset has its sign in the top bit
    // of its second byte, so 12 and 0x80 are -12.
    SetMem(7936, 12);
    SetMem(7937, 0x80);  // AOUT2 offset -12 codes
    // Low byte first: 0x2A + 256 * 0x27 = 42 + 9984 = 10026.
    SetMem(7938, 0x2A);
    SetMem(7939, 0x27);  // AOUT2 gain 10026
    // Byte 63 holds the address and byte 62 a code for the speed, where 8 is 115200 Bd. The
    // running module keeps answering at address 1, so config has to report what the memory holds
    // and not the settings of the connection.
    SetMem(63, 9);
    SetMem(62, 8);
    const Json doc = RunJson({"config"}, 0);
    EXPECT_EQ(doc["address"], 9);
    EXPECT_EQ(doc["speed_Bd"], 115200);
    const Json& out = doc["outputs"];
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[1]["range"], "0-10V");
    EXPECT_EQ(out[1]["format"], "real");
    EXPECT_EQ(out[1]["initial_value_mV"], -1000);
    EXPECT_EQ(out[2]["calibration"]["offset_codes"], -12);
    EXPECT_EQ(out[2]["calibration"]["gain"], 10026);
    // Output 0 was not touched, so its calibration still shows the simulator's starting value.
    EXPECT_EQ(out[0]["calibration"]["word3"], 10000);
    const VeltaResult text = Run({"config"});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_TRUE(Has(text.out, "115200 Bd")) << text.out;
    EXPECT_TRUE(Has(text.out, "-1000 mV")) << text.out;
}

TEST_P(Velta, AddressIsWrittenAndVerifiedOrTheMismatchNamed) {
    const Json doc = RunJson({"address", "7", "--new-speed", "19200"}, 0);
    // One byte for the address and one for the speed; 5 is the code of 19200 Bd.
    EXPECT_EQ(doc["written"], 2);
    EXPECT_EQ(Mem(63), 7);
    EXPECT_EQ(Mem(62), 5);
    // The module still answers under the address it started with.
    EXPECT_EQ(Run({"ident"}).code, 0);

    // From here the simulator drops writes to byte 63. velta can notice this just by reading the
    // byte back, and it has to end with code 3, name the field and leave the earlier 7 in place.
    ASSERT_EQ(sim_.Command("fault ignore-write 63"), "ok");
    const VeltaResult r = Run({"address", "12"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(Has(r.err, "Adresa modulu")) << r.err;
    EXPECT_EQ(Mem(63), 7);
}

TEST_P(Velta, SetEncodesForTheOutputsModeAndRefusesWhatDoesNotFit) {
    // The mode is set first because the encoding of a value depends on it; velta reads it from the
    // module.
    SetMem(1, 0x20);  // AOUT1: real, +/- 10V
    const Json doc = RunJson({"set", "1", "2,5"}, 0);
    // The first two bytes are the value in millivolts, low byte first: 196 + 256 * 9 = 2500. The
    // argument "2,5" shows that a decimal comma is accepted too.
    EXPECT_EQ(doc["bytes"], Json::array({196, 9, 0, 131}));
    EXPECT_EQ(doc["mode_label"], "+/-10.000V (+/-10V)");
    // The simulator's own voltage is asked, so the test sees what the output does and not just the
    // bytes sent.
    EXPECT_NEAR(std::stod(sim_.Command("volt 1").substr(3)), 2.5, 0.001);

    // The "--" ends the options; without it "-2.5" would look like one. The output is given by its
    // name here and by its number above.
    const VeltaResult negative = Run({"set", "AOUT1", "--", "-2.5"});
    EXPECT_EQ(negative.code, 0) << negative.err;
    EXPECT_NEAR(std::stod(sim_.Command("volt 1").substr(3)), -2.5, 0.001);

    // 10.5 V lies outside the +/-10 V range. The refusal counts as wrong usage, and the output
    // must stay at the -2.5 V set before.
    const VeltaResult refused = Run({"set", "1", "10.5"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(Has(refused.err, "Chyba zadané hodnoty")) << refused.err;
    EXPECT_NEAR(std::stod(sim_.Command("volt 1").substr(3)), -2.5, 0.001);
}

TEST_P(Velta, StatusReadsClearsAndWatches) {
    // 114 is 0x72 = 64 + 32 + 16 + 2, which sets the four bits with names. The 128 in the last
    // byte sets one bit that has no name.
    ASSERT_EQ(sim_.Command("status 114 0 0 128"), "ok");
    const Json doc = RunJson({"status"}, 0);
    EXPECT_EQ(doc["bytes"], Json::array({0x72, 0, 0, 0x80}));
    // A bit without a name has null for it.
    std::vector<Json> names;
    for (const Json& bit : doc["set_bits"]) names.push_back(bit["name"]);
    EXPECT_EQ(names, (std::vector<Json>{"FN", "PWR", "RST", "ERR24", nullptr}));

    const Json cleared = RunJson({"status", "clear"}, 0);
    EXPECT_EQ(cleared["cleared"], true);
    EXPECT_EQ(sim_.Command("status"), "ok 0 0 0 0");

    // The watch runs as a process of its own, so that the status can be changed while it is
    // reading.
    RunningVelta watch;
    std::vector<std::string> args = LinkOptions();
    for (const char* a : {"--json", "status", "--watch"}) args.push_back(a);
    ASSERT_TRUE(watch.Start(args));
    const Json first = Json::parse(watch.ReadLine(), nullptr, false);
    ASSERT_FALSE(first.is_discarded());
    EXPECT_EQ(first["bytes"], Json::array({0, 0, 0, 0}));
    // The status changes after the first document has been read; done earlier, the watch could
    // start with the new value and the change would never show.
    ASSERT_EQ(sim_.Command("status 16 0 0 0"), "ok");
    const Json second = Json::parse(watch.ReadLine(), nullptr, false);
    ASSERT_FALSE(second.is_discarded());
    EXPECT_EQ(second["bytes"], Json::array({16, 0, 0, 0}));
    EXPECT_TRUE(second.contains("time"));
    // Ctrl+C is the normal way to end a watch, so the exit code is 0.
    EXPECT_EQ(watch.Stop(SIGINT), 0);
}

// Backup, change everything a profile holds, see the difference, restore it all: the
// module's memory ends byte for byte as it began.
TEST_P(Velta, BackupChangeDiffRestoreLeavesTheMemoryAsItWas) {
    SetMem(2, 0x13);  // a configuration that is not the factory one
    SetMem(72, 0x10);
    SetMem(73, 0x27);  // AOUT2 10000 mV
    // Taken before the backup and compared byte for byte at the end. The size check makes sure
    // that the whole memory was read and not an empty or partly written file.
    const std::string start = SavedMemory();
    ASSERT_EQ(start.size(), 8192u);
    const std::string profile = File("profile.json");
    ASSERT_EQ(Run({"backup", profile}).code, 0);

    // This change goes through velta; the ones below go straight into the simulator's memory.
    ASSERT_EQ(Run({"address", "33", "--new-speed", "57600"}).code, 0);
    SetMem(0, 0x31);   // AOUT0: percent, 0 - 10V
    // With the 5 in byte 64 below, this sign byte makes AOUT0's initial value -5 mV.
    SetMem(66, 0x80);  // AOUT0 negative
    SetMem(64, 5);
    SetMem(7808 + 2, 0x11);  // AOUT1 gain
    SetMem(72, 0x11);        // AOUT2 initial value
    SetMem(3, 0x04);         // AOUT3 mode: a bit no field uses

    // Code 3 says that differences were found, as opposed to 0 for an equal module.
    const Json diff = RunJson({"diff", profile}, 3);
    std::vector<std::string> fields;
    for (const Json& d : diff["differences"]) fields.push_back(d["field"]);
    // The order is fixed: address and speed first, then output by output. The stray bit set in
    // AOUT3's mode byte shows up as a difference in its range.
    const std::vector<std::string> expected = {"address",
                                               "speed_Bd",
                                               "outputs[0].range",
                                               "outputs[0].format",
                                               "outputs[0].initial_value_mV",
                                               "outputs[1].calibration.gain",
                                               "outputs[2].initial_value_mV",
                                               "outputs[3].range"};
    EXPECT_EQ(fields, expected) << diff.dump(1);
    // Without the options, address, speed and calibration are listed but not for writing.
    EXPECT_EQ(diff["differences"][0]["in_scope"], false);
    // Range, format and initial value are in scope without any option.
    EXPECT_EQ(diff["differences"][2]["in_scope"], true);
    EXPECT_EQ(diff["differences"][5]["in_scope"], false);
    // A diff must not look like a finished restore to a program that reads the document.
    EXPECT_FALSE(diff.contains("restored"));

    const Json restored =
        RunJson({"restore", profile, "--with-address", "--with-speed", "--with-calibration"}, 0);
    EXPECT_EQ(restored["restored"], true);
    // Only the differing bytes: 63, 62, 0, 64, 66, 7810, 72 and the mode byte 3.
    EXPECT_EQ(restored["written"], 8) << restored.dump(1);
    EXPECT_EQ(restored["remaining"], Json::array());
    EXPECT_EQ(SavedMemory(), start);
    // A second diff confirms through velta what the comparison of the memory showed.
    EXPECT_EQ(RunJson({"diff", profile}, 0)["equal"], true);
}

TEST_P(Velta, DryRunSendsTheReadsOfADiffAndNoWrite) {
    const std::string profile = File("profile.json");
    ASSERT_EQ(Run({"backup", profile}).code, 0);
    SetMem(1, 0x33);
    // This is a calibration byte of AOUT0, so --with-calibration is needed below for it to count
    // as a difference to be written.
    SetMem(7680, 7);
    const std::string changed = SavedMemory();

    int before = Count();
    ASSERT_EQ(Run({"diff", profile, "--with-calibration"}).code, 3);
    // The number of exchanges a plain diff needs is the measure for the dry run that follows.
    const int diffExchanges = Count() - before;

    before = Count();
    // --trace prints the exchanges to the error output, where the checks below look for reads and
    // for the absence of writes.
    const VeltaResult r = Run({"--trace", "restore", profile, "--dry-run", "--with-calibration"});
    // The dry run ends with 0 although differences exist; the diff above gave 3 for the same ones.
    EXPECT_EQ(r.code, 0) << r.err;
    // The same number of exchanges as the diff leaves no room for a write, not even one that would
    // change nothing.
    EXPECT_EQ(Count() - before, diffExchanges);
    EXPECT_TRUE(Has(r.out, "AOUT1 rozsah")) << r.out;
    EXPECT_TRUE(Has(r.err, "čtení konfigurace")) << r.err;
    EXPECT_FALSE(Has(r.err, "zápis konfigurace")) << r.err;
    EXPECT_EQ(SavedMemory(), changed);
}

TEST_P(Velta, AByteThatIgnoresWritesEndsTheRestoreWithCode3AndItsField) {
    const std::string profile = File("profile.json");
    ASSERT_EQ(Run({"backup", profile}).code, 0);
    // The backup holds the old value, so the restore has to write this byte back. The fault that
    // blocks the write is set after the change.
    SetMem(69, 3);  // AOUT1 initial value, high byte
    SetMem(2, 0x10);
    ASSERT_EQ(sim_.Command("fault ignore-write 69"), "ok");
    const VeltaResult r = Run({"restore", profile});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(Has(r.err, "AOUT1 počáteční hodnota")) << r.err;
    EXPECT_TRUE(Has(r.err, "bajt 69")) << r.err;
    // In the second run byte 2 is already right, so the failure comes from byte 69 alone, and the
    // field is given in the profile's own notation.
    const Json doc = RunJson({"restore", profile}, 3);
    EXPECT_EQ(doc["failed_field"], "outputs[1].initial_value_mV");
    EXPECT_TRUE(Has(doc["error"].get<std::string>(), "AOUT1 počáteční hodnota"));
    // The mode byte comes first and was written; the failing byte stopped the rest.
    EXPECT_EQ(Mem(2), 0);
}

}  // namespace

// --- on one line only ---------------------------------------------------------------------------

class VeltaOnCom1 : public ::testing::Test {
protected:
    // For tests whose outcome does not depend on the kind of line; the simulator runs with its
    // defaults, reached as COM1.
    void SetUp() override { ASSERT_TRUE(sim_.Start()) << sim_.Error(); }
    SimOnCom1 sim_;
};

// A file that is not a profile, or not one this version may write from, is refused before
// anything is sent, with its field named.
TEST_F(VeltaOnCom1, ProfilesThatAreNotSoundAreRefusedAndNothingIsSent) {
    // A real backup is the base of most cases below, so each one differs from a sound profile in a
    // single place.
    const std::string good = sim_.Dir().File("good.json");
    ASSERT_EQ(RunVelta({"backup", good}).code, 0);
    const std::string text = ReadFile(good);
    // Replaces the first occurrence only, which is why the broken fields are reported for
    // outputs[0]. If the text is not found the test fails, as an unchanged copy would be a sound
    // profile and prove nothing.
    auto replaced = [&text](const std::string& from, const std::string& to) {
        std::string t = text;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    // The binary case gives its length, 4, because its content starts with a zero byte, which
    // would otherwise end the string at once.
    const struct {
        const char* name;
        std::string content;
        const char* says;
    } cases[] = {
        {"truncated", text.substr(0, text.size() / 2), "není platný JSON"},
        {"binary", std::string("\x00\x01\xff\xfe", 4), "není platný JSON"},
        {"empty", "", "není platný JSON"},
        {"foreign", "{\"name\": \"nákupní seznam\"}", "není profil modulu VELTA"},
        {"settings file", "[Připojení]\nRozhraní=COMx\n", "není platný JSON"},
        {"newer version", replaced("\"version\": 1", "\"version\": 2"), "verzi formátu 2"},
        {"address", replaced("\"address\": 1", "\"address\": 300"), "\"address\""},
        {"speed", replaced("\"speed_Bd\": 9600", "\"speed_Bd\": 14400"), "\"speed_Bd\""},
        {"range", replaced("\"range\": \"+/-10V\"", "\"range\": \"+/-20V\""), "outputs[0].range"},
        {"initial", replaced("\"initial_value_mV\": 0", "\"initial_value_mV\": 70000"),
         "outputs[0].initial_value_mV"},
        {"gain type", replaced("\"gain\": 10000", "\"gain\": \"deset tisíc\""),
         "outputs[0].calibration.gain"},
        {"missing", replaced("\"format\": \"bin\",", ""), "outputs[0].format"},
    };
    for (const auto& c : cases) {
        const std::string path = sim_.Dir().File("bad.json");
        WriteFile(path, c.content);
        // The count is compared after both commands, so neither of them may have sent anything
        // before refusing the file.
        const int before = sim_.Count();
        for (const char* command : {"restore", "diff"}) {
            // The options bring address and calibration into scope, so a bad value there cannot be
            // passed over as something that would not be written.
            const VeltaResult r = RunVelta({command, path, "--with-address", "--with-calibration"});
            EXPECT_EQ(r.code, 2) << c.name << ": " << r.err;
            EXPECT_TRUE(Has(r.err, c.says)) << c.name << ": " << r.err;
        }
        EXPECT_EQ(sim_.Count(), before) << c.name;
    }
    const VeltaResult missing = RunVelta({"restore", sim_.Dir().File("none.json")});
    // A file that does not exist is treated as wrong usage too, and the text names it.
    EXPECT_EQ(missing.code, 2);
    EXPECT_TRUE(Has(missing.err, "none.json")) << missing.err;
}

TEST_F(VeltaOnCom1, WrongUsageEndsWithCode2BeforeTheModuleIsTouched) {
    // Each list breaks one rule: no command or an unknown one, a value outside its range, an
    // option that does not belong to the kind, or a missing or extra argument. Outputs are
    // numbered from 0 to 3, so "4" is one too many.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"--kind", "rs232", "ident"},
        {"--speed", "14400", "ident"},
        {"--address", "256", "ident"},
        {"--ip", "127.0.0.1", "ident"},  // the LAN converter's option on a COM port
        {"--kind", "rb340", "--port", "2", "ident"},
        {"--port", "0", "ident"},
        {"--euart", "5", "--kind", "rb350", "ident"},
        {"address", "256"},
        {"address", "5", "--new-speed", "300"},
        {"set", "4", "1"},
        {"set", "1"},
        {"restore"},
        {"status", "clear", "now"},
        {"ident", "--unknown"},
    };
    for (const auto& args : cases) {
        const VeltaResult r = RunVelta(args);
        std::string line;
        // Collects the arguments for the failure texts, which would otherwise not show which case
        // went wrong.
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(r.code, 2) << line << r.err;
        EXPECT_TRUE(Has(r.err, "velta: ")) << line << r.err;
        // With --json the same failure comes as a document too.
        std::vector<std::string> withJson = args;
        // --json goes in front, so it is read before the part that is wrong and also works when
        // there is no command at all.
        withJson.insert(withJson.begin(), "--json");
        const Json doc = Json::parse(RunVelta(withJson).out, nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << line;
        // EXPECT does not stop the test, and indexing a constant document that was discarded would
        // throw, so the code is looked up only after a good parse.
        if (!doc.is_discarded()) {
            EXPECT_EQ(doc["exit_code"], 2) << line;
        }
    }
    // Compared with zero, as nothing in this test may have reached the simulator since it started.
    EXPECT_EQ(sim_.Count(), 0);
}

TEST_F(VeltaOnCom1, ALinkThatFailsEndsWithCode1AndSaysWhy) {
    // The variable leads COM1 to a path that does not exist. The path is a temporary string that
    // lives to the end of this statement, so its pointer must not be kept for later.
    const VeltaResult noDevice =
        RunVelta({"ident"}, {{"VELTA_COM1", sim_.Dir().File("nothing-here").c_str()}});
    EXPECT_EQ(noDevice.code, 1);
    EXPECT_TRUE(Has(noDevice.err, "Chyba inicializace připojení")) << noDevice.err;

    // No module answers at address 9.
    const Json silent =
        Json::parse(RunVelta({"--json", "--address", "9", "ident"}).out, nullptr, false);
    ASSERT_FALSE(silent.is_discarded());
    EXPECT_EQ(silent["exit_code"], 1);
    EXPECT_TRUE(Has(silent["error"].get<std::string>(), "adresa 9")) << silent.dump();
}

TEST_F(VeltaOnCom1, DeviceOptionWinsOverTheVariableAndTheRememberedChoice) {
    const std::string pty = sim_.Process().PtyLink();
    const std::string wrong = sim_.Dir().File("nothing-here");
    // The variable names a path that does not exist, so success proves that the option was used.
    const VeltaResult r = RunVelta({"--device", pty, "ident"}, {{"VELTA_COM1", wrong.c_str()}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "zařízení " + pty)) << r.out;

    // A device remembered in [Porty] reaches the driver when no variable names one.
    TData saved;
    saved.PortDevices["COM1"] = pty;
    const std::string ini = sim_.Dir().File("W_velta.ini");
    std::string error;
    ASSERT_EQ(SaveSettings(saved, ini, error), 0) << error;
    // A null value takes the variable out of velta's environment; left in place, it would win over
    // the remembered device.
    const VeltaResult remembered =
        RunVelta({"--settings", ini, "ident"}, {{"VELTA_COM1", nullptr}});
    EXPECT_EQ(remembered.code, 0) << remembered.err;
    // The remembered device would work, but the option names a wrong one. The failure shows that
    // velta does not quietly fall back to the remembered one.
    const VeltaResult overridden =
        RunVelta({"--settings", ini, "--device", wrong, "ident"}, {{"VELTA_COM1", nullptr}});
    EXPECT_EQ(overridden.code, 1);
    EXPECT_TRUE(Has(overridden.err, "nothing-here")) << overridden.err;
}

TEST(VeltaSettings, TheConnectionComesFromTheProgramsSettingsFile) {
    // The simulator is started directly and offers UDP alone, so a wrong interface could not reach
    // the module by accident.
    SimProcess sim;
    std::string error;
    // The only module sits at address 17, so an answer also proves that the address was taken from
    // the file.
    ASSERT_TRUE(sim.Start(VeltaBinDir() + "/velta-sim",
                          {"--udp", "127.0.0.1:0", "--module", "17:9600"}, &error))
        << error;
    TempDir dir;
    TData saved;
    saved.InterfaceType = itLan;
    saved.IpAddress = "127.0.0.1";
    saved.UdpPort = sim.UdpPort();
    saved.ModuleAddress = 17;
    const std::string ini = dir.File("W_velta.ini");
    ASSERT_EQ(SaveSettings(saved, ini, error), 0) << error;

    const VeltaResult r = RunVelta({"--json", "--settings", ini, "ident"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["interface"], "rb340");
    EXPECT_EQ(doc["address"], 17);
    // An option given beside the file wins over it: nobody answers at address 18.
    EXPECT_EQ(RunVelta({"--settings", ini, "--address", "18", "ident"}).code, 1);
    // A settings file that is missing is wrong usage, code 2, while the silent address above is a
    // failed link, code 1.
    EXPECT_EQ(RunVelta({"--settings", dir.File("missing.ini"), "ident"}).code, 2);
}

TEST(VeltaModbus, IdentAndRestoreOverModbusRtu) {
    SimOnCom1 sim;
    ASSERT_TRUE(sim.Start({"--protocol", "modbus"})) << sim.Error();
    TempDir dir;
    const std::vector<std::string> link = {"--kind", "modbus", "--parity", "none"};
    // args is taken by value, because the options of the link are inserted in front of the
    // command.
    auto run = [&link](std::vector<std::string> args) {
        args.insert(args.begin(), link.begin(), link.end());
        return RunVelta(args);
    };
    EXPECT_EQ(run({"ident"}).code, 0);
    const std::string profile = dir.File("p.json");
    ASSERT_EQ(run({"backup", profile}).code, 0);
    // Changes AOUT0's mode byte behind velta's back, so the restore has something to write over
    // Modbus; the byte has to be 0 again afterwards.
    ASSERT_EQ(sim.Command("mem 0 3"), "ok");
    EXPECT_EQ(run({"restore", profile}).code, 0);
    EXPECT_EQ(sim.Command("mem 0"), "ok 0");
}

TEST(VeltaHelp, EveryCommandHasItsHelpAndTheVersionItsCommit) {
    const VeltaResult version = RunVelta({"--version"});
    EXPECT_EQ(version.code, 0);
    // The text must start with the version; what follows the opening bracket changes from build to
    // build and is not compared.
    EXPECT_EQ(version.out.rfind("velta 1.03 (revize ", 0), 0u) << version.out;
    // Each entry pairs a call for help with a word that its text must contain. Help ends with 0,
    // even for a command whose arguments are missing.
    const struct {
        std::vector<std::string> args;
        const char* names;
    } cases[] = {
        {{"--help"}, "--kind"},
        {{"restore", "--help"}, "--dry-run"},
        {{"diff", "--help"}, "--with-calibration"},
        {{"address", "--help"}, "--new-speed"},
        {{"status", "--help"}, "--watch"},
        {{"status", "clear", "--help"}, "velta status clear"},
        {{"set", "--help"}, "VALUE"},
        {{"scan", "--help"}, "--first"},
        {{"listen", "--help"}, "--duration"},
    };
    for (const auto& c : cases) {
        const VeltaResult r = RunVelta(c.args);
        EXPECT_EQ(r.code, 0) << c.args[0];
        EXPECT_TRUE(Has(r.out, c.names)) << r.out;
    }
}

namespace {

// JSON lines: one object per module as it is found, then the summary.
std::vector<Json> JsonLines(const std::string& out) {
    std::vector<Json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        Json doc = Json::parse(line, nullptr, false);
        // A line that is no JSON is reported but still added, so the number of lines stays true
        // for the callers.
        EXPECT_FALSE(doc.is_discarded()) << line;
        lines.push_back(doc);
    }
    return lines;
}

}  // namespace

// A bus of modules at two speeds, two of them at one address: every module found, the pair
// reported as not clean, nothing invented; the same bus behind the LAN converter by address.
TEST(VeltaScan, FindsTheModulesOfABusOverAPtyAndUdp) {
    TempDir dir;
    SimProcess sim;
    std::string error;
    // Two modules share address 9 at one speed, so their replies collide on the serial line.
    // Address 5 listens at another speed and is found there only in the second pass.
    ASSERT_TRUE(sim.Start(VeltaBinDir() + "/velta-sim",
                          {"--pty", dir.File("COM1"), "--udp", "127.0.0.1:0", "--module", "5:19200",
                           "--module", "17:9600", "--module", "9:9600", "--module", "9:9600"},
                          &error))
        << error;
    const EnvChanges noVariable = {{"VELTA_COM1", nullptr}};
    VeltaResult r = RunVelta({"--json", "--device", sim.PtyLink(), "scan", "--speeds", "9600,19200",
                              "--addresses", "1-20"},
                             noVariable);
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    std::vector<Json> lines = JsonLines(r.out);
    // Three addresses that gave some reply and the summary. The scan takes one speed after the
    // other with rising addresses in each, so 9 and 17 come first and 5 last.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0]["address"], 9);
    EXPECT_EQ(lines[0]["clean"], false);
    EXPECT_EQ(lines[1]["address"], 17);
    EXPECT_EQ(lines[1]["speed_Bd"], 9600);
    EXPECT_EQ(lines[1]["identification"], "VELTA-AO");
    EXPECT_EQ(lines[2]["address"], 5);
    EXPECT_EQ(lines[2]["speed_Bd"], 19200);
    // Address 9 is counted as unclean and not as found. The probes are 20 addresses at 2 speeds,
    // 40 in all.
    EXPECT_EQ(lines[3]["found"], 2);
    EXPECT_EQ(lines[3]["unclean"], 1);
    EXPECT_EQ(lines[3]["probes"], 40);

    // Over UDP the module set to 19200 Bd answers in a scan at 9600 as well, so one speed is
    // enough to find it. All three addresses count as found here.
    r = RunVelta({"--kind", "rb340", "--ip", "127.0.0.1", "--udp-port",
                  std::to_string(sim.UdpPort()), "scan", "--addresses", "1-20", "--speeds",
                  "9600"});
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_TRUE(Has(r.out, "adresa 5, 9600 Bd: VELTA-AO v.1.03")) << r.out;
    EXPECT_TRUE(Has(r.out, "adresa 17, 9600 Bd: VELTA-AO v.1.03")) << r.out;
    EXPECT_TRUE(Has(r.out, "Nalezeno modulů: 3")) << r.out;

    // --first ends at the first clean answer; an empty range finds nothing: code 1.
    r = RunVelta({"--json", "--device", sim.PtyLink(), "scan", "--speeds", "9600", "--first"},
                 noVariable);
    ASSERT_EQ(r.code, 0) << r.err;
    lines = JsonLines(r.out);
    EXPECT_EQ(lines.back()["found"], 1);
    // The unclean answer at address 9 does not end the scan; it goes on from 1 to 17, the first
    // clean one, and that makes 17 probes.
    EXPECT_EQ(lines.back()["probes"], 17);
    r = RunVelta({"--device", sim.PtyLink(), "scan", "--speeds", "9600", "--addresses", "1-3"},
                 noVariable);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "žádný modul")) << r.err;
}

TEST(VeltaScan, WrongScanOptionsEndWithCode2) {
    // The type is spelled out for the first list alone; the loop takes the element type from it.
    // Each case has one bad value: a speed not offered, a reversed range, an address above 255, a
    // negative allowance and an unknown parity.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"scan", "--speeds", "9601"},
          {"scan", "--addresses", "9-3"},
          {"scan", "--addresses", "300"},
          {"scan", "--allowance", "-1"},
          {"--kind", "modbus", "scan", "--parities", "mark"}}) {
        const VeltaResult r = RunVelta(args);
        EXPECT_EQ(r.code, 2) << args[1] << r.err;
    }
}

// A module whose identification holds ESC, BEL and CR: on a terminal, ident and scan show
// them as \xNN and never send them, so the screen is not cleared nor the title set; a pipe
// gets the bytes the module sent, and --json its own escapes.
TEST(VeltaOnATerminal, ControlCharactersFromTheModuleAreShownNotSent) {
    SimOnCom1 sim;
    // ESC [2J clears a screen, BEL ends a title sequence and CR moves back to the start of the
    // line, so each of them would show if it were sent.
    const std::string ident = "\x1b[2J\a\rAB";
    ASSERT_TRUE(sim.Start({"--ident", ident})) << sim.Error();
    // The doubled backslashes make this the visible text: a backslash, x and two digits in place
    // of each control byte. The rest of the identification stays as it is.
    const std::string shown = "\\x1b[2J\\x07\\x0dAB v.1.03";
    const std::vector<std::string> commands[] = {{"ident"},
                                                 {"scan", "--speeds", "9600", "--addresses", "1"}};
    for (const auto& args : commands) {
        const VeltaResult r = RunVeltaOnTerminal(args);
        ASSERT_EQ(r.code, 0) << args[0] << ": " << r.err << r.out;
        EXPECT_TRUE(Has(r.out, shown)) << args[0] << ": " << r.out;
        // The check for CR also needs the captured output to have plain line ends; a terminal that
        // turns LF into CR LF would fail it.
        for (const char control : {'\x1b', '\a', '\r'})
            EXPECT_EQ(r.out.find(control), std::string::npos)
                << args[0] << " sent control character " << int(control) << ": " << r.out;

        // The same command into a pipe is the counterpart: the bytes must arrive unchanged for
        // programs that read them.
        const VeltaResult piped = RunVelta(args);
        ASSERT_EQ(piped.code, 0) << args[0] << ": " << piped.err;
        EXPECT_TRUE(Has(piped.out, ident + " v.1.03")) << args[0] << ": " << piped.out;
    }
    const VeltaResult json = RunVeltaOnTerminal({"--json", "ident"});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_TRUE(Has(json.out, "\\u001b[2J\\u0007\\rAB")) << json.out;
    EXPECT_EQ(json.out.find('\x1b'), std::string::npos) << json.out;
}

// What reaches a terminal: printable UTF-8 as it is, every control character, in its 7-bit
// and its 8-bit (C1) form, and every byte that is no valid UTF-8 as \xNN.
TEST(EscapeControls, KeepsTextAndShowsControls) {
    // Some literals are split in two because a hex escape takes as many hex digits as follow: the
    // "2" of "2J" would become part of \x9b. The case with a zero byte gives its length for the
    // same reason as any string that holds one.
    const std::pair<std::string, std::string> cases[] = {
        {"VELTA-AO v.1.03", "VELTA-AO v.1.03"},
        {"Příliš žluťoučký kůň €", "Příliš žluťoučký kůň €"},
        {"\x1b]0;title\a", "\\x1b]0;title\\x07"},
        {"a\tb\r\n\x7f", "a\\x09b\\x0d\\x0a\\x7f"},
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},  // CSI as U+009B
        {"\x9b"
         "2J\xff",
         "\\x9b2J\\xff"},                     // raw 8-bit CSI, a byte no UTF-8 has
        {"\xe2\x82", "\\xe2\\x82"},           // a cut sequence
        {"\xc0\xaf", "\\xc0\\xaf"},           // an overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(EscapeControls(in), out) << out;
}

namespace {

// Three parties take part: the foreign master asks on the simulator's pseudo-terminal, the
// simulated module answers, and velta listens at the tap without being part of the talk.
class VeltaListen : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim_.Start(VeltaBinDir() + "/velta-sim",
                               {"--pty", dir_.File("com1"), "--tap", dir_.File("tap")}, &error))
            << error;
        // The master opens the simulator's link, so the simulator has to be running first.
        ASSERT_TRUE(master_.Open(sim_.PtyLink()));
    }

    // Members are destroyed in reverse order: the master closes its port, then the simulator ends,
    // and the directory that holds their links goes last.
    TempDir dir_;
    SimProcess sim_;
    ForeignMaster master_;
};

// A foreign master's answered and unanswered requests, one JSON document each as they
// happen, then the statistics; the tap's far side gets no byte from velta.
TEST_F(VeltaListen, JsonDocumentPerExchangeAndStatistics) {
    RunningVelta listen;
    ASSERT_TRUE(listen.Start({"--json", "listen", "--device", sim_.TapLink(), "--speed", "9600",
                              "--wait", "50", "--duration", "3"}));
    // Waiting for this line makes sure that velta is listening; a frame sent earlier could be
    // missed and the reads below would run into their timeouts.
    const Json start = Json::parse(listen.ReadLine(), nullptr, false);
    ASSERT_EQ(start.value("listening", ""), sim_.TapLink()) << start;

    // The first byte is the address and the second the command, as the checks below show.
    ASSERT_TRUE(master_.Send({1, 100, 0, 0, 0, 0, 0, 0}));
    const Json answered = Json::parse(listen.ReadLine(), nullptr, false);
    EXPECT_EQ(answered.value("address", -1), 1) << answered;
    EXPECT_EQ(answered.value("command", -1), 100);
    EXPECT_EQ(answered.value("result", ""), "answered");
    EXPECT_TRUE(answered["reply_ms"].is_number());
    EXPECT_TRUE(Has(answered.value("meaning", ""), "čtení stavového registru")) << answered;

    ASSERT_TRUE(master_.Send({9, 200, 0, 0, 0, 0, 0, 0}));  // nobody at address 9
    // This document can come only after the 50 ms of --wait have passed without a reply; there is
    // then no reply time to give.
    const Json missing = Json::parse(listen.ReadLine(), nullptr, false);
    EXPECT_EQ(missing.value("address", -1), 9) << missing;
    EXPECT_EQ(missing.value("result", ""), "no_answer");
    EXPECT_TRUE(missing["reply_ms"].is_null());

    const Json stats = Json::parse(listen.ReadLine(), nullptr, false);
    ASSERT_TRUE(stats.contains("statistics")) << stats;
    // One entry for each address heard, in the order 1 and 9.
    ASSERT_EQ(stats["statistics"].size(), 2u);
    EXPECT_EQ(stats["statistics"][0].value("address", -1), 1);
    EXPECT_EQ(stats["statistics"][0].value("answers", -1), 1);
    EXPECT_EQ(stats["statistics"][1].value("missing", -1), 1);
    EXPECT_EQ(listen.Stop(0), 0);  // no signal: it ends by itself after --duration
    // The simulator counts the bytes that arrive from the tap's side; 0 proves that listening
    // stayed silent.
    EXPECT_EQ(sim_.Command("tap"), "ok 0");

    // Every line keeps to the listener's schema.
    std::ifstream in(std::string(VELTA_SOURCE_DIR) + "/docs/json/velta-listen.schema.json");
    const Json schema = Json::parse(in, nullptr, false);
    // A schema file that cannot be read parses to a discarded value, which is no object, so the
    // test stops here and does not go on with a useless schema.
    ASSERT_TRUE(schema.is_object());
    for (const Json& doc : {start, answered, missing, stats})
        EXPECT_EQ(SchemaCheck(schema).Check(doc), "") << doc.dump();
}

// A frame after the wait is never the reply: requests a little more than the wait apart to
// an address where nobody answers each go unanswered, though each looks just like a reply.
TEST_F(VeltaListen, AFrameAfterTheWaitIsNeverPairedAsTheReply) {
    RunningVelta listen;
    ASSERT_TRUE(listen.Start({"--json", "listen", "--device", sim_.TapLink(), "--speed", "9600",
                              "--wait", "50", "--duration", "2"}));
    ASSERT_TRUE(Json::parse(listen.ReadLine(), nullptr, false).contains("listening"));
    for (int k = 0; k < 10; ++k) {
        // The gaps run from 55 to 60 ms, all just above the 50 ms wait. The time is taken before
        // sending, so the sending itself does not lengthen the gap. Ten of them take 571 ms, well
        // within the 2 seconds of --duration.
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(55 + k % 6);
        ASSERT_TRUE(master_.Send({9, 200, 0, 0, 0, 0, 0, 0}));
        std::this_thread::sleep_until(next);
    }
    int requests = 0, answered = 0;
    // Reads up to the statistics; an empty line also ends the loop, so a velta that stops early
    // cannot hang the test.
    for (std::string line = listen.ReadLine(); !line.empty(); line = listen.ReadLine()) {
        const Json doc = Json::parse(line, nullptr, false);
        if (doc.contains("statistics")) break;
        if (doc.value("address", -1) != 9) continue;
        ++requests;
        if (doc.value("result", "") == "answered") ++answered;
        // If a frame were paired after all, its time would have to lie within the wait, so this
        // tells a late pairing from other mistakes.
        if (doc["reply_ms"].is_number()) {
            EXPECT_LE(doc["reply_ms"].get<double>(), 50.0) << doc;
        }
    }
    // All ten must be seen as requests. Without this check the zero below would also hold if velta
    // had heard nothing.
    EXPECT_EQ(requests, 10);
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(listen.Stop(0), 0);
}

TEST_F(VeltaListen, DecodedLinesUntilCtrlC) {
    RunningVelta listen;
    ASSERT_TRUE(listen.Start({"listen", "--device", sim_.TapLink(), "--speed", "9600"}));
    // Reading the greeting first makes sure that velta listens before the master sends.
    ASSERT_TRUE(Has(listen.ReadLine(), "Poslouchám na " + sim_.TapLink()));
    ASSERT_TRUE(master_.Send({1, 200, 0, 0, 0, 0, 0, 0}));
    const std::string line = listen.ReadLine();
    EXPECT_TRUE(Has(line, "identifikace, část 0")) << line;
    // The reply carries the identification in parts; part 0 holds the first letters of "VELTA-AO".
    EXPECT_TRUE(Has(line, "VELT")) << line;
    // No --duration is given, so the signal is the only thing that ends this run, and it must
    // count as a normal end.
    EXPECT_EQ(listen.Stop(SIGINT), 0);
    EXPECT_EQ(sim_.Command("tap"), "ok 0");
}

// Every line goes to the day's log file as it comes; a CSV log starts with the byte-order mark
// and the header.
TEST_F(VeltaListen, LogsEveryLineToTheDaysFile) {
    RunningVelta listen;
    ASSERT_TRUE(listen.Start({"listen", "--device", sim_.TapLink(), "--speed", "9600", "--wait",
                              "50", "--log", dir_.File("noc.csv")}));
    ASSERT_TRUE(Has(listen.ReadLine(), "Poslouchám"));
    ASSERT_TRUE(master_.Send({1, 100, 0, 0, 0, 0, 0, 0}));
    // Once the line has been printed its exchange is complete, so the second request cannot be
    // mixed up with the first reply.
    const std::string first = listen.ReadLine();
    ASSERT_TRUE(master_.Send({9, 200, 0, 0, 0, 0, 0, 0}));
    const std::string second = listen.ReadLine();
    // Written before Ctrl+C: a night's log must not wait for the end.
    std::string text;
    // The log's name gets the day added, so the file is found by its beginning "noc-" and the test
    // does not depend on the date, not even around midnight.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
        if (entry.path().filename().string().rfind("noc-", 0) == 0) {
            std::ifstream in(entry.path(), std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
    EXPECT_EQ(listen.Stop(SIGINT), 0);
    // The mark and the header must be the very first bytes, hence the search at position 0.
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF" + TrafficSheetHeader() + "\n", 0), 0u) << text;
    EXPECT_TRUE(Has(text, "čtení stavového registru")) << text;
    EXPECT_TRUE(Has(text, "adresa 9")) << text;
    // The header and the two exchanges give three line ends; a fourth would mean a repeated header
    // or an invented exchange.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_TRUE(Has(first, "čtení stavového registru")) << first;
    EXPECT_TRUE(Has(second, "adresa 9")) << second;
}

// With --detect velta finds the line's speed, parity and protocol before it listens; the
// simulator's tap hears as a UART would, so only the right setting gives frames.
TEST(VeltaListenDetect, FindsSpeedParityAndProtocolFirst) {
    TempDir dir;
    SimProcess sim;
    std::string error;
    // The module runs at 19200 Bd with even parity over Modbus, and the three values are what
    // velta has to find, as the call below names none of them.
    ASSERT_TRUE(sim.Start(VeltaBinDir() + "/velta-sim",
                          {"--pty", dir.File("com1"), "--tap", dir.File("tap"), "--tap-uart",
                           "--protocol", "modbus", "--module", "1:19200", "--parity", "even"},
                          &error))
        << error;
    ForeignMaster master;
    ASSERT_TRUE(master.Open(sim.PtyLink(), B19200));
    // Shared between the two threads, so it has to be atomic: this thread sets it and the polling
    // thread reads it on each round.
    std::atomic<bool> done{false};
    // Detection needs traffic to judge by, so the master keeps asking in the background, with a
    // pause of 40 ms after each request.
    std::thread polling([&] {
        // Function 0x45 carries the module frame; the CRC is added by Send.
        while (!done) {
            master.Send({1, 0x45, 0, 8, 1, 100, 0, 0, 0, 0, 0, 0});
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    RunningVelta listen;
    ASSERT_TRUE(listen.Start(
        {"--json", "listen", "--device", sim.TapLink(), "--detect", "--duration", "1"}));
    // Trying out the settings takes longer than one exchange, so this read gets a limit of 30
    // seconds.
    const Json detected = Json::parse(listen.ReadLine(30000), nullptr, false);
    // The polling is stopped and joined before the checks, because destroying a std::thread that
    // is still joinable ends the whole program.
    done = true;
    polling.join();
    ASSERT_TRUE(detected.contains("detected")) << detected;
    EXPECT_EQ(detected["detected"].value("protocol", ""), "modbus");
    EXPECT_EQ(detected["detected"].value("speed_Bd", 0), 19200);
    EXPECT_EQ(detected["detected"].value("parity", ""), "even");
    std::ifstream in(std::string(VELTA_SOURCE_DIR) + "/docs/json/velta-listen.schema.json");
    EXPECT_EQ(SchemaCheck(Json::parse(in, nullptr, false)).Check(detected), "") << detected;
    // After the detection comes the usual opening document, which must show that the settings
    // found are also the ones used for listening.
    const Json start = Json::parse(listen.ReadLine(), nullptr, false);
    EXPECT_EQ(start.value("speed_Bd", 0), 19200) << start;
    EXPECT_EQ(start.value("protocol", ""), "modbus");
    listen.Stop(SIGINT);
    EXPECT_EQ(sim.Command("tap"), "ok 0");
}

TEST(VeltaListenUsage, RefusesTheLanKindAndADeviceThatIsNoPort) {
    // A LAN converter offers no line to listen on, so this kind is refused as wrong usage with
    // code 2.
    EXPECT_EQ(RunVelta({"listen", "--kind", "rb340", "--ip", "127.0.0.1"}).code, 2);
    // /dev/null can be opened but is no serial port, so the failure comes while the line is set up
    // and gives code 1.
    const VeltaResult plain = RunVelta({"listen", "--device", "/dev/null"});
    EXPECT_EQ(plain.code, 1);
    EXPECT_TRUE(Has(plain.err, "/dev/null")) << plain.err;
    // A log name that is a device is refused before the line is opened.
    TempDir dir;
    // The link gives the device an ordinary file name in the test's directory, so velta has to
    // look at what the name leads to and not at the name.
    ASSERT_EQ(symlink("/dev/full", dir.File("full").c_str()), 0);
    const VeltaResult log =
        RunVelta({"listen", "--device", "/dev/null", "--log", dir.File("full")});
    // The line given here is the same /dev/null that ended with 1 above; code 2 therefore shows
    // that the log was checked first.
    EXPECT_EQ(log.code, 2) << log.err;
    EXPECT_TRUE(Has(log.err, "zařízení")) << log.err;
}

}  // namespace
