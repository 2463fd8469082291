// Several modules on one line and behind one LAN converter, and the reply bytes paced as a
// real line delivers them.
#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>

#include "tests/sim/SimClients.h"

namespace {

Bytes IdentRequest(uint8_t address) { return Orbis({address, 200, 0, 0, 0, 0, 0, 0}); }

// What module `address` with the factory identification answers to IdentRequest.
Bytes IdentReply(uint8_t address) { return Orbis({address, 200, 0, 0, 'V', 'E', 'L', 'T'}); }

using SimBus = SimOnBusTest;

TEST_F(SimBus, EachModuleAnswersOnlyAtItsOwnAddressAndSpeed) {
    Start({"--module", "5:19200", "--module", "17:9600", "--module", "200:115200"});
    PtyClient line;
    ASSERT_TRUE(line.Open(sim_.PtyLink()));
    const struct {
        speed_t speed;
        uint8_t answering;
    } speeds[] = {{B9600, 17}, {B19200, 5}, {B115200, 200}};
    for (const auto& s : speeds) {
        line.SetSpeed(s.speed);
        for (uint8_t address : std::initializer_list<uint8_t>{5, 17, 200, 1}) {
            SCOPED_TRACE("address " + std::to_string(address) + " at speed " +
                         std::to_string(s.speed));
            ASSERT_TRUE(line.Write(IdentRequest(address)));
            if (address == s.answering)
                EXPECT_EQ(line.Read(10), IdentReply(address));
            else
                EXPECT_TRUE(line.Read(10, 250).empty());
        }
    }
}

TEST_F(SimBus, ModulesBehindOneConverterAnswerByAddress) {
    Start({"--module", "5:19200", "--module", "17:9600"});
    UdpClient udp;
    ASSERT_TRUE(udp.Open(sim_.UdpPort()));
    uint16_t transaction = 7;
    for (uint8_t address : std::initializer_list<uint8_t>{17, 5}) {
        ASSERT_TRUE(udp.Send(Lan(++transaction, {address, 200, 0, 0, 0, 0, 0, 0})));
        EXPECT_EQ(udp.Receive(), Lan(transaction, {address, 200, 0, 0, 'V', 'E', 'L', 'T'}));
    }
    ASSERT_TRUE(udp.Send(Lan(++transaction, {6, 200, 0, 0, 0, 0, 0, 0})));
    EXPECT_FALSE(udp.Receive(250).has_value());
}

// Each module keeps its own memory, in a file of its own, and the control channel reaches
// one module by its address.
TEST_F(SimBus, ControlChannelAndMemoryFilesPerModule) {
    const std::string memory = dir_.File("mem");
    Start({"--module", "5:19200", "--module", "17:9600", "--memory", memory});
    EXPECT_EQ(sim_.Command("module 17 mem 62"), "ok 4");
    EXPECT_EQ(sim_.Command("module 5 mem 62"), "ok 5");
    EXPECT_EQ(sim_.Command("mem 63"), "ok 5");  // a bare command: the first module
    EXPECT_EQ(sim_.Command("module 17 mem 64 9"), "ok");
    EXPECT_EQ(sim_.Command("module 5 mem 64"), "ok 0");
    EXPECT_EQ(sim_.Command("module 99 count").rfind("error ", 0), 0u);
    EXPECT_EQ(sim_.Command("module x count").rfind("error ", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(memory + "/module-5.mem"));
    sim_.Stop();
    Start({"--module", "5:19200", "--module", "17:9600", "--memory", memory});
    EXPECT_EQ(sim_.Command("module 17 mem 64"), "ok 9");
}

// Two modules set to one address fight on the line: something answers, but not cleanly.
TEST_F(SimBus, TwoModulesAtOneAddressCollide) {
    Start({"--module", "9:9600", "--module", "9:9600"});
    PtyClient line;
    ASSERT_TRUE(line.Open(sim_.PtyLink()));
    ASSERT_TRUE(line.Write(IdentRequest(9)));
    const Bytes reply = line.Read(10);
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_NE(reply, IdentReply(9));
    EXPECT_NE(TestCrc(Bytes(reply.begin(), reply.begin() + 8)), reply[8] | (reply[9] << 8));
}

// At 600 Bd a character takes 18 ms: the reply's first byte comes long before its last.
TEST_F(SimBus, TimedRepliesComeByteByByte) {
    Start({"--module", "3:600", "--wire-timing"});
    PtyClient line;
    ASSERT_TRUE(line.Open(sim_.PtyLink(), B600));
    ASSERT_TRUE(line.Write(IdentRequest(3)));
    const Bytes first = line.Read(1);
    ASSERT_EQ(first.size(), 1u);
    // Whatever else is there right now: far from the whole reply.
    const Bytes rest = line.Read(9, 0);
    EXPECT_LT(rest.size(), 8u);
    Bytes all = first;
    const Bytes tail = line.Read(9 - rest.size());
    all.insert(all.end(), rest.begin(), rest.end());
    all.insert(all.end(), tail.begin(), tail.end());
    EXPECT_EQ(all, IdentReply(3));
}

}  // namespace
