// The line as found on site: a converter's latency timer, a turnaround that varies, gaps
// between reply bytes. Timings are checked as bounds a loaded machine cannot break: a byte
// never comes before its time, and comes within a wide margin after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/sim/SimClients.h"

namespace {

using Clock = std::chrono::steady_clock;
using Chunks = std::vector<PtyClient::Chunk>;

const Bytes kStatus = {1, 100, 0, 0, 0, 0, 0, 0};
const Bytes kStatusReply = {1, 100, 0, 0, 16, 0, 0, 0};
const Bytes kIdent = {1, 200, 0, 0, 0, 0, 0, 0};
const Bytes kIdentReply = {1, 200, 0, 0, 'V', 'E', 'L', 'T'};
const Bytes kAddress = {1, 102, 0, 0, 63, 63, 0, 0};
const Bytes kAddressReply = {1, 102, 0, 0, 63, 63, 1, 0};

// A character of 11 bits, in ms.
double CharacterMs(double baud) { return 11000.0 / baud; }

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

Bytes Joined(const Chunks& chunks) {
    Bytes all;
    for (const auto& chunk : chunks) all.insert(all.end(), chunk.bytes.begin(), chunk.bytes.end());
    return all;
}

// One hand-over may reach the reader in more than one read: reads within 2 ms of the one
// before count as one burst.
int Bursts(const Chunks& chunks) {
    int bursts = 0;
    for (size_t i = 0; i < chunks.size(); ++i)
        if (i == 0 || MsBetween(chunks[i - 1].at, chunks[i].at) > 2.0) ++bursts;
    return bursts;
}

// When the reader had byte `index` (0-based).
Clock::time_point ArrivalOf(const Chunks& chunks, size_t index) {
    size_t seen = 0;
    for (const auto& chunk : chunks) {
        seen += chunk.bytes.size();
        if (seen > index) return chunk.at;
    }
    return Clock::time_point::max();
}

// No byte came before its time: byte k is on the line firstMs + k * stepMs after start
// at the earliest.
::testing::AssertionResult NoByteEarly(const Chunks& chunks, Clock::time_point start,
                                       double firstMs, double stepMs) {
    size_t seen = 0;
    for (const auto& chunk : chunks) {
        seen += chunk.bytes.size();
        const double lastByteMs = firstMs + static_cast<double>(seen - 1) * stepMs;
        const double atMs = MsBetween(start, chunk.at);
        if (atMs + 0.1 < lastByteMs)
            return ::testing::AssertionFailure() << "byte " << seen - 1 << " came after " << atMs
                                                 << " ms, before its " << lastByteMs << " ms";
    }
    return ::testing::AssertionSuccess();
}

class SimLine : public ::testing::Test {
protected:
    void Start(std::vector<std::string> extra, speed_t speed = B9600) {
        std::vector<std::string> args = {"--pty", dir_.File("com1")};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(sim_.Start(SimPath(), args, &error)) << error;
        ASSERT_TRUE(line_.Open(sim_.PtyLink(), speed));
    }
    // Sends the request and gives the reply's reads; *sent is taken before the write, so no
    // reply byte can be due before it.
    Chunks Exchange(const Bytes& frame, size_t replyBytes, Clock::time_point* sent) {
        *sent = Clock::now();
        EXPECT_TRUE(line_.Write(Orbis(frame)));
        return line_.ReadChunks(replyBytes);
    }

    TempDir dir_;
    SimProcess sim_;
    PtyClient line_;
};

// 2400 Bd: the reply's 10 bytes take 46 ms on the line, less than the 100 ms latency timer, so
// a timer firing falls at most once among them.
TEST_F(SimLine, LatencyHandsReplyBytesOnInBurstsOfItsTimer) {
    Start({"--module", "1:2400", "--wire-timing", "--latency", "100"}, B2400);
    const double character = CharacterMs(2400);
    const double firstMs = 10 * character + 1 + character;  // request, turnaround, first byte
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Clock::time_point sent;
        const Chunks chunks = Exchange(kStatus, 10, &sent);
        EXPECT_EQ(Joined(chunks), Orbis(kStatusReply));
        EXPECT_TRUE(NoByteEarly(chunks, sent, firstMs, character));
        EXPECT_LE(Bursts(chunks), 2);
        ASSERT_FALSE(chunks.empty());
        EXPECT_LT(MsBetween(sent, chunks.front().at), firstMs + 100 + 400);
    }
}

