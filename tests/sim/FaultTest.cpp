// Each fault switch, seen from a client. Where a reply must be missing, a later request's
// reply arriving first shows it: the simulator serves a line in order.
#include <gtest/gtest.h>

#include <set>

#include "tests/sim/SimClients.h"

namespace {

// Eight-byte frames without their CRC; Orbis() adds the two CRC bytes, so a reply on the line is
// 10 bytes, and 12 over UDP behind the two-byte transaction number.
const Bytes kStatus = {1, 100, 0, 0, 0, 0, 0, 0};
const Bytes kStatusReply = {1, 100, 0, 0, 16, 0, 0, 0};

class SimFault : public ::testing::Test {
protected:
    void Start(std::vector<std::string> extra = {}) {
        // Port 0 lets the system pick a free UDP port, so the client must ask the running
        // simulator for it through UdpPort().
        std::vector<std::string> args = {"--udp", "127.0.0.1:0", "--pty", dir_.File("com1")};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(sim_.Start(SimPath(), args, &error)) << error;
        ASSERT_TRUE(udp_.Open(sim_.UdpPort()));
    }
    void Fault(const std::string& words) { ASSERT_EQ(sim_.Command("fault " + words), "ok"); }
    // Sends the status request with a transaction number; the number of the reply that came.
    void Send(uint16_t transaction) { ASSERT_TRUE(udp_.Send(Lan(transaction, kStatus))); }
    // Gives -1 when nothing came or the datagram is not 12 bytes long. A wrong frame is only
    // recorded as a failure, and its number is still returned. The number is sent high byte first:
    // 3, 232 is 3 * 256 + 232 = 1000.
    int Received() {
        const std::optional<Bytes> reply = udp_.Receive();
        if (!reply || reply->size() != 12) return -1;
        EXPECT_EQ(Bytes(reply->begin() + 2, reply->end()), Orbis(kStatusReply));
        return (*reply)[0] * 256 + (*reply)[1];
    }

