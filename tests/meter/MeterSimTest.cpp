// The instrument link against velta-sim's meter: over TCP on 127.0.0.1 and over its
// pseudo-terminal, the settle after an output change, scanner channels and moved leads, each
// instrument fault, and the manual instrument.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>

#include "meter/Instrument.h"
#include "meter/MeterResult.h"
#include "meter/SerialTransport.h"
#include "meter/SettledReading.h"
#include "meter/TcpTransport.h"
#include "meter/UsbtmcTransport.h"
#include "tests/sim/SimClients.h"

using namespace meter;
using namespace std::chrono_literals;

namespace {

// A simulated module on UDP with its meter; outputs are driven through the calibration
// channel, one converter code each, so the test knows exactly what the meter should see.
class MeterSim : public ::testing::Test {
protected:
    void Start(std::vector<std::string> meterArgs, bool pty = false) {
        std::vector<std::string> args = {"--udp", "127.0.0.1:0", "--meter-tcp", "127.0.0.1:0"};
        if (pty) {
            args.push_back("--meter-pty");
            args.push_back(dir_.File("meter"));
        }
        args.insert(args.end(), meterArgs.begin(), meterArgs.end());
        std::string error;
        ASSERT_TRUE(sim_.Start(SimPath(), args, &error)) << error;
        ASSERT_NE(sim_.MeterPort(), 0);
        ASSERT_TRUE(udp_.Open(sim_.UdpPort()));
    }

    // Drives output i to the converter code nearest volts; gives the moment it changed.
    Clock::time_point Drive(int output, double volts) {
        const long code = std::lround(32768.0 + volts * 16384.0 / 5.0);
        const Bytes frame = {1,
                             1,
                             static_cast<uint8_t>(208 + output),
                             0,
                             static_cast<uint8_t>(code & 0xFF),
                             static_cast<uint8_t>(code >> 8),
                             0,
                             0};
        const Clock::time_point sent = Clock::now();
        EXPECT_TRUE(udp_.Send(Lan(++transaction_, frame)));
        const std::optional<Bytes> reply = udp_.Receive();
        EXPECT_TRUE(reply && IsReply(Bytes(reply->begin() + 2, reply->end()), 1));
        return sent;
    }

    // What the simulated output really gives.
    double Volts(int output) {
        const std::string reply = sim_.Command("volt " + std::to_string(output));
        EXPECT_EQ(reply.rfind("ok ", 0), 0u) << reply;
        return std::stod(reply.substr(3));
    }

    std::unique_ptr<Instrument> Open(const std::string& text, InstrumentOptions options = {}) {
        MeterTarget target;
        std::string error;
        EXPECT_TRUE(ParseMeterTarget(text, target, error)) << error;
        std::unique_ptr<Instrument> instrument;
        EXPECT_EQ(OpenInstrument(target, options, instrument, error), meOk) << error;
        return instrument;
    }

    std::string Tcp() const { return "tcp:127.0.0.1:" + std::to_string(sim_.MeterPort()); }