// A timer of 255 ms; a reply alone waits for it, and its arrival marks a firing. 62 bytes
// gathered go at once; what is left waits for the next firing.
TEST_F(SimLine, SixtyTwoGatheredBytesDoNotWaitForTheTimer) {
    Start({"--latency", "255"});
    Clock::time_point sent;
    Chunks chunks = Exchange(kStatus, 10, &sent);
    ASSERT_EQ(Joined(chunks), Orbis(kStatusReply));
    const Clock::time_point fired = chunks.back().at;

    ASSERT_EQ(sim_.Command("fault garbage 62"), "ok");  // 72 bytes: a packet and 10 more
    chunks = Exchange(kStatus, 72, &sent);
    Bytes all = Joined(chunks);
    ASSERT_EQ(all.size(), 72u);
    EXPECT_EQ(Bytes(all.begin() + 62, all.end()), Orbis(kStatusReply));
    EXPECT_LT(MsBetween(fired, ArrivalOf(chunks, 61)), 200) << "the packet waited for the timer";
    EXPECT_GT(MsBetween(fired, ArrivalOf(chunks, 62)), 150) << "the rest did not wait for it";
    const Clock::time_point firedAgain = chunks.back().at;

    ASSERT_EQ(sim_.Command("fault garbage 114"), "ok");  // 124 bytes: two whole packets
    chunks = Exchange(kStatus, 124, &sent);
    all = Joined(chunks);
    ASSERT_EQ(all.size(), 124u);
    EXPECT_EQ(Bytes(all.end() - 10, all.end()), Orbis(kStatusReply));
    EXPECT_LT(MsBetween(firedAgain, chunks.back().at), 200) << "a packet waited for the timer";
}

// The first and the last byte at 9600 Bd, each no earlier than the line, the turnaround and
// the gaps allow.
TEST(SimLineTiming, TurnaroundAndByteGapsHoldReplyBytesBack) {
    const double c = CharacterMs(9600);
    const double request = 10 * c;
    const struct {
        std::vector<std::string> args;
        double firstMs;
        double stepMs;  // from one reply byte to the next
    } cases[] = {
        {{"--wire-timing"}, request + 1 + c, c},
        {{"--wire-timing", "--turnaround", "5-5"}, request + 5 + c, c},
        {{"--turnaround", "30"}, 30, 0},
        {{"--byte-gap", "20"}, 0, 20},
        {{"--wire-timing", "--byte-gap", "10-10"}, request + 1 + c, c + 10},
        {{"--field", "--latency", "0", "--turnaround", "40", "--byte-gap", "10"},
         request + 40 + c,
         c + 10},
    };
    for (const auto& test : cases) {
        std::string name;
        for (const std::string& arg : test.args) name += arg + " ";
        SCOPED_TRACE(name);
        TempDir dir;
        SimProcess sim;
        std::vector<std::string> args = {"--pty", dir.File("com1")};
        args.insert(args.end(), test.args.begin(), test.args.end());
        std::string error;
        ASSERT_TRUE(sim.Start(SimPath(), args, &error)) << error;
        PtyClient line;
        ASSERT_TRUE(line.Open(sim.PtyLink()));
        const Clock::time_point sent = Clock::now();
        ASSERT_TRUE(line.Write(Orbis(kStatus)));
        const Chunks chunks = line.ReadChunks(10);
        EXPECT_EQ(Joined(chunks), Orbis(kStatusReply));
        EXPECT_TRUE(NoByteEarly(chunks, sent, test.firstMs, test.stepMs));
        ASSERT_FALSE(chunks.empty());
        EXPECT_LT(MsBetween(sent, chunks.front().at), test.firstMs + 500);
    }
}

