// Replies on every transport, byte for byte as the wire design lays them out. Expected
// bytes, CRCs included, were worked out apart from the simulator's code.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "sim/Crc16.h"
#include "tests/sim/SimClients.h"

namespace {

TEST(SimCrc, CheckValue) {
    const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(TestCrc(check), 0x4B37);
    EXPECT_EQ(sim::Crc16(check.data(), check.size()), 0x4B37);
}

struct Exchange {
    const char* name;
    Bytes request;
    Bytes reply;
};

// Factory module, address 1, default identification "VELTA-AO" "1.03".
const Exchange kOrbisExchanges[] = {
    {"ident part 0",
     {0x01, 0xC8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC8, 0x0B},
     {0x01, 0xC8, 0x00, 0x00, 0x56, 0x45, 0x4C, 0x54, 0xFD, 0x69}},
    {"ident part 1",
     {0x01, 0xC8, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC9, 0xDA},
     {0x01, 0xC8, 0x00, 0x00, 0x41, 0x2D, 0x41, 0x4F, 0x3D, 0x9A}},
    {"ident part 2",
     {0x01, 0xC8, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC9, 0xE9},
     {0x01, 0xC8, 0x00, 0x00, 0x31, 0x2E, 0x30, 0x33, 0xF2, 0xEB}},
    {"read address byte 63",
     {0x01, 0x66, 0x00, 0x00, 0x3F, 0x3F, 0x00, 0x00, 0xBB, 0xD9},
     {0x01, 0x66, 0x00, 0x00, 0x3F, 0x3F, 0x01, 0x00, 0xBA, 0x49}},
    {"read speed byte 62",
     {0x01, 0x66, 0x00, 0x00, 0x3E, 0x3E, 0x00, 0x00, 0xEB, 0xE5},
     {0x01, 0x66, 0x00, 0x00, 0x3E, 0x3E, 0x04, 0x00, 0xE9, 0x25}},
    {"read gain low byte of AOUT0",
     {0x01, 0x66, 0x1E, 0x00, 0x02, 0x02, 0x00, 0x00, 0x24, 0x07},
     {0x01, 0x66, 0x00, 0x00, 0x02, 0x02, 0x10, 0x00, 0x2A, 0x79}},
    {"read status, PWR set",
     {0x01, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA4, 0x01},
     {0x01, 0x64, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0xA0, 0xC1}},
    {"write config byte 64",
     {0x01, 0x67, 0x00, 0x00, 0x40, 0x40, 0x2A, 0x2A, 0x1D, 0xAA},
     {0x01, 0x67, 0x00, 0x00, 0x40, 0x40, 0x2A, 0x2A, 0x1D, 0xAA}},
    {"unknown command",
     {0x01, 0x07, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF9, 0xBC},
     {0x01, 0x07, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF8, 0x6D}},
    {"config address 8192",
     {0x01, 0x66, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xA1},
     {0x01, 0x66, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x86, 0x23}},
    {"ident part 3",
     {0x01, 0xC8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC8, 0x38},
     {0x01, 0xC8, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC9, 0xE9}},
    {"output param 4",
     {0x01, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x83},
     {0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0xE5}},
    {"read status param 1",
     {0x01, 0x64, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA5, 0xD0},
     {0x01, 0x64, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA5, 0xE3}},
};

const Bytes kStatusRequest = kOrbisExchanges[6].request;
const Bytes kStatusReply = kOrbisExchanges[6].reply;

class SimWire : public ::testing::Test {
protected:
    void StartSim(std::vector<std::string> args) {
        std::string error;
        ASSERT_TRUE(sim_.Start(SimPath(), args, &error)) << error;
    }
    void StartPty(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--pty", dir_.File("com1")};
        args.insert(args.end(), extra.begin(), extra.end());
        StartSim(args);
        ASSERT_TRUE(pty_.Open(sim_.PtyLink()));
    }
    void StartUdp() {
        StartSim({"--udp", "127.0.0.1:0"});
        ASSERT_TRUE(udp_.Open(sim_.UdpPort()));
    }

