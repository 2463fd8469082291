// The tap: a second terminal on the simulated line that hears both directions in order, as
// a converter clipped onto the pair would, and passes nothing back onto the line.
#include <gtest/gtest.h>

#include "tests/sim/SimClients.h"

namespace {

const Bytes kStatus = {1, 100, 0, 0, 0, 0, 0, 0};
const Bytes kStatusReply = {1, 100, 0, 0, 16, 0, 0, 0};
const Bytes kForeign = {9, 100, 0, 0, 0, 0, 0, 0};  // no module answers at address 9

class SimTap : public ::testing::Test {
protected:
    void Start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--pty", dir_.File("com1"), "--tap", dir_.File("tap")};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(sim_.Start(SimPath(), args, &error)) << error;
        ASSERT_EQ(sim_.TapLink(), dir_.File("tap"));
        ASSERT_TRUE(line_.Open(sim_.PtyLink()));
        ASSERT_TRUE(tap_.Open(sim_.TapLink()));
    }

    TempDir dir_;
    SimProcess sim_;
    PtyClient line_;
    PtyClient tap_;
};

TEST_F(SimTap, HearsRequestsRepliesAndFaultsInLineOrder) {
    Start();
    ASSERT_EQ(sim_.Command("fault garbage 3"), "ok");
    ASSERT_TRUE(line_.Write(Orbis(kStatus)));
    ASSERT_EQ(line_.Read(13).size(), 13u);
    ASSERT_EQ(sim_.Command("fault none"), "ok");
    ASSERT_EQ(sim_.Command("fault crc"), "ok");
    ASSERT_TRUE(line_.Write(Orbis(kForeign)));  // a frame nobody answers is on the line too
    ASSERT_TRUE(line_.Write(Orbis(kStatus)));
    const Bytes damaged = line_.Read(10);
    ASSERT_EQ(damaged.size(), 10u);
    EXPECT_NE(damaged, Orbis(kStatusReply));

    const Bytes heard = tap_.Read(10 + 13 + 10 + 10 + 10);
    ASSERT_EQ(heard.size(), 53u);
    EXPECT_EQ(Bytes(heard.begin(), heard.begin() + 10), Orbis(kStatus));
    EXPECT_EQ(Bytes(heard.begin() + 13, heard.begin() + 23), Orbis(kStatusReply));
    EXPECT_EQ(Bytes(heard.begin() + 23, heard.begin() + 33), Orbis(kForeign));
    EXPECT_EQ(Bytes(heard.begin() + 33, heard.begin() + 43), Orbis(kStatus));
    EXPECT_EQ(Bytes(heard.begin() + 43, heard.end()), damaged);
    EXPECT_TRUE(tap_.Read(1, 100).empty());
}

TEST_F(SimTap, HearsModbusExceptions) {
    Start({"--protocol", "modbus"});
    const Bytes wrongFunction = WithCrc({1, 0x03, 0, 0, 0, 1});
    ASSERT_TRUE(line_.Write(wrongFunction));
    const Bytes reply = line_.Read(5);
    ASSERT_EQ(reply, WithCrc({1, 0x83, 1}));
    EXPECT_EQ(tap_.Read(wrongFunction.size() + 5), Concat(wrongFunction, reply));
}

// On a timed line the reply's bytes reach the tap one character time apart (9.2 ms at
// 1200 Bd), not at once: the tap can never hear a byte before the line carries it.
TEST_F(SimTap, KeepsTheLineTiming) {
    Start({"--module", "1:1200", "--wire-timing"});
    line_.SetSpeed(B1200);
    ASSERT_TRUE(line_.Write(Orbis(kStatus)));
    EXPECT_EQ(tap_.Read(10), Orbis(kStatus));
    Bytes reply = tap_.Read(1);
    const auto first = std::chrono::steady_clock::now();
    const Bytes rest = tap_.Read(9);
    const auto last = std::chrono::steady_clock::now();
    reply.insert(reply.end(), rest.begin(), rest.end());
    EXPECT_EQ(reply, Orbis(kStatusReply));
    EXPECT_GE(last - first, std::chrono::milliseconds(60));
    EXPECT_EQ(line_.Read(10), Orbis(kStatusReply));
}

TEST_F(SimTap, WhatIsWrittenIntoTheTapNeverReachesTheLine) {
    Start();
    EXPECT_EQ(sim_.Command("tap"), "ok 0");
    ASSERT_TRUE(tap_.Write(Orbis(kStatus)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sim_.Command("tap") != "ok 10" && std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_EQ(sim_.Command("tap"), "ok 10");
    EXPECT_EQ(sim_.Command("count"), "ok 0");
    EXPECT_TRUE(line_.Read(1, 200).empty());
}

}  // namespace
