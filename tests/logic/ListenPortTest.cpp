// Listening on the simulator's tap while a foreign master drives its line with plain frames:
// the exchanges are decoded and paired, and the listener puts nothing on the line.
#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/ListenPort.h"
#include "live/LineDetect.h"
#include "live/ListenMonitor.h"
#include "live/Listener.h"
#include "tests/support/ForeignMaster.h"
#include "tests/support/SimProcess.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The CRC is taken over the bytes before either CRC byte is added, then goes out low byte first.
// An eight-byte frame becomes ten bytes.
Bytes WithCrc(Bytes data) {
    const uint16_t crc = ListenCrc(data.data(), data.size());
    data.push_back(static_cast<uint8_t>(crc & 0xFF));
    data.push_back(static_cast<uint8_t>(crc >> 8));
    return data;
}

// Repeats the frame's first byte, its address, at the head of a fixed four-byte header and puts
// the CRC over the whole. Eight bytes become 4 + 8 + 2 = 14, the Modbus reply length the tests
// wait for. The frame must not be empty, as frame[0] is read unchecked.
Bytes Modbus(const Bytes& frame) {
    Bytes adu = {frame[0], 0x45, 0x00, 0x08};
    adu.insert(adu.end(), frame.begin(), frame.end());
    return WithCrc(adu);
}

struct Case {
    const char* name;
    ListenProtocol protocol;
    // The field's line: the master's converter and the tap each hold bytes back for a 16 ms
    // latency timer, and the module's turnaround varies.
    bool field = false;
};

class ListenOnTap : public ::testing::TestWithParam<Case> {};

TEST_P(ListenOnTap, DecodesAForeignMastersExchanges) {
    const bool modbus = GetParam().protocol == ListenProtocol::Modbus;
    TempDir dir;
    SimProcess sim;
    std::string error;
    ASSERT_TRUE(
        sim.Start(VeltaBinDir() + "/velta-sim",
                  {"--pty", dir.File("com1"), "--tap", dir.File("tap"), "--protocol",
                   modbus ? "modbus" : "orbis", GetParam().field ? "--field" : "--wire-timing"},
                  &error))
        << error;
    // The tap is opened before the master's first request, and nothing is read until all four
    // exchanges are over. What passed on the line meanwhile waits to be read, so opening later
    // would lose the first exchanges.
    ListenPort port;
    ASSERT_EQ(port.Open(sim.TapLink(), 9600, ListenParity::None), 0) << port.ErrorText();
    ListenPort second;
    // While the first port holds the device, a second open is turned away with its own code, and
    // the text names the device.
    EXPECT_EQ(second.Open(sim.TapLink(), 9600, ListenParity::None), kListenBusy);
    EXPECT_NE(second.ErrorText().find(sim.TapLink()), std::string::npos);

    ForeignMaster master;
    ASSERT_TRUE(master.Open(sim.PtyLink()));
    // The same eight bytes serve both protocols; only the wrapping differs, so the expectations
    // below hold for either.
    auto frame = [&](const Bytes& f) { return modbus ? Modbus(f) : WithCrc(f); };
    const size_t replyLength = modbus ? 14 : 10;
    const Bytes status = frame({1, 100, 0, 0, 0, 0, 0, 0});
    const Bytes ident = frame({1, 200, 0, 0, 0, 0, 0, 0});
    const Bytes elsewhere = frame({9, 100, 0, 0, 0, 0, 0, 0});  // nobody at address 9
    EXPECT_EQ(master.Ask(status, replyLength), replyLength);
    EXPECT_EQ(master.Ask(elsewhere, replyLength, 100), 0u);
    // The damaged reply still has its full length, so the master counts it like a good one. Only
    // the listener's CRC check tells them apart. The fault stays set until it is cleared, hence
    // "fault none" before the next one.
    ASSERT_EQ(sim.Command("fault crc"), "ok");
    EXPECT_EQ(master.Ask(ident, replyLength), replyLength);
    ASSERT_EQ(sim.Command("fault none"), "ok");
    ASSERT_EQ(sim.Command("fault refuse 200 1"), "ok");
    EXPECT_EQ(master.Ask(ident, replyLength), replyLength);

    ListenSettings settings;
    settings.protocol = GetParam().protocol;
    settings.waitTime = std::chrono::milliseconds(50);
    Listener listener(settings);
    std::vector<ListenedExchange> heard;
    // The deadline only keeps a failing test from hanging. A good run leaves the loop at the
    // fourth exchange, and the size check after the loop catches a timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (heard.size() < 4 && std::chrono::steady_clock::now() < deadline) {
        ListenChunk chunk;
        // A read that brings no bytes within its time still returns 0, so an empty chunk is not an
        // error here.
        ASSERT_EQ(port.Read(&chunk, 20), 0) << port.ErrorText();
        if (!chunk.bytes.empty())
            listener.Feed(chunk.bytes.data(), chunk.bytes.size(), chunk.arrival, chunk.since);
        // Time has to move on for the listener even when a read brought nothing, since an exchange
        // can also end by silence.
        listener.Advance(std::chrono::steady_clock::now());
        for (ListenedExchange& q : listener.TakeExchanges()) heard.push_back(std::move(q));
    }
    ASSERT_EQ(heard.size(), 4u);
    // In the order the master asked. The results show what the master's byte counts cannot: three
    // full-length replies, of which one is good, one damaged and one a refusal.
    const struct {
        uint8_t address;
        uint8_t command;
        ListenResult result;
    } expected[] = {{1, 100, ListenResult::Answered},
                    {9, 100, ListenResult::NoAnswer},
                    {1, 200, ListenResult::Damaged},
                    {1, 200, ListenResult::Refused}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(heard[i].Address(), expected[i].address);
        EXPECT_EQ(heard[i].Command(), expected[i].command);
        EXPECT_EQ(heard[i].result, expected[i].result);
    }
    // The index is the same for both protocols, so the reply is kept as the bare eight-byte frame,
    // without the Modbus header. In the raw Modbus bytes, index 4 would hold the repeated address.
    EXPECT_EQ(heard[0].reply[4], 16);  // PWR, set at power-up
    EXPECT_GT(*heard[0].replyTime, std::chrono::milliseconds(0));
    // The damaged reply is not noise either: its bytes belong to the exchange they spoiled.
    EXPECT_EQ(listener.NoiseBytes(), 0u);
    // The tap's far side heard nothing from the listener, not even on open.
    EXPECT_EQ(sim.Command("tap"), "ok 0");
    // Four requests went out, but the one for address 9 is not the module's, which leaves three.
    EXPECT_EQ(sim.Command("count"), "ok 3");
}