// Drawn turnarounds and gaps never let one reply overtake or cut into another: the line
// still carries one reply at a time, in the order of the requests, and the tap hears it so;
// on a timed line and without wire timing alike.
TEST(SimLineTiming, RepliesKeepTheirOrderUnderDrawnTimes) {
    const Bytes requests =
        Concat(Concat(Concat(Orbis(kStatus), Orbis(kIdent)), Orbis(kAddress)), Orbis(kStatus));
    const Bytes replies =
        Concat(Concat(Concat(Orbis(kStatusReply), Orbis(kIdentReply)), Orbis(kAddressReply)),
               Orbis(kStatusReply));
    for (const bool wire : {true, false}) {
        SCOPED_TRACE(wire ? "--field" : "no wire timing");
        TempDir dir;
        std::vector<std::string> args = {"--pty",        dir.File("com1"),
                                         "--tap",        dir.File("tap"),
                                         "--turnaround", "0-20",
                                         "--byte-gap",   "0-2",
                                         "--latency",    "16",
                                         "--seed",       "7"};
        if (wire) args.push_back("--field");
        SimProcess sim;
        std::string error;
        ASSERT_TRUE(sim.Start(SimPath(), args, &error)) << error;
        PtyClient line;
        PtyClient tap;
        ASSERT_TRUE(line.Open(sim.PtyLink()));
        ASSERT_TRUE(tap.Open(sim.TapLink()));
        ASSERT_TRUE(line.Write(requests));
        EXPECT_EQ(line.Read(40), replies);
        EXPECT_EQ(tap.Read(80), Concat(requests, replies));
    }
}

// Behind the LAN converter the module turns round too; the converter's latency is not there.
TEST(SimLineTiming, UdpRepliesWaitForTheTurnaround) {
    SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(SimPath(), {"--udp", "127.0.0.1:0", "--turnaround", "30"}, &error))
        << error;
    UdpClient udp;
    ASSERT_TRUE(udp.Open(sim.UdpPort()));
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(udp.Send(Lan(9, kStatus)));
    EXPECT_EQ(udp.Receive(), Lan(9, kStatusReply));
    EXPECT_GE(MsBetween(sent, Clock::now()), 30);
}

TEST(SimLineSettings, FieldAndOptionsSetTheMixThatLineReports) {
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{}, "ok latency=0 turnaround=off byte-gap=0"},
        {{"--wire-timing"}, "ok latency=0 turnaround=off byte-gap=0"},
        {{"--field"}, "ok latency=16 turnaround=1-6 byte-gap=0-0.3"},
        {{"--latency", "0", "--field", "--byte-gap", "0"},
         "ok latency=0 turnaround=1-6 byte-gap=0"},
        {{"--field", "--turnaround", "off"}, "ok latency=16 turnaround=off byte-gap=0-0.3"},
        {{"--turnaround", "0.5-8", "--byte-gap", "0.25"},
         "ok latency=0 turnaround=0.5-8 byte-gap=0.25"},
        {{"--latency", "255", "--turnaround", "5-5"}, "ok latency=255 turnaround=5 byte-gap=0"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.line);
        SimProcess sim;
        std::vector<std::string> args = {"--udp", "127.0.0.1:0"};
        args.insert(args.end(), test.args.begin(), test.args.end());
        std::string error;
        ASSERT_TRUE(sim.Start(SimPath(), args, &error)) << error;
        EXPECT_EQ(sim.Command("line"), test.line);
    }
}

TEST(SimLineSettings, BadValuesAreRefusedWithTheirReason) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--latency", "-1"}, "--latency must be whole milliseconds 0..255 (0: off), not \"-1\""},
        {{"--latency", "256"}, "--latency must be"},
        {{"--latency", "1.5"}, "--latency must be"},
        {{"--latency"}, "--latency needs a value"},
        {{"--turnaround", "5-2"}, "--turnaround must be MIN-MAX in milliseconds"},
        {{"--turnaround", "-1"}, "--turnaround must be"},
        {{"--turnaround", "1-2-3"}, "--turnaround must be"},
        {{"--turnaround", "1001"}, "--turnaround must be"},
        {{"--byte-gap", "x"}, "--byte-gap must be MIN-MAX in milliseconds"},
        {{"--byte-gap", "0-nan"}, "--byte-gap must be"},
        {{"--byte-gap", "1e1"}, "--byte-gap must be"},
        {{"--seed", "-5"}, "--seed must be a whole number"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.says);
        std::vector<std::string> args = {"--udp", "127.0.0.1:0"};
        args.insert(args.end(), test.args.begin(), test.args.end());
        SimProcess sim;
        std::string error;
        EXPECT_FALSE(sim.Start(SimPath(), args, &error));
        EXPECT_NE(error.find(test.says), std::string::npos) << error;
        EXPECT_TRUE(WIFEXITED(sim.WaitStatus()) && WEXITSTATUS(sim.WaitStatus()) == 2);
    }

    SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(SimPath(), {"--udp", "127.0.0.1:0", "--field"}, &error)) << error;
    for (const char* command :
         {"line latency -1", "line latency x", "line turnaround 5-2", "line turnaround",
          "line byte-gap x", "line byte-gap 0-101", "line field now", "line wobble"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(sim.Command(command).rfind("error ", 0), 0u);
    }
    EXPECT_EQ(sim.Command("line turnaround 5-2"),
              "error turnaround must be MIN-MAX in milliseconds within 0..1000, MIN not above "
              "MAX (e.g. 0.5-8), one value for a fixed one, or off, not \"5-2\"");
    EXPECT_EQ(sim.Command("line"), "ok latency=16 turnaround=1-6 byte-gap=0-0.3");  // unchanged
}

