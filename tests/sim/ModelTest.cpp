// The module model through the LAN form: outputs, converter, calibration, memory that
// survives a restart, and address and speed that change only at a restart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/sim/SimClients.h"

namespace {

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The memory file is saved on a thread of its own: whether byte `at` of it reaches value
// while the simulator runs (a guard of 10 s against a save that never comes).
bool FileGets(const std::string& path, size_t at, uint8_t value) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const Bytes bytes = ReadFile(path);
        if (bytes.size() > at && bytes[at] == value) return true;
        if (std::chrono::steady_clock::now() > guard) return false;
        usleep(2000);
    }
}

class SimModel : public ::testing::Test {
protected:
    void Start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--udp", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(sim_.Start(SimPath(), args, &error)) << error;
        udp_ = std::make_unique<UdpClient>();
        ASSERT_TRUE(udp_->Open(sim_.UdpPort()));
    }
    // One exchange with module `address`; the reply datagram (empty when none came).
    Bytes Request(const Bytes& frame) {
        if (!udp_->Send(Lan(++transaction_, frame))) return {};
        const std::optional<Bytes> reply = udp_->Receive();
        if (!reply || reply->size() != 12) return {};
        return Bytes(reply->begin() + 2, reply->end());
    }
    uint8_t WriteConfig(int address, uint8_t value, uint8_t module = 1) {
        const Bytes reply =
            Request({module, 103, static_cast<uint8_t>(address >> 8), 0,
                     static_cast<uint8_t>(address), static_cast<uint8_t>(address), value, value});
        return reply.empty() ? 0xFF : reply[2];
    }
    double Volts(int output) {
        const std::string reply = sim_.Command("volt " + std::to_string(output));
        return reply.rfind("ok ", 0) == 0 ? std::stod(reply.substr(3)) : 1e9;
    }

    TempDir dir_;
    SimProcess sim_;
    std::unique_ptr<UdpClient> udp_;
    uint16_t transaction_ = 100;
};

struct OutputCase {
    uint8_t mode;
    Bytes value;  // low, high, sign, marker
    int code;
    const char* volts;
};

TEST_F(SimModel, OutputVoltageFollowsTheModeByte) {
    const OutputCase cases[] = {
        {0, {0xFF, 0xFF, 0, 0}, 65535, "ok 9.999695"},     // binary top, code clamped
        {0, {0x00, 0x80, 0, 0}, 32769, "ok 0.000305"},     // binary 32768 is just above 0 V
        {1, {0x00, 0x00, 0x80, 0}, 32768, "ok 0.000000"},  // binary ignores the sign byte
        {3, {0xFF, 0xFF, 0, 0}, 49152, "ok 5.000000"},
        {16, {0xC4, 0x09, 0, 0}, 40960, "ok 2.500000"},      // +2500 mV
        {16, {0xC4, 0x09, 0x80, 0}, 24576, "ok -2.500000"},  // -2500 mV
        {17, {0xE8, 0x03, 0x80, 0}, 32768, "ok 0.000000"},   // -1000 mV clamped to 0..10 V
        {18, {0x58, 0x1B, 0, 0}, 49152, "ok 5.000000"},      // 7000 mV clamped to +/-5 V
        {32, {0xC4, 0x09, 0x80, 131}, 24576, "ok -2.500000"},
        {48, {0x88, 0x13, 0, 0}, 49152, "ok 5.000000"},      // 50 % of 10 V
        {50, {0x10, 0x27, 0x80, 0}, 16384, "ok -5.000000"},  // -100 % of 5 V
        {51, {0x88, 0x13, 0x80, 0}, 32768, "ok 0.000000"},   // unipolar: no negative
    };
    Start();
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
        ASSERT_EQ(sim_.Command("mem 2 " + std::to_string(c.mode)), "ok");
        const Bytes reply = Request(Concat({1, 1, 2, 0}, c.value));
        EXPECT_TRUE(IsReply(reply, 1));
        EXPECT_EQ(sim_.Command("code 2"), "ok " + std::to_string(c.code));
        EXPECT_EQ(sim_.Command("volt 2"), c.volts);
    }
    // A mode byte outside the sixteen: refused, the output keeps its code.
    ASSERT_EQ(sim_.Command("mem 2 5"), "ok");
    EXPECT_TRUE(IsReply(Request({1, 1, 2, 0, 0xC4, 0x09, 0, 0}), 1, 2));
    EXPECT_EQ(sim_.Command("code 2"), "ok 32768");
}