    TempDir dir_;
    SimProcess sim_;
    PtyClient pty_;
    UdpClient udp_;
};

TEST_F(SimWire, OrbisOnPtyRepliesByteForByte) {
    StartPty();
    for (const Exchange& e : kOrbisExchanges) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(pty_.Write(e.request));
        EXPECT_EQ(pty_.Read(10), e.reply);
    }
    EXPECT_EQ(sim_.Command("mem 64"), "ok 42");
    EXPECT_EQ(sim_.Command("count"), "ok " + std::to_string(std::size(kOrbisExchanges)));
}

TEST_F(SimWire, LanOnUdpEchoesTransactionAroundTheSerialReply) {
    StartUdp();
    uint16_t transaction = 0xFFFE;  // wraps past 0xFFFF
    for (const Exchange& e : kOrbisExchanges) {
        SCOPED_TRACE(e.name);
        const Bytes txn = {static_cast<uint8_t>(transaction >> 8),
                           static_cast<uint8_t>(transaction & 0xFF)};
        ASSERT_TRUE(udp_.Send(Concat(txn, e.request)));
        EXPECT_EQ(udp_.Receive(), Concat(txn, e.reply));
        ++transaction;
    }
}

TEST_F(SimWire, UdpDropsWrongLengthBadCrcAndOtherAddress) {
    StartUdp();
    Bytes badCrc = Lan(1, {1, 100, 0, 0, 0, 0, 0, 0});
    badCrc.back() ^= 1;
    ASSERT_TRUE(udp_.Send(badCrc));
    ASSERT_TRUE(udp_.Send(Concat(Lan(2, {1, 100, 0, 0, 0, 0, 0, 0}), {0})));  // 13 bytes
    ASSERT_TRUE(udp_.Send(Orbis({1, 100, 0, 0, 0, 0, 0, 0})));                // no transaction
    ASSERT_TRUE(udp_.Send(Lan(4, {2, 100, 0, 0, 0, 0, 0, 0})));               // module 2
    ASSERT_TRUE(udp_.Send(Concat({0, 5}, kStatusRequest)));
    // Datagrams keep their order on loopback: the first answer must be the last request's.
    EXPECT_EQ(udp_.Receive(), Concat({0, 5}, kStatusReply));
    EXPECT_EQ(sim_.Command("count"), "ok 1");
}

TEST_F(SimWire, PtyFindsTheNextGoodFrameAfterGarbage) {
    StartPty();
    Bytes broken = kStatusRequest;
    broken[4] ^= 0x40;  // bad CRC
    const Bytes otherModule = Orbis({2, 100, 0, 0, 0, 0, 0, 0});
    Bytes noise;
    uint32_t seed = 12345;
    for (int i = 0; i < 300; ++i) {
        seed = seed * 1664525u + 1013904223u;
        noise.push_back(static_cast<uint8_t>(seed >> 24));
    }
    ASSERT_TRUE(pty_.Write(Concat(Concat(Concat(noise, broken), otherModule), {0x01, 0x64, 0x00})));
    ASSERT_TRUE(pty_.Write(kStatusRequest));
    EXPECT_EQ(pty_.Read(10), kStatusReply);
    // Still in step afterwards.
    ASSERT_TRUE(pty_.Write(kOrbisExchanges[0].request));
    EXPECT_EQ(pty_.Read(10), kOrbisExchanges[0].reply);
}

class SimModbus : public SimWire {
protected:
    void SetUp() override {
        // A module at address 5: factory bytes that matter here.
        std::ofstream(dir_.File("mem.bin"), std::ios::binary)
            << std::string(62, '\0') << '\x04' << '\x05' << std::string(8192 - 64, '\0');
        StartPty({"--protocol", "modbus", "--memory", dir_.File("mem.bin")});
    }
};

TEST_F(SimModbus, RepliesAndExceptionsByteForByte) {
    const Exchange exchanges[] = {
        {"read byte 63",
         {0x05, 0x45, 0x00, 0x08, 0x05, 0x66, 0x00, 0x00, 0x3F, 0x3F, 0x00, 0x00, 0xB1, 0xE2},
         {0x05, 0x45, 0x00, 0x08, 0x05, 0x66, 0x00, 0x00, 0x3F, 0x3F, 0x05, 0x00, 0xB2, 0xB2}},
        {"function 3",
         {0x05, 0x03, 0x00, 0x00, 0x00, 0x01, 0x85, 0x8E},
         {0x05, 0x83, 0x01, 0xC1, 0x31}},
        {"byte count 4",
         {0x05, 0x45, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0xC4, 0x3F},
         {0x05, 0xC5, 0x03, 0x72, 0x90}},
    };
    for (const Exchange& e : exchanges) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(pty_.Write(e.request));
        EXPECT_EQ(pty_.Read(e.reply.size()), e.reply);
    }
}