// Switched while it runs: each command answers the settings now in force, and the next
// reply follows them.
TEST_F(SimLine, ControlCommandsSwitchTheLineWhileItRuns) {
    Start({});
    EXPECT_EQ(sim_.Command("line turnaround 60"), "ok latency=0 turnaround=60 byte-gap=0");
    Clock::time_point sent;
    Chunks chunks = Exchange(kStatus, 10, &sent);
    EXPECT_EQ(Joined(chunks), Orbis(kStatusReply));
    EXPECT_TRUE(NoByteEarly(chunks, sent, 60, 0));

    EXPECT_EQ(sim_.Command("line byte-gap 15"), "ok latency=0 turnaround=60 byte-gap=15");
    EXPECT_EQ(sim_.Command("line latency 8"), "ok latency=8 turnaround=60 byte-gap=15");
    chunks = Exchange(kStatus, 10, &sent);
    EXPECT_EQ(Joined(chunks), Orbis(kStatusReply));
    EXPECT_TRUE(NoByteEarly(chunks, sent, 60, 15));

    EXPECT_EQ(sim_.Command("line field"), "ok latency=16 turnaround=1-6 byte-gap=0-0.3");
    chunks = Exchange(kStatus, 10, &sent);  // now timed: the request's line time comes first
    EXPECT_EQ(Joined(chunks), Orbis(kStatusReply));
    EXPECT_TRUE(NoByteEarly(chunks, sent, 10 * CharacterMs(9600) + 1 + CharacterMs(9600),
                            CharacterMs(9600)));

    EXPECT_EQ(sim_.Command("line kind"), "ok latency=0 turnaround=off byte-gap=0");
    chunks = Exchange(kStatus, 10, &sent);
    EXPECT_EQ(Joined(chunks), Orbis(kStatusReply));
    EXPECT_EQ(Bursts(chunks), 1) << "the kind line answers at once, in one piece";

    // Made kind while a reply is still on its way: the next reply comes after it, not into it.
    EXPECT_EQ(sim_.Command("line byte-gap 30"), "ok latency=0 turnaround=off byte-gap=30");
    ASSERT_TRUE(line_.Write(Orbis(kStatus)));
    Bytes both = line_.Read(1);
    EXPECT_EQ(sim_.Command("line kind"), "ok latency=0 turnaround=off byte-gap=0");
    ASSERT_TRUE(line_.Write(Orbis(kIdent)));
    both = Concat(both, line_.Read(19));
    EXPECT_EQ(both, Concat(Orbis(kStatusReply), Orbis(kIdentReply)));
    EXPECT_EQ(sim_.Command("count"), "ok 6");
}

// The seed is in the ready line, before pid=, for a run to be repeated.
TEST(SimLineSettings, ReadyLineNamesTheSeed) {
    // timeout ends it should the line name no pid to end it by.
    const std::string command =
        "exec timeout 30 '" + SimPath() + "' --udp 127.0.0.1:0 --seed 42 </dev/null";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char buffer[512] = {};
    const bool read = std::fgets(buffer, sizeof buffer, out) != nullptr;
    const std::string line = buffer;
    const size_t pid = line.find(" pid=");
    if (pid != std::string::npos) kill(std::stoi(line.substr(pid + 5)), SIGTERM);
    pclose(out);
    ASSERT_TRUE(read);
    EXPECT_EQ(line.rfind("ready pty=- udp=127.0.0.1:", 0), 0u) << line;
    EXPECT_NE(line.find(" seed=42 pid="), std::string::npos) << line;
}

}  // namespace
