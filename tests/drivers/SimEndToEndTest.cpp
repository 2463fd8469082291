// Every real library through the binding and ModuleRequest against a running velta-sim:
// the serial kinds on its pseudo-terminal through their variables, RBMOD in the Modbus form,
// RB340 on 127.0.0.1; and the failures the simulator can be told to make.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>

#include "drivers/VeltaDriver.h"
#include "link/RBxxx.h"
#include "tests/support/SimProcess.h"

namespace {

struct KindCase {
    const char* name;
    uint8_t kind;
    const char* variable;  // nullptr: UDP
    size_t word;
    uint32_t value;
};

class SimTest : public ::testing::TestWithParam<KindCase> {
protected:
    void TearDown() override {
        DrvDone(kind, handle);
        sim.Stop();
        if (GetParam().variable) unsetenv(GetParam().variable);
    }

    // Starts the simulator (with the extra options) and opens the kind's link at 9600 Bd.
    void Connect(uint32_t waitTime = 400, const std::vector<std::string>& extra = {}) {
        const KindCase& c = GetParam();
        kind = c.kind;
        std::vector<std::string> args = extra;
        if (c.variable) {
            args.insert(args.end(), {"--pty", dir.File("line")});
            if (kind == itModbusCom) args.insert(args.end(), {"--protocol", "modbus"});
        } else {
            args.insert(args.end(), {"--udp", "127.0.0.1:0"});
        }
        std::string error;
        ASSERT_TRUE(sim.Start(VeltaBinDir() + "/velta-sim", args, &error)) << error;
        InitParamBlock params{};
        params[c.word] = c.value;
        std::string ip;
        if (c.variable) {
            setenv(c.variable, sim.PtyLink().c_str(), 1);
        } else {
            params[1] = sim.UdpPort(), params[2] = waitTime, params[3] = 4;
            ip = "127.0.0.1";
        }
        ASSERT_EQ(DrvInit(kind, handle, params, ip), 0) << DrvErrorString(kind, deNoDevice);
        ASSERT_EQ(DrvSetConfig(kind, handle, 9600, waitTime, 2, 0), 0);
    }

    uint8_t Request(uint8_t command, uint8_t param, std::array<uint8_t, 5>& d) {
        uint8_t result = 0xCC;
        ModuleRequest(kind, handle, 1, command, param, d[0], d[1], d[2], d[3], d[4], result, reply);
        return result;
    }