// The case name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    BothProtocols, ListenOnTap,
    ::testing::Values(Case{"orbis", ListenProtocol::Orbis}, Case{"modbus", ListenProtocol::Modbus},
                      Case{"orbisOnTheFieldsLine", ListenProtocol::Orbis, true},
                      Case{"modbusOnTheFieldsLine", ListenProtocol::Modbus, true}),
    [](const auto& param) { return std::string(param.param.name); });

// Detection on a tap that hears as a UART would: at a wrong speed the bytes come garbled, at a
// wrong parity the characters with a parity or framing error are lost. Only the line's own
// setting gives CRC-valid frames, and the listener sends nothing while it tries.
struct DetectCase {
    const char* name;
    const char* protocol;
    const char* module;  // ADDRESS:BAUD
    // The termios constant for the master's side. Its value need not equal the baud number, so the
    // number to be found is kept separately in expectBaud.
    speed_t speed;
    const char* parity;
    ListenProtocol expectProtocol;
    uint32_t expectBaud;
    ListenParity expectParity;
};

class DetectOnTap : public ::testing::TestWithParam<DetectCase> {};

// A background thread keeps the master polling so that there is traffic to judge while DetectLine
// tries one setting after another on the tap.
TEST_P(DetectOnTap, FindsTheLinesSpeedParityAndProtocol) {
    const DetectCase& c = GetParam();
    const bool modbus = c.expectProtocol == ListenProtocol::Modbus;
    TempDir dir;
    SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(VeltaBinDir() + "/velta-sim",
                          {"--pty", dir.File("com1"), "--tap", dir.File("tap"), "--tap-uart",
                           "--protocol", c.protocol, "--module", c.module, "--parity", c.parity},
                          &error))
        << error;
    ForeignMaster master;
    ASSERT_TRUE(master.Open(sim.PtyLink(), c.speed));
    const Bytes status =
        modbus ? Modbus({1, 100, 0, 0, 0, 0, 0, 0}) : WithCrc({1, 100, 0, 0, 0, 0, 0, 0});
    // Asked once before the thread starts, so that a line that does not work at all is not taken
    // for a failure of the detection. From then until the join only the thread uses the master.
    ASSERT_EQ(master.Ask(status, modbus ? 14 : 10), modbus ? 14u : 10u) << "the line works";
    std::atomic<bool> done{false};
    std::thread polling([&] {
        while (!done) master.Ask(status, modbus ? 14 : 10, 40);
    });
    DetectSettings settings;
    settings.dwell = std::chrono::milliseconds(700);
    DetectedLine found;
    std::vector<uint32_t> tried;
    // The code is kept, not asserted on the spot. A failing ASSERT returns from the test at once,
    // and destroying a thread that was not joined ends the whole program. So the thread is stopped
    // and joined first, and the checks follow.
    const int code = DetectLine(sim.TapLink(), settings, &found, &error, {},
                                [&](const DetectStep& step) { tried.push_back(step.baud); });
    done = true;
    polling.join();
    ASSERT_EQ(code, 0) << error;
    EXPECT_EQ(found.protocol, c.expectProtocol);
    EXPECT_EQ(found.baud, c.expectBaud);
    EXPECT_EQ(found.parity, c.expectParity);
    // A line at 9600 may be found within the first steps, so the lower bound on the steps is only
    // checked for the other speeds.
    if (c.expectBaud != 9600) {
        EXPECT_GE(tried.size(), 4u) << "the usual speed was tried first";
    }
    // Trying the wrong settings put nothing on the line either.
    EXPECT_EQ(sim.Command("tap"), "ok 0");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DetectOnTap,
    ::testing::Values(DetectCase{"orbis_38400", "orbis", "1:38400", B38400, "none",
                                 ListenProtocol::Orbis, 38400, ListenParity::None},
                      DetectCase{"modbus_19200_odd", "modbus", "1:19200", B19200, "odd",
                                 ListenProtocol::Modbus, 19200, ListenParity::Odd},
                      DetectCase{"modbus_9600_none", "modbus", "1:9600", B9600, "none",
                                 ListenProtocol::Modbus, 9600, ListenParity::None}),
    [](const auto& param) { return std::string(param.param.name); });