    // Members are destroyed in reverse order, so the directory outlives the simulator that has its
    // pty link there.
    TempDir dir_;
    SimProcess sim_;
    UdpClient udp_;
};

TEST_F(SimFault, DropTheNthExchangeOnly) {
    Start();
    Send(1);
    EXPECT_EQ(Received(), 1);
    Fault("drop 2");  // counted from now: the 2nd exchange after this
    Send(2);
    Send(3);
    Send(4);
    EXPECT_EQ(Received(), 2);
    // Request 1 came before the switch and does not count, so 2 is the first exchange and 3 the
    // dropped second. The total of 4 below shows that a dropped request is still counted.
    EXPECT_EQ(Received(), 4);
    EXPECT_EQ(sim_.Command("count"), "ok 4");
}

TEST_F(SimFault, DropAllUntilCleared) {
    Start();
    Fault("drop-all");
    Send(1);
    Send(2);
    Fault("none");  // handled after the two datagrams already waiting
    Send(3);
    EXPECT_EQ(Received(), 3);
    EXPECT_EQ(sim_.Command("count"), "ok 3");
}

TEST_F(SimFault, DropRateIsPartialAndRepeatsForTheSameSeed) {
    Start();
    std::set<int> answered[2];
    for (std::set<int>& set : answered) {
        // Giving the seed again restarts the draws, so both rounds must lose the same
        // transactions.
        Fault("drop-rate 50 7");
        for (uint16_t t = 1; t <= 40; ++t) Send(t);
        Fault("none");
        // An end mark outside 1..40, sent with the fault cleared: since replies keep their order,
        // its arrival means no more of this round's can follow. A -1 also ends the loop, should
        // the mark be lost.
        Send(1000);
        for (int t = Received(); t != 1000 && t != -1; t = Received()) set.insert(t);
    }
    EXPECT_GT(answered[0].size(), 5u);
    EXPECT_LT(answered[0].size(), 35u);
    EXPECT_EQ(answered[0], answered[1]);
}

TEST_F(SimFault, CrcDamagesOnlyTheCrc) {
    Start();
    Fault("crc");
    Send(1);
    const std::optional<Bytes> reply = udp_.Receive();
    ASSERT_TRUE(reply && reply->size() == 12);
    const Bytes good = Concat({0, 1}, Orbis(kStatusReply));
    // The first 10 bytes are the transaction number and the frame, which must be intact; only the
    // last two, the CRC, may differ.
    EXPECT_TRUE(std::equal(good.begin(), good.begin() + 10, reply->begin()));
    EXPECT_NE(*reply, good);

    Fault("none");
    Fault("crc-rate 50 3");
    int damaged = 0;
    for (uint16_t t = 1; t <= 20; ++t) {
        Send(t);
        const std::optional<Bytes> r = udp_.Receive();
        ASSERT_TRUE(r && r->size() == 12);  // nothing lost, only damaged
        // Recomputes the CRC over the 8 frame bytes and adds 1 when the received one differs.
        damaged +=
            WithCrc(Bytes(r->begin() + 2, r->begin() + 10)) != Bytes(r->begin() + 2, r->end());
    }
    EXPECT_GT(damaged, 0);
    EXPECT_LT(damaged, 20);
}

TEST_F(SimFault, DelayedReplyIsOvertakenButStillComes) {
    Start();
    Fault("delay 1000");
    Send(1);
    Fault("none");
    Send(2);
    // Clearing the fault neither cancels nor hastens the reply already delayed.
    EXPECT_EQ(Received(), 2);
    EXPECT_EQ(Received(), 1);
}

TEST_F(SimFault, LateReplyForAnEarlierTransactionComesFirst) {
    Start();
    Fault("late 60000");
    Send(1);  // held back
    Send(2);  // releases the held reply, then its own
    EXPECT_EQ(Received(), 1);
    EXPECT_EQ(Received(), 2);
    Send(3);  // used up: answered at once
    EXPECT_EQ(Received(), 3);
}

TEST_F(SimFault, IgnoredWriteAnswersDoneButKeepsTheByte) {
    Start();
    Fault("ignore-write 64");
    const Bytes write64 = {1, 103, 0, 0, 64, 64, 9, 9};
    const Bytes write65 = {1, 103, 0, 0, 65, 65, 9, 9};
    ASSERT_TRUE(udp_.Send(Lan(1, write64)));
    // The reply echoes the request whether or not the byte was stored, so only the memory read
    // below tells the two writes apart.
    EXPECT_EQ(udp_.Receive(), Lan(1, write64));
    ASSERT_TRUE(udp_.Send(Lan(2, write65)));
    EXPECT_EQ(udp_.Receive(), Lan(2, write65));
    EXPECT_EQ(sim_.Command("mem 64"), "ok 0");
    EXPECT_EQ(sim_.Command("mem 65"), "ok 9");
}

TEST_F(SimFault, RefusedCommandCarriesTheStatus) {
    Start({"--fault", "refuse 200 1"});  // set at start
    // Adds to the refusal given at start rather than replacing it: the loop expects both, and
    // status 0 for a command that neither names.
    Fault("refuse 102 3");
    for (auto [frame, status] : {std::pair{Bytes{1, 200, 0, 0, 0, 0, 0, 0}, 1},
                                 {Bytes{1, 102, 0, 0, 63, 63, 0, 0}, 3},
                                 {kStatus, 0}}) {
        ASSERT_TRUE(udp_.Send(Lan(1, frame)));
        const std::optional<Bytes> reply = udp_.Receive();
        ASSERT_TRUE(reply);
        EXPECT_TRUE(IsReply(Bytes(reply->begin() + 2, reply->end()), frame[1],
                            static_cast<uint8_t>(status)));
    }
}

TEST_F(SimFault, GarbageBeforeEveryReply) {
    Start();
    Fault("garbage 5");
    PtyClient pty;
    ASSERT_TRUE(pty.Open(sim_.PtyLink()));
    ASSERT_TRUE(pty.Write(Orbis(kStatus)));
    // 5 garbage bytes and the 10 of the reply, in one stream.
    const Bytes line = pty.Read(15);
    ASSERT_EQ(line.size(), 15u);
    EXPECT_EQ(Bytes(line.begin() + 5, line.end()), Orbis(kStatusReply));

    Send(7);
    // Over UDP the garbage is a datagram of its own, so it is taken here before Received(), which
    // would give -1 for its size.
    const std::optional<Bytes> first = udp_.Receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 5u);
    EXPECT_EQ(Received(), 7);
}

// Checks only that pacing leaves the content whole on the pty and over UDP; no times are measured
// here.
TEST_F(SimFault, WireTimingStillAnswersEveryForm) {
    Start({"--wire-timing"});
    PtyClient pty;
    ASSERT_TRUE(pty.Open(sim_.PtyLink()));
    ASSERT_TRUE(pty.Write(Orbis(kStatus)));
    EXPECT_EQ(pty.Read(10), Orbis(kStatusReply));
    Send(9);
    EXPECT_EQ(Received(), 9);
}

}  // namespace