    TempDir dir_;
    SimProcess sim_;
    UdpClient udp_;
    uint16_t transaction_ = 0;
};

TEST_F(MeterSim, ScpiOverTcpIdentifiesAndConfigures) {
    Start({});
    auto instrument = Open(Tcp());
    ASSERT_TRUE(instrument);
    ASSERT_EQ(instrument->Prepare(), meOk) << instrument->ErrorText();
    EXPECT_EQ(instrument->Identity(), "VELTA-SIM,DMM-1,0,1.03");
    EXPECT_EQ(instrument->TransportName(), Tcp());
    EXPECT_FALSE(instrument->TypedByHand());
}

// The meter sees a change as a first-order settle (slowed down here, time constant 50 ms):
// a reading taken at once still shows the old value, one after the settle time the new one.
TEST_F(MeterSim, AReadingWithoutWaitingIsWrongAndASettledOneIsRight) {
    Start({"--meter-tau", "50"});
    auto instrument = Open(Tcp());
    ASSERT_EQ(instrument->Prepare(), meOk) << instrument->ErrorText();

    Drive(0, 5.0);
    double hasty = 0.0;
    ASSERT_EQ(instrument->ReadVolts(hasty), meOk) << instrument->ErrorText();
    EXPECT_GT(std::fabs(hasty - Volts(0)), 0.010) << hasty;

    const Clock::time_point changed = Drive(0, -2.5);
    SettleOptions options;
    options.settle = 1000ms;  // twenty time constants
    SettledReading reading;
    std::string error;
    ASSERT_EQ(TakeSettledReading(*instrument, options, changed, reading, error), meOk) << error;
    EXPECT_NEAR(reading.volts, Volts(0), 20e-6);
    EXPECT_NEAR(reading.volts, -2.5, 0.001);
    EXPECT_EQ(reading.readings.size(), 3u);
    EXPECT_EQ(reading.series, 1);
}

// The meter's own settle against the tool's defaults, over the pseudo-terminal (serial
// transport, CR LF line end), with a scanner card and noise: each output measured on its own
// channel, within the noise of its true value.
TEST_F(MeterSim, ChannelMapMeasuresEachOutputOverThePseudoTerminal) {
    Start({"--meter-noise", "0.05"}, true);
    ASSERT_FALSE(sim_.MeterPty().empty());
    InstrumentOptions options;
    options.serial.lineEnd = "\r\n";
    std::string error;
    ASSERT_TRUE(ParseChannelMap("101,102,103,104", options.scpi.channels, error));
    auto instrument = Open("serial:" + sim_.MeterPty() + ":9600", options);
    ASSERT_TRUE(instrument);
    ASSERT_EQ(instrument->Prepare(), meOk) << instrument->ErrorText();
    EXPECT_EQ(instrument->TransportName(), "serial:" + sim_.MeterPty() + ":9600");

    const double set[4] = {9.5, -7.25, 0.001, 3.3};
    Clock::time_point changed{};
    for (int i = 0; i < 4; ++i) changed = Drive(i, set[i]);
    for (int i = 3; i >= 0; --i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(instrument->SelectOutput(i), meOk) << instrument->ErrorText();
        SettledReading reading;
        ASSERT_EQ(TakeSettledReading(*instrument, SettleOptions{}, changed, reading, error), meOk)
            << error;
        EXPECT_NEAR(reading.volts, Volts(i), 0.05e-3);
        EXPECT_LT(reading.spreadV, 0.1e-3);
    }
    // A channel the card does not have is an entry in the error queue.
    ScpiInstrument& scpi = static_cast<ScpiInstrument&>(*instrument);
    EXPECT_EQ(scpi.Client().CloseChannel(109), meErrorQueue);
    EXPECT_NE(scpi.Client().ErrorText().find("-222"), std::string::npos)
        << scpi.Client().ErrorText();
}

// Without a channel map the operator moves the leads; here the callback tells the simulated
// meter where they went.
TEST_F(MeterSim, WithoutAMapTheOperatorMovesTheLeads) {
    Start({});
    std::vector<int> asked;
    InstrumentOptions options;
    options.scpi.moveLeads = [&](int output) {
        asked.push_back(output);
        if (output == 3) return static_cast<int>(meStopped);
        return sim_.Command("meter leads " + std::to_string(output)) == "ok" ? 0 : -1;
    };
    auto instrument = Open(Tcp(), options);
    ASSERT_EQ(instrument->Prepare(), meOk) << instrument->ErrorText();
    Drive(1, 1.25);
    const Clock::time_point changed = Drive(2, -4.0);
    for (int i : {2, 1}) {
        ASSERT_EQ(instrument->SelectOutput(i), meOk) << instrument->ErrorText();
        SettledReading reading;
        std::string error;
        ASSERT_EQ(TakeSettledReading(*instrument, SettleOptions{}, changed, reading, error), meOk);
        EXPECT_NEAR(reading.volts, Volts(i), 20e-6);
    }
    EXPECT_EQ(instrument->SelectOutput(3), meStopped);
    EXPECT_NE(instrument->ErrorText().find("AOUT3"), std::string::npos);
    EXPECT_EQ(asked, (std::vector<int>{2, 1, 3}));
}

// Each fault of the meter ends the reading with its own code and a Czech text; once the
// fault is gone the same link works again.
TEST_F(MeterSim, EachInstrumentFaultHasItsOwnCodeAndText) {
    Start({});
    const struct {
        const char* fault;
        bool inPrepare;
        int code;
        const char* says;
    } cases[] = {
        {"silent", true, meTimeout, "neodpovědělo včas"},
        {"error", true, meErrorQueue, "-221,\"Settings conflict\" po příkazu CONF:VOLT:DC 10"},
        {"garbage", false, meNotANumber, "neposlalo číslo"},
        {"overload", false, meOverload, "přetížení"},
    };
    InstrumentOptions options;
    options.scpi.timeout = 300ms;
    auto instrument = Open(Tcp(), options);
    ASSERT_TRUE(instrument);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(sim_.Command(std::string("meter fault ") + c.fault), "ok");
        int code = instrument->Prepare();
        std::string error = instrument->ErrorText();
        if (!c.inPrepare) {
            ASSERT_EQ(code, meOk) << error;
            SettledReading reading;
            code =
                TakeSettledReading(*instrument, SettleOptions{}, Clock::now() - 1s, reading, error);
        }
        EXPECT_EQ(code, c.code);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;

        ASSERT_EQ(sim_.Command("meter fault none"), "ok");
        ASSERT_EQ(instrument->Prepare(), meOk) << instrument->ErrorText();
        double volts = 1.0;
        EXPECT_EQ(instrument->ReadVolts(volts), meOk) << instrument->ErrorText();
        EXPECT_NEAR(volts, Volts(0), 20e-6);
    }
}