// No master is opened here, so the tap stays silent. Two speeds and a short dwell keep the
// fruitless search brief.
TEST(DetectLine, AQuietLineGivesNothingAndABadDeviceItsReason) {
    TempDir dir;
    SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(VeltaBinDir() + "/velta-sim",
                          {"--pty", dir.File("com1"), "--tap", dir.File("tap"), "--tap-uart"},
                          &error))
        << error;
    DetectSettings settings;
    settings.speeds = {9600, 19200};
    settings.dwell = std::chrono::milliseconds(100);
    DetectedLine found;
    EXPECT_EQ(DetectLine(sim.TapLink(), settings, &found, &error), kDetectNothing);
    EXPECT_EQ(DetectLine(dir.File("missing"), settings, &found, &error), kListenOpenFailed);
    EXPECT_NE(error.find(dir.File("missing")), std::string::npos);
    // The callback is asked again and again during the search. It answers false twice and true on
    // the third call (3 > 2), and the search then reports that it was stopped, not that it found
    // nothing.
    int asked = 0;
    EXPECT_EQ(DetectLine(sim.TapLink(), settings, &found, &error, [&] { return ++asked > 2; }),
              kDetectStopped);
}

// The monitor's listening source: each exchange decoded into a line on its own thread, the
// statistics kept, every line in the log as it comes, and nothing sent.
TEST(ListenMonitor, HandsOnLinesKeepsStatisticsAndLogs) {
    TempDir dir;
    SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(VeltaBinDir() + "/velta-sim",
                          {"--pty", dir.File("com1"), "--tap", dir.File("tap")}, &error))
        << error;
    ForeignMaster master;
    ASSERT_TRUE(master.Open(sim.PtyLink()));
    ListenMonitorOptions options;
    options.device = sim.TapLink();
    options.settings.waitTime = std::chrono::milliseconds(50);
    options.log = TrafficLogSettings{dir.File("noc.log"), LogFormat::Text, 0};
    // The line callback runs on the monitor's thread, so the vector it fills is guarded by this
    // mutex until the monitor is stopped.
    std::mutex mutex;
    std::condition_variable more;
    std::vector<TrafficLine> lines;
    ListenMonitor monitor;
    ASSERT_EQ(monitor.Start(
                  options,
                  [&](const TrafficLine& line) {
                      std::lock_guard lock(mutex);
                      lines.push_back(line);
                      more.notify_all();
                  },
                  {}, &error),
              0)
        << error;
    EXPECT_EQ(master.Ask(WithCrc({1, 100, 0, 0, 0, 0, 0, 0}), 10), 10u);
    EXPECT_EQ(master.Ask(WithCrc({9, 100, 0, 0, 0, 0, 0, 0}), 10, 100), 0u);
    {
        std::unique_lock lock(mutex);
        // The predicate is checked before waiting as well, so lines that came before this point
        // are not missed. The lock is released at the end of the block, before Stop, so that a
        // callback still running can finish.
        ASSERT_TRUE(
            more.wait_for(lock, std::chrono::seconds(5), [&] { return lines.size() >= 2; }));
    }
    // After the stop the lines, the statistics and the log are read without a lock, as no further
    // line comes.
    monitor.Stop();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].link.find(sim.TapLink() + ", adresa 1"), std::string::npos) << lines[0].link;
    EXPECT_NE(lines[0].meaning.find("čtení stavového registru"), std::string::npos);
    EXPECT_FALSE(lines[0].failed);
    EXPECT_TRUE(lines[1].failed) << "no answer at address 9";
    const auto stats = monitor.Stats();
    ASSERT_EQ(stats.size(), 2u);
    // The statistics are keyed by address, and address 9 has an entry though nobody answered
    // there: its request alone creates it.
    EXPECT_EQ(stats.at(1).answers, 1u);
    EXPECT_EQ(stats.at(9).missing, 1u);

    std::string logged;
    // The log is not written under the bare name noc.log but to a file whose name begins with
    // "noc-", so the directory is searched for that prefix.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        if (entry.path().filename().string().rfind("noc-", 0) == 0) {
            std::ifstream in(entry.path());
            logged.assign(std::istreambuf_iterator<char>(in), {});
        }
    // The file holds exactly the lines handed to the callback, in the same order, each ended by a
    // newline.
    EXPECT_EQ(logged, TrafficText(lines[0]) + "\n" + TrafficText(lines[1]) + "\n");
    EXPECT_EQ(sim.Command("tap"), "ok 0");

    // A device that cannot be listened to starts nothing and says why.
    options.device = dir.File("missing");
    // The same monitor is started again after its stop. The callbacks can be empty because the
    // start fails before there is a line to hand on.
    EXPECT_EQ(monitor.Start(options, {}, {}, &error), kListenOpenFailed);
    EXPECT_FALSE(monitor.Running());
    EXPECT_NE(error.find(dir.File("missing")), std::string::npos);
}

TEST(ListenPort, RefusesWhatIsNoSerialPort) {
    TempDir dir;
    {
        FILE* f = std::fopen(dir.File("plain").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ListenPort port;
    // An ordinary file can be opened but is no terminal, and that has its own code, distinct from
    // a device that is not there.
    EXPECT_EQ(port.Open(dir.File("plain"), 9600, ListenParity::None), kListenNotTerminal);
    EXPECT_EQ(port.Open(dir.File("missing"), 9600, ListenParity::None), kListenOpenFailed);
    EXPECT_NE(port.ErrorText().find(dir.File("missing")), std::string::npos);
    // /dev/null is no terminal either, yet the code names the speed: an unsupported speed is
    // reported ahead of the kind of device.
    EXPECT_EQ(port.Open("/dev/null", 12345, ListenParity::None), kListenBadSpeed);
    EXPECT_FALSE(port.IsOpen());
}

}  // namespace