    TempDir dir;
    SimProcess sim;
    uint8_t kind = 0;
    uint32_t handle = 0;
    MessageBuffer reply{};
};

TEST_P(SimTest, IdentifiesWritesAndReadsBackThroughTheLibrary) {
    Connect();
    std::string ident;
    for (uint8_t part = 0; part < 3; ++part) {
        std::array<uint8_t, 5> d{};
        ASSERT_EQ(Request(cmdReadIdent, part, d), 0) << DrvErrorString(kind, d[0]);
        for (size_t i = 1; i < 5; ++i) ident.push_back(static_cast<char>(d[i]));
    }
    EXPECT_EQ(ident, "VELTA-AO1.03");

    std::array<uint8_t, 5> d = {0, 64, 64, 0x5A, 0x5A};
    ASSERT_EQ(Request(cmdWriteConfig, 0, d), 0);
    EXPECT_EQ(sim.Command("mem 64"), "ok 90");
    d = {0, 64, 64, 0, 0};
    ASSERT_EQ(Request(cmdReadConfig, 0, d), 0);
    EXPECT_EQ(d[3], 0x5A);

    d = {};
    ASSERT_EQ(Request(cmdReadStatus, 0, d), 0);
    EXPECT_TRUE(d[1] & 0x10) << "PWR after power-up";
    EXPECT_EQ(DrvDone(kind, handle), 0);
    EXPECT_EQ(handle, 0u);
}

TEST_P(SimTest, NoReplyIsATimeOut) {
    Connect(80);
    ASSERT_EQ(sim.Command("fault drop-all"), "ok");
    std::array<uint8_t, 5> d{};
    EXPECT_EQ(Request(cmdReadStatus, 0, d), deTimeout);
    EXPECT_EQ(d, (std::array<uint8_t, 5>{}));
}

TEST_P(SimTest, DamagedCrcIsReported) {
    Connect(200);
    ASSERT_EQ(sim.Command("fault crc"), "ok");
    std::array<uint8_t, 5> d{};
    // Over UDP a datagram with a bad CRC is dropped and the wait runs out.
    EXPECT_EQ(Request(cmdReadStatus, 0, d), GetParam().variable ? deBadCrc : deTimeout);
}

TEST_P(SimTest, ModuleRefusalHasItsCodeAndText) {
    Connect();
    ASSERT_EQ(sim.Command("fault refuse 102 2"), "ok");
    std::array<uint8_t, 5> d = {0, 62, 62, 0, 0};
    EXPECT_EQ(Request(cmdReadConfig, 0, d), deOutOfRange);
    EXPECT_EQ(DrvErrorString(kind, deOutOfRange), "Modul odmítl parametr nebo adresu mimo rozsah.");
}

INSTANTIATE_TEST_SUITE_P(Kinds, SimTest,
                         ::testing::Values(KindCase{"Com", itCom, "VELTA_COM1", 0, 1},
                                           KindCase{"IsaCard", itIsaCard, "VELTA_RB310", 0, 0x300},
                                           KindCase{"PciCard", itPciCard, "VELTA_RB320", 0, 0},
                                           KindCase{"Usb", itUsb, "VELTA_RB330", 0, 0},
                                           KindCase{"Lan", itLan, nullptr, 0, 0},
                                           KindCase{"ModbusCom", itModbusCom, "VELTA_COM1", 0, 1},
                                           KindCase{"PciEuart", itPciEuart, "VELTA_RB350_4", 3, 3}),
                         [](const auto& p) { return std::string(p.param.name); });

class SimLanTest : public SimTest {};

TEST_P(SimLanTest, LateReplyIsNotTakenForTheNextRequest) {
    Connect(100);
    ASSERT_EQ(sim.Command("fault late 300"), "ok");
    std::array<uint8_t, 5> d{};
    EXPECT_EQ(Request(cmdReadIdent, 0, d), deTimeout);
    // The late reply to the identification comes first; the status reply must be the one taken.
    d = {};
    ASSERT_EQ(Request(cmdReadStatus, 0, d), 0);
    EXPECT_TRUE(d[1] & 0x10);
    EXPECT_NE(d[1], 'V');
}

INSTANTIATE_TEST_SUITE_P(Lan, SimLanTest, ::testing::Values(KindCase{"Lan", itLan, nullptr, 0, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

class SimSerialTest : public SimTest {};

TEST_P(SimSerialTest, OtherSpeedThanTheModulesGetsNoReply) {
    Connect(80);
    ASSERT_EQ(DrvSetConfig(kind, handle, 19200, 80, 2, 0), 0);
    std::array<uint8_t, 5> d{};
    EXPECT_EQ(Request(cmdReadStatus, 0, d), deTimeout);
}

INSTANTIATE_TEST_SUITE_P(Serial, SimSerialTest,
                         ::testing::Values(KindCase{"Com", itCom, "VELTA_COM1", 0, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

// A converter that holds received bytes back for its 16 ms latency timer, behind a
// pseudo-terminal (as a relay publishes one). A pseudo-terminal's margin starts at nothing,
// so a wait as short as a scan's probe wait may give a reply up (when its bytes wait for the
// timer's next tick); that reply, coming after it was given up, shows the line holds bytes
// back, and from then on every reply is waited for by the usual timer and what the replies
// teach.
class SimHeldBackTest : public SimTest {};

TEST_P(SimHeldBackTest, AShortWaitGetsEveryReplyOnceTheLineShowedItHoldsBytesBack) {
    Connect(400, {"--wire-timing", "--latency", "16", "--turnaround", "1"});
    // A scan's probe wait at 9600 Bd: the reply's line time and a 10 ms allowance.
    ASSERT_EQ(DrvSetConfig(kind, handle, 9600, kind == itModbusCom ? 31 : 22, 2, 0), 0);
    uint32_t marginUs = 99, source = 9;
    ASSERT_EQ(DrvGetMargin(handle, marginUs, source), 0);
    EXPECT_EQ(source, 2u) << "not learned before a reply";
    EXPECT_EQ(marginUs, 0u) << "a pseudo-terminal starts at nothing";
    // Until a reply comes after it was given up, a reply may be given up; never after.
    int firstFailure = -1;
    for (int k = 0; k < 24; ++k) {
        std::array<uint8_t, 5> d{};
        const uint8_t result = Request(cmdReadIdent, static_cast<uint8_t>(k % 3), d);
        if (result != 0 && firstFailure < 0) {
            // Silence, or the part of the reply the converter's timer let through by then.
            EXPECT_TRUE(result == deTimeout || result == deShortReply)
                << DrvErrorString(kind, result);
            firstFailure = k;
            continue;
        }
        EXPECT_EQ(result, 0) << k << " after a failure at " << firstFailure << ": "
                             << DrvErrorString(kind, result);
    }
    ASSERT_EQ(DrvGetMargin(handle, marginUs, source), 0);
    EXPECT_GE(source, 3u) << "learned";
    if (firstFailure >= 0) {
        EXPECT_EQ(source, 4u);
        EXPECT_GE(marginUs, 16000u);
    }
    // The user's figure wins, and the library gives the learning back on request.
    ASSERT_EQ(DrvSetMargin(handle, 5000), 0);
    ASSERT_EQ(DrvGetMargin(handle, marginUs, source), 0);
    EXPECT_EQ(marginUs, 5000u);
    EXPECT_EQ(source, 1u);
    ASSERT_EQ(DrvSetMargin(handle, -1), 0);
    ASSERT_EQ(DrvGetMargin(handle, marginUs, source), 0);
    EXPECT_GE(source, 3u);
}

INSTANTIATE_TEST_SUITE_P(Serial, SimHeldBackTest,
                         ::testing::Values(KindCase{"Com", itCom, "VELTA_COM1", 0, 1},
                                           KindCase{"ModbusCom", itModbusCom, "VELTA_COM1", 0, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