TEST_F(MeterSim, AnUnsettledSeriesIsRepeatedThenFails) {
    Start({"--meter-noise", "2"});
    auto instrument = Open(Tcp());
    ASSERT_EQ(instrument->Prepare(), meOk);
    SettleOptions options;
    options.settle = 0ms;
    options.series = 3;
    SettledReading reading;
    std::string error;
    EXPECT_EQ(TakeSettledReading(*instrument, options, Clock::now(), reading, error), meUnsettled);
    EXPECT_EQ(reading.series, 3);
    EXPECT_GE(reading.spreadV, options.spreadLimitV);
    EXPECT_NE(error.find("neustálil"), std::string::npos) << error;
    EXPECT_NE(error.find("0,200 mV"), std::string::npos) << error;

    // A stop while waiting for the settle ends the reading before any is taken.
    options.settle = 10s;
    EXPECT_EQ(
        TakeSettledReading(*instrument, options, Clock::now(), reading, error, [] { return true; }),
        meStopped);
    EXPECT_TRUE(reading.readings.empty());
}

TEST_F(MeterSim, AMeterThatGoesAwayIsADisconnection) {
    Start({});
    auto instrument = Open(Tcp());
    ASSERT_EQ(instrument->Prepare(), meOk);
    sim_.Stop();
    double volts = 0.0;
    const int code = instrument->ReadVolts(volts);
    EXPECT_TRUE(code == meDisconnected || code == meWriteFailed) << code;
    EXPECT_NE(instrument->ErrorText().find("127.0.0.1"), std::string::npos)
        << instrument->ErrorText();
    // Writing again to the closed connection is a failure too, not a signal that ends us.
    for (int k = 0; k < 3; ++k) EXPECT_NE(instrument->ReadVolts(volts), meOk);
}

// On a bus the meter measures the first module until a control command names another.
TEST_F(MeterSim, TheMeterMovesToTheModuleNamedOnTheControlChannel) {
    Start({"--module", "1:9600", "--module", "17:9600"});
    auto instrument = Open(Tcp());
    ASSERT_EQ(instrument->Prepare(), meOk);
    Drive(0, 2.0);                                          // module 1
    const Bytes frame = {17, 1, 208, 0, 0x00, 0x10, 0, 0};  // module 17, code 4096: -8.75 V
    ASSERT_TRUE(udp_.Send(Lan(++transaction_, frame)));
    ASSERT_TRUE(udp_.Receive());
    const Clock::time_point changed = Clock::now();
    SettledReading reading;
    std::string error;
    ASSERT_EQ(TakeSettledReading(*instrument, SettleOptions{}, changed, reading, error), meOk);
    EXPECT_NEAR(reading.volts, 2.0, 0.001);
    EXPECT_EQ(sim_.Command("meter module 17"), "ok");
    EXPECT_EQ(sim_.Command("meter"), "ok module 17 output 0 fault none");
    ASSERT_EQ(TakeSettledReading(*instrument, SettleOptions{}, changed, reading, error), meOk);
    EXPECT_NEAR(reading.volts, -8.75, 20e-6);
    for (const char* line :
         {"meter module 99", "meter module x", "meter leads 4", "meter fault bad", "meter bogus"})
        EXPECT_EQ(sim_.Command(line).rfind("error ", 0), 0u) << line;
}