TEST_F(SimModel, CalibrationChannelDrivesTheCodeThroughConverterErrors) {
    Start({"--offset-error", "1:0.012", "--gain-error", "1:1.003"});
    EXPECT_TRUE(IsReply(Request({1, 1, 208 + 1, 0, 0x34, 0x12, 0, 0}), 1));
    EXPECT_EQ(sim_.Command("code 1"), "ok 4660");
    EXPECT_EQ(sim_.Command("volt 1"), "ok -8.591615");
    EXPECT_EQ(sim_.Command("volt 0"), "ok 0.000000");  // other outputs untouched
    ASSERT_EQ(sim_.Command("offset-error 1 0"), "ok");
    ASSERT_EQ(sim_.Command("gain-error 1 1"), "ok");
    EXPECT_EQ(sim_.Command("volt 1"), "ok -8.577881");
}

TEST_F(SimModel, CalibrationBlockCorrectsOrdinaryWrites) {
    Start();
    // Output 2: E = -100 (sign and magnitude 0x8064), G = 12500.
    for (auto [k, v] : {std::pair{0, 0x64}, {1, 0x80}, {2, 0xD4}, {3, 0x30}})
        ASSERT_EQ(WriteConfig(7680 + 128 * 2 + k, static_cast<uint8_t>(v)), 0);
    ASSERT_EQ(sim_.Command("mem 2 16"), "ok");
    EXPECT_TRUE(IsReply(Request({1, 1, 2, 0, 0xC4, 0x09, 0, 0}), 1));  // 2500 mV
    EXPECT_EQ(sim_.Command("code 2"), "ok 42908");                     // 32768 - 100 + 8192 * 1.25
}

TEST_F(SimModel, TwoPointCalibrationMakesAnOutputRight) {
    Start({"--offset-error", "3:0.05", "--gain-error", "3:1.01"});
    // What a technician measures at the two calibration codes.
    ASSERT_TRUE(IsReply(Request({1, 1, 211, 0, 0x00, 0x80, 0, 0}), 1));
    const double u1 = Volts(3);
    ASSERT_TRUE(IsReply(Request({1, 1, 211, 0, 0x00, 0xC0, 0, 0}), 1));
    const double u2 = Volts(3);
    const int magnitude =
        static_cast<int>(std::nearbyint(u1 / (u2 - u1) * 16384));  // reads +U1: E < 0
    const int gain = static_cast<int>(std::nearbyint(5.0 / (u2 - u1) * 10000));
    const Bytes block = {static_cast<uint8_t>(magnitude & 0xFF),
                         static_cast<uint8_t>(0x80 | (magnitude >> 8)),
                         static_cast<uint8_t>(gain & 0xFF), static_cast<uint8_t>(gain >> 8)};
    for (int k = 0; k < 4; ++k)
        ASSERT_EQ(WriteConfig(7680 + 128 * 3 + k, block[static_cast<size_t>(k)]), 0);

    const int closing = 32768 - magnitude;
    ASSERT_TRUE(IsReply(Request({1, 1, 211, 0, static_cast<uint8_t>(closing & 0xFF),
                                 static_cast<uint8_t>(closing >> 8), 0, 0}),
                        1));
    EXPECT_NEAR(Volts(3), 0.0, 0.001);
    ASSERT_EQ(sim_.Command("mem 3 16"), "ok");
    ASSERT_TRUE(IsReply(Request({1, 1, 3, 0, 0xC4, 0x09, 0, 0}), 1));  // 2500 mV
    EXPECT_NEAR(Volts(3), 2.5, 0.001);
}

TEST_F(SimModel, StatusRegisterPwrAtStartClearedByCommand101) {
    Start();
    EXPECT_EQ(sim_.Command("status"), "ok 16 0 0 0");
    ASSERT_EQ(sim_.Command("status 114 1 2 128"), "ok");
    EXPECT_EQ(Request({1, 100, 0, 0, 0, 0, 0, 0}), Orbis({1, 100, 0, 0, 114, 1, 2, 128}));
    EXPECT_TRUE(IsReply(Request({1, 101, 0, 0, 0, 0, 0, 0}), 101));
    EXPECT_EQ(sim_.Command("status"), "ok 0 0 0 0");
}