TEST_F(SimModbus, OtherAddressAndAStalledHeaderDoNotWedgeTheLine) {
    const Bytes read63 = {0x05, 0x45, 0x00, 0x08, 0x05, 0x66, 0x00,
                          0x00, 0x3F, 0x3F, 0x00, 0x00, 0xB1, 0xE2};
    const Bytes reply63 = {0x05, 0x45, 0x00, 0x08, 0x05, 0x66, 0x00,
                           0x00, 0x3F, 0x3F, 0x05, 0x00, 0xB2, 0xB2};
    // A frame for module 6, then a header promising 240 bytes that never come.
    ASSERT_TRUE(pty_.Write(WithCrc({0x06, 0x45, 0x00, 0x08, 6, 102, 0, 0, 63, 63, 0, 0})));
    ASSERT_TRUE(pty_.Write({0x05, 0x45, 0x00, 0xF0}));
    ASSERT_TRUE(pty_.Write(read63));
    EXPECT_EQ(pty_.Read(14), reply63);
}

// The simulator's resident memory at its peak (VmHWM), in kB; -1 when unknown.
long PeakResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// 10 MB of requests at once on the timed line, far more than 9600 Bd can answer: the module
// answers what the line carries and leaves the rest, as a busy module would. Its memory stays
// bounded, every request is read, and the control channel and the UDP converter answer all
// along.
TEST_F(SimWire, FloodOnTheTimedLineStaysBoundedAndEveryChannelAnswers) {
    StartSim({"--pty", dir_.File("com1"), "--udp", "127.0.0.1:0", "--wire-timing"});
    ASSERT_TRUE(pty_.Open(sim_.PtyLink()));
    ASSERT_TRUE(udp_.Open(sim_.UdpPort()));
    constexpr size_t kBurst = 10 * 1024 * 1024;
    Bytes chunk;
    while (chunk.size() + kStatusRequest.size() <= 100000)
        chunk.insert(chunk.end(), kStatusRequest.begin(), kStatusRequest.end());
    const size_t rounds = kBurst / chunk.size() + 1;
    std::atomic<bool> written{false};
    std::thread writer([&] {
        for (size_t i = 0; i < rounds; ++i)
            if (!pty_.Write(chunk)) break;
        written = true;
    });

    int answers = 0;
    uint16_t transaction = 1;
    bool answering = true;
    do {
        const bool control = sim_.Command("count").rfind("ok ", 0) == 0;
        const bool sent = udp_.Send(Lan(transaction++, {1, 100, 0, 0, 0, 0, 0, 0}));
        const std::optional<Bytes> reply = sent ? udp_.Receive() : std::nullopt;
        EXPECT_TRUE(control) << "control channel after " << answers << " answers";
        EXPECT_TRUE(reply && reply->size() == 12) << "UDP after " << answers << " answers";
        answering = control && reply && reply->size() == 12;
        answers += answering ? 1 : 0;
    } while (!written && answering);
    if (!answering) sim_.Stop();  // lets the writer out of a line nobody reads any more
    writer.join();
    if (!answering) return;

    // Every request on the line was read and counted, answered or not.
    const size_t requests = rounds * (chunk.size() / kStatusRequest.size()) + answers;
    std::string count;
    for (int i = 0; i < 1000; ++i) {
        count = sim_.Command("count");
        if (count == "ok " + std::to_string(requests)) break;
        usleep(10000);
    }
    EXPECT_EQ(count, "ok " + std::to_string(requests));
    const long peak = PeakResidentKb(sim_.Pid());
    EXPECT_GT(peak, 0);
    // AddressSanitizer's shadow memory and quarantine add some 100 MB to any process; the bound
    // is about growth with the flood (unbounded, it passed 600 MB without the sanitizer).
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kBoundKb = 320 * 1024;
#else
    constexpr long kBoundKb = 64 * 1024;
#endif
    EXPECT_LT(peak, kBoundKb) << "kB at the peak";
    std::printf("flood of %zu requests: peak resident %ld kB, %d control and UDP answers\n",
                requests - static_cast<size_t>(answers), peak, answers);
}

}  // namespace