TEST(MeterSimStartTest, MeterOptionsAreCheckedAtStart) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--meter-tcp", "10.1.2.3:0"}, "not a loopback address"},
        {{"--meter-tcp", "127.0.0.1"}, "HOST:PORT"},
        {{"--meter-tcp", "name:0"}, "not an IPv4 address"},
        {{"--meter-noise", "-1"}, "--meter-noise needs a number"},
        {{"--meter-tau", "x"}, "--meter-tau needs a number"},
        {{"--meter-pty"}, "needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {"--udp", "127.0.0.1:0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SimProcess sim;
        std::string error;
        EXPECT_FALSE(sim.Start(SimPath(), args, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // Without a meter the ready line is as it always was, and meter commands are refused.
    SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(SimPath(), {"--udp", "127.0.0.1:0"}, &error)) << error;
    EXPECT_EQ(sim.MeterPort(), 0);
    EXPECT_EQ(sim.Command("meter").rfind("error the meter is off", 0), 0u);
}

TEST(MeterOpenTest, TransportsThatCannotOpenSayWhy) {
    TempDir dir;
    std::ofstream(dir.File("plain")) << "x";

    // A port where nothing listens: bound, then freed.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&local), &size);
    close(probe);

    const struct {
        std::string target;
        int code;
        const char* says;
    } cases[] = {
        {"tcp:127.0.0.1:" + std::to_string(ntohs(local.sin_port)), meConnectFailed,
         "spojení odmítnuto"},
        {"usbtmc:" + dir.File("usbtmc9"), meOpenFailed, "neexistuje"},
        {"serial:" + dir.File("plain"), meOpenFailed, "není sériový port"},
        {"serial:" + dir.File("nothing") + ":9600", meOpenFailed, "neexistuje"},
        {"serial:/dev/ptmx:12345", meBadTarget, "12345 Bd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        MeterTarget target;
        std::string error;
        ASSERT_TRUE(ParseMeterTarget(c.target, target, error)) << error;
        std::unique_ptr<Instrument> instrument;
        EXPECT_EQ(OpenInstrument(target, {}, instrument, error), c.code);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_FALSE(instrument);
    }
}

TEST_F(MeterSim, TheSerialMeterIsOpenedForOneProgramOnly) {
    Start({}, true);
    SerialTransport first;
    SerialTransport second;
    ASSERT_EQ(first.Open(sim_.MeterPty(), {}), meOk) << first.ErrorText();
    EXPECT_EQ(second.Open(sim_.MeterPty(), {}), meBusy);
    EXPECT_NE(second.ErrorText().find("jiný program"), std::string::npos) << second.ErrorText();
    first.Close();
    EXPECT_EQ(second.Open(sim_.MeterPty(), {}), meOk) << second.ErrorText();
}

TEST(ManualInstrumentTest, TheOperatorTypesOneReadingAPoint) {
    std::vector<int> asked;
    InstrumentOptions options;
    options.askReading = [&](int output, double& volts) {
        asked.push_back(output);
        if (output == 3) return static_cast<int>(meStopped);
        volts = 1.5 + output;
        return 0;
    };
    MeterTarget target;
    std::string error;
    ASSERT_TRUE(ParseMeterTarget("manual", target, error));
    std::unique_ptr<Instrument> instrument;
    ASSERT_EQ(OpenInstrument(target, options, instrument, error), meOk);
    EXPECT_TRUE(instrument->TypedByHand());
    EXPECT_EQ(instrument->TransportName(), "manual");
    ASSERT_EQ(instrument->Prepare(), meOk);

    SettleOptions settle;
    settle.settle = 0ms;
    SettledReading reading;
    ASSERT_EQ(instrument->SelectOutput(2), meOk);
    ASSERT_EQ(TakeSettledReading(*instrument, settle, Clock::now(), reading, error), meOk);
    EXPECT_DOUBLE_EQ(reading.volts, 3.5);
    EXPECT_EQ(reading.readings.size(), 1u);  // a person is asked once, not three times

    ASSERT_EQ(instrument->SelectOutput(3), meOk);
    EXPECT_EQ(TakeSettledReading(*instrument, settle, Clock::now(), reading, error), meStopped);
    EXPECT_NE(error.find("AOUT3"), std::string::npos) << error;
    EXPECT_EQ(asked, (std::vector<int>{2, 3}));
}

}  // namespace