TEST_F(SimModel, IdentificationIsPaddedAndCut) {
    Start({"--ident", "AB", "--fw", "2.345"});
    EXPECT_EQ(Request({1, 200, 0, 0, 0, 0, 0, 0}), Orbis({1, 200, 0, 0, 'A', 'B', ' ', ' '}));
    EXPECT_EQ(Request({1, 200, 1, 0, 0, 0, 0, 0}), Orbis({1, 200, 0, 0, ' ', ' ', ' ', ' '}));
    EXPECT_EQ(Request({1, 200, 2, 0, 0, 0, 0, 0}), Orbis({1, 200, 0, 0, '2', '.', '3', '4'}));
}

TEST_F(SimModel, MemorySurvivesARestartAndDrivesThePowerUpValue) {
    const std::string file = dir_.File("mem.bin");
    Start({"--memory", file});
    Bytes saved = ReadFile(file);
    ASSERT_EQ(saved.size(), 8192u);  // created with factory contents
    EXPECT_EQ(saved[63], 1);
    EXPECT_EQ(saved[62], 4);
    EXPECT_EQ(saved[7680 + 128 * 3 + 4], 0x10);  // third word 10000

    // AOUT1: +/-10 V in mV, initial value -1250 mV.
    ASSERT_EQ(WriteConfig(68, 0xE2), 0);
    EXPECT_TRUE(FileGets(file, 68, 0xE2));  // saved while running, not only at exit
    ASSERT_EQ(WriteConfig(69, 0x04), 0);
    ASSERT_EQ(WriteConfig(70, 0x80), 0);
    ASSERT_EQ(WriteConfig(1, 16), 0);
    EXPECT_EQ(sim_.Command("volt 1"), "ok 0.000000");  // power-up value only after a restart
    sim_.Stop();

    Start({"--memory", file});
    EXPECT_EQ(Request({1, 102, 0, 0, 69, 69, 0, 0}), Orbis({1, 102, 0, 0, 69, 69, 0x04, 0}));
    EXPECT_EQ(sim_.Command("mem 70"), "ok 128");
    EXPECT_EQ(sim_.Command("volt 1"), "ok -1.250000");
}

TEST_F(SimModel, UnsavableMemoryRefusesTheWriteWithStatus3) {
    const std::string folder = dir_.File("gone");
    std::filesystem::create_directory(folder);
    Start({"--memory", folder + "/mem.bin"});
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(IsReply(Request({1, 103, 0, 0, 64, 64, 9, 9}), 103, 3));
    EXPECT_EQ(sim_.Command("mem 64"), "ok 0");
    EXPECT_EQ(sim_.Command("mem 64 9").rfind("error", 0), 0u);
}

// A save never holds up a line: with every save made 1.5 s slow, a configuration write is
// answered, and so is the next request, while the file still holds the old byte. The
// control channel answers once the file is up to date, so its answers can be trusted.
TEST_F(SimModel, SavingTheMemoryNeverDelaysTheLine) {
    const std::string file = dir_.File("mem.bin");
    Start({"--memory", file, "--fault", "slow-save 1500"});
    if (HasFatalFailure()) return;
    ASSERT_EQ(WriteConfig(68, 0x5A), 0);
    EXPECT_TRUE(IsReply(Request({1, 100, 0, 0, 0, 0, 0, 0}), 100));
    EXPECT_EQ(Request({1, 102, 0, 0, 68, 68, 0, 0}), Orbis({1, 102, 0, 0, 68, 68, 0x5A, 0}));
    EXPECT_EQ(ReadFile(file)[68], 0) << "the replies waited for the save";
    EXPECT_EQ(sim_.Command("mem 69 7"), "ok");
    EXPECT_EQ(ReadFile(file)[68], 0x5A) << "the control channel answered before the save";
    EXPECT_EQ(ReadFile(file)[69], 7);
}

// The memory file follows the rules of the program's settings file: a symbolic link stays a
// link (its target is written, also a target that does not exist yet), a read-only file is
// never replaced (the write is refused with status 3), and a FIFO is refused at start at
// once instead of waiting for a writer.
TEST_F(SimModel, MemoryFileKeepsLinksAndReadOnlyFilesAndRefusesAFifo) {
    namespace fs = std::filesystem;
    Bytes contents(8192, 0);
    contents[63] = 1;  // address 1
    contents[62] = 4;  // 9600 Bd
    contents[70] = 0x11;
    const auto write = [&contents](const std::string& path) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(contents.data()),
                   static_cast<std::streamsize>(contents.size()));
    };
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link");
        const std::string target = dir_.File(dangling ? "new-target.mem" : "target.mem");
        const std::string link = dir_.File(dangling ? "dangling.mem" : "link.mem");
        if (!dangling) write(target);
        fs::create_symlink(fs::path(target).filename(), link);
        Start({"--memory", link});
        if (HasFatalFailure()) return;
        ASSERT_EQ(WriteConfig(70, 0x33), 0);
        EXPECT_TRUE(FileGets(target, 70, 0x33));
        sim_.Stop();
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(ReadFile(link), ReadFile(target));
    }

    const std::string readOnly = dir_.File("read-only.mem");
    write(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read);
    Start({"--memory", readOnly});
    if (HasFatalFailure()) return;
    EXPECT_TRUE(IsReply(Request({1, 103, 0, 0, 70, 70, 9, 9}), 103, 3));
    EXPECT_EQ(sim_.Command("mem 70 9").rfind("error", 0), 0u);
    EXPECT_EQ(sim_.Command("mem 70"), "ok 17");
    sim_.Stop();
    EXPECT_EQ(ReadFile(readOnly), contents);
    EXPECT_EQ(fs::status(readOnly).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read);

    const std::string fifo = dir_.File("fifo.mem");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(sim_.Start(SimPath(), {"--udp", "127.0.0.1:0", "--memory", fifo}, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_TRUE(WIFEXITED(sim_.WaitStatus()) && WEXITSTATUS(sim_.WaitStatus()) == 2);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(SimModel, BadMemoryFileStopsTheStartAndIsKept) {
    const std::string file = dir_.File("mem.bin");
    std::ofstream(file, std::ios::binary) << std::string(100, 'x');
    std::string error;
    EXPECT_FALSE(sim_.Start(SimPath(), {"--udp", "127.0.0.1:0", "--memory", file}, &error));
    EXPECT_NE(error.find("8192"), std::string::npos) << error;
    EXPECT_TRUE(WIFEXITED(sim_.WaitStatus()) && WEXITSTATUS(sim_.WaitStatus()) == 2);
    EXPECT_EQ(ReadFile(file), Bytes(100, 'x'));
}

TEST_F(SimModel, NewAddressAndSpeedAnswerOnlyAfterARestart) {
    const std::string file = dir_.File("mem.bin");
    Start({"--memory", file, "--pty", dir_.File("com1")});
    ASSERT_EQ(WriteConfig(63, 7), 0);
    ASSERT_EQ(WriteConfig(62, 5), 0);
    EXPECT_EQ(sim_.Command("addr"), "ok 1 4");
    // Still module 1: the request to 7 gets nothing, so the first answer is module 1's.
    ASSERT_TRUE(udp_->Send(Lan(1, {7, 100, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(Request({1, 100, 0, 0, 0, 0, 0, 0}), Orbis({1, 100, 0, 0, 16, 0, 0, 0}));
    sim_.Stop();

    Start({"--memory", file, "--pty", dir_.File("com1")});
    EXPECT_EQ(sim_.Command("addr"), "ok 7 5");
    ASSERT_TRUE(udp_->Send(Lan(1, {1, 100, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(Request({7, 100, 0, 0, 0, 0, 0, 0}), Orbis({7, 100, 0, 0, 16, 0, 0, 0}));

    // On the terminal the old speed gets no reply, the new one does.
    PtyClient pty;
    ASSERT_TRUE(pty.Open(sim_.PtyLink(), B9600));
    ASSERT_TRUE(pty.Write(Orbis({7, 200, 0, 0, 0, 0, 0, 0})));
    ASSERT_TRUE(WaitForCount(sim_, 2));
    pty.SetSpeed(B19200);
    ASSERT_TRUE(pty.Write(Orbis({7, 100, 0, 0, 0, 0, 0, 0})));
    EXPECT_TRUE(IsReply(pty.Read(10), 100));
}

}  // namespace
