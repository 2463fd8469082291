// The serial kinds through a real RFC 2217 / raw TCP server (Debian's ser2net on 127.0.0.1)
// relaying to the simulator's pseudo-terminal: identification, configuration, a scan whose
// speed changes must reach the far terminal, Modbus RTU at even parity, listening, and a
// server that goes away and comes back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <mutex>

#include "connection/BusScan.h"
#include "drivers/VeltaDriver.h"
#include "link/ListenPort.h"
#include "link/RBxxx.h"
#include "meter/ChannelMap.h"
#include "meter/Instrument.h"
#include "meter/MeterResult.h"
#include "meter/MeterTarget.h"
#include "tests/support/ForeignMaster.h"
#include "tests/support/Ser2NetProcess.h"
#include "tests/support/SimProcess.h"

namespace {

using Mode = Ser2NetProcess::Mode;

class Ser2NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Ser2NetAvailable()) GTEST_SKIP() << "ser2net is not installed";
    }
    void TearDown() override {
        if (handle != 0) DrvDone(kind, handle);
        server.Stop();
        sim.Stop();
        unsetenv("VELTA_COM1");
    }

    // The simulator with args, ser2net in front of its line, and COM1 named by the server's URL.
    void Start(const std::vector<std::string>& args, Mode mode = Mode::Rfc2217) {
        std::vector<std::string> all = {"--pty", dir.File("COM1")};
        all.insert(all.end(), args.begin(), args.end());
        std::string error;
        ASSERT_TRUE(sim.Start(VeltaBinDir() + "/velta-sim", all, &error)) << error;
        ASSERT_TRUE(server.Start(dir.Path(), sim.PtyLink(), mode, 0, &error)) << error;
        setenv("VELTA_COM1", server.Url().c_str(), 1);
    }

    // Opens COM1 in the kind's form and sets its line.
    void Open(uint8_t k, uint32_t rate = 9600, uint32_t waitTime = 300, uint32_t stopBits = 2,
              uint32_t parity = 0) {
        kind = k;
        InitParamBlock params{};
        params[0] = 1;
        ASSERT_EQ(DrvInit(kind, handle, params), 0) << DrvErrorString(kind, deOpenFailed);
        ASSERT_EQ(DrvSetConfig(kind, handle, rate, waitTime, stopBits, parity), 0)
            << DrvErrorString(kind, deLineSetup);
    }

    uint8_t Request(uint8_t address, uint8_t command, uint8_t param, std::array<uint8_t, 5>& d) {
        uint8_t result = 0xCC;
        MessageBuffer reply{};
        ModuleRequest(kind, handle, address, command, param, d[0], d[1], d[2], d[3], d[4], result,
                      reply);
        return result;
    }

    std::string Ident(uint8_t address = 1) {
        std::string ident;
        for (uint8_t part = 0; part < 3; ++part) {
            std::array<uint8_t, 5> d{};
            const uint8_t result = Request(address, cmdReadIdent, part, d);
            if (result != 0) return "error " + std::to_string(result);
            for (size_t i = 1; i < 5; ++i) ident.push_back(static_cast<char>(d[i]));
        }
        return ident;
    }

    TempDir dir;
    SimProcess sim;
    Ser2NetProcess server;
    uint8_t kind = itCom;
    uint32_t handle = 0;
};

TEST_F(Ser2NetTest, IdentifiesReadsAndWritesTheConfigurationOverBothForms) {
    for (Mode mode : {Mode::Rfc2217, Mode::Raw}) {
        SCOPED_TRACE(mode == Mode::Rfc2217 ? "rfc2217" : "socket");
        Start({}, mode);
        Open(itCom);
        EXPECT_EQ(Ident(), "VELTA-AO1.03");
        std::array<uint8_t, 5> d = {0, 64, 64, 0xFF, 0xFF};  // IAC bytes in the data
        ASSERT_EQ(Request(1, cmdWriteConfig, 0, d), 0);
        EXPECT_EQ(sim.Command("mem 64"), "ok 255");
        d = {0, 64, 64, 0, 0};
        ASSERT_EQ(Request(1, cmdReadConfig, 0, d), 0);
        EXPECT_EQ(d[3], 0xFF);
        ASSERT_EQ(DrvDone(kind, handle), 0);
        server.Stop();
        sim.Stop();
    }
}

// The simulator's modules answer only when its terminal runs at their speed: finding both
// shows each speed change went through the server to the far terminal.
TEST_F(Ser2NetTest, AScanFindsModulesAtBothSpeeds) {
    Start({"--wire-timing", "--module", "3:9600", "--module", "6:19200"});
    ModuleSession session;
    ScanOptions options;
    options.speedCodes = {4, 5};  // 9600, 19200
    options.firstAddress = 1;
    options.lastAddress = 8;
    options.open.kind = itCom;
    options.open.params[0] = 1;
    std::mutex mutex;
    std::vector<std::pair<int, uint32_t>> clean;
    const std::atomic<bool> stop{false};
    const ScanOutcome outcome =
        RunBusScan(session, options,
                   ScanCallbacks{[&](const FoundModule& m) {
                                     std::lock_guard lock(mutex);
                                     if (m.clean) clean.emplace_back(m.address, m.baud);
                                 },
                                 [](const ScanProgress&) {}},
                   stop);
    EXPECT_EQ(outcome.result, 0) << outcome.text;
    const std::vector<std::pair<int, uint32_t>> expected = {{3, 9600}, {6, 19200}};
    EXPECT_EQ(clean, expected);
}

// RFC 2217 carries the parity too: a module that answers only at even parity answers.
TEST_F(Ser2NetTest, ModbusRtuAtEvenParity) {
    Start({"--protocol", "modbus", "--module", "5:9600:even"});
    Open(itModbusCom, 9600, 300, 1, 1);
    EXPECT_EQ(Ident(5), "VELTA-AO1.03");
    // At no parity the far terminal runs two stop bits, which the module takes as no parity.
    ASSERT_EQ(DrvSetConfig(kind, handle, 9600, 100, 2, 0), 0);
    std::array<uint8_t, 5> d{};
    EXPECT_EQ(Request(5, cmdReadIdent, 0, d), deTimeout);
}

// A server that goes away is a converter unplugged: the request fails with its text, and once
// the server is back on its port the next request goes through.
TEST_F(Ser2NetTest, ADroppedServerIsRecovered) {
    Start({});
    Open(itCom);
    ASSERT_EQ(Ident(), "VELTA-AO1.03");
    const uint16_t port = server.Port();
    server.Stop();
    std::array<uint8_t, 5> d{};
    EXPECT_EQ(Request(1, cmdReadStatus, 0, d), deDisconnected);
    EXPECT_EQ(DrvErrorString(kind, deDisconnected),
              "Převodník " + server.Url() + " byl odpojen: připojte jej, další dotaz jej otevře.");
    EXPECT_EQ(Request(1, cmdReadStatus, 0, d), deDisconnected) << "still away";
    std::string error;
    ASSERT_TRUE(server.Start(dir.Path(), sim.PtyLink(), Mode::Rfc2217, port, &error)) << error;
    EXPECT_EQ(Ident(), "VELTA-AO1.03");
}

// A listener on the server's port hears another master's exchanges and sends nothing.
TEST_F(Ser2NetTest, ListensThroughTheServer) {
    std::string error;
    ASSERT_TRUE(sim.Start(VeltaBinDir() + "/velta-sim",
                          {"--pty", dir.File("COM1"), "--tap", dir.File("tap"), "--wire-timing"},
                          &error))
        << error;
    ASSERT_TRUE(server.Start(dir.Path(), sim.TapLink(), Mode::Rfc2217, 0, &error)) << error;
    ListenPort port;
    ASSERT_EQ(port.Open(server.Url(), 9600, ListenParity::None), 0) << port.ErrorText();
    ForeignMaster master;
    ASSERT_TRUE(master.Open(sim.PtyLink()));
    const std::vector<uint8_t> request = {1, 100, 0, 0, 0, 0, 0, 0, 0x00, 0x00};
    std::vector<uint8_t> heard;
    ASSERT_TRUE(master.Send({1, 100, 0, 0, 0, 0, 0, 0}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (heard.size() < 20 && std::chrono::steady_clock::now() < deadline) {
        ListenChunk chunk;
        ASSERT_EQ(port.Read(&chunk, 100), 0) << port.ErrorText();
        heard.insert(heard.end(), chunk.bytes.begin(), chunk.bytes.end());
    }
    ASSERT_GE(heard.size(), 20u) << "the request and the module's reply";
    EXPECT_EQ(std::vector<uint8_t>(heard.begin(), heard.begin() + 8),
              std::vector<uint8_t>(request.begin(), request.begin() + 8));
    EXPECT_EQ(sim.Command("tap"), "ok 0") << "the listener sent nothing";
}

// The bench meter's RS-232 line behind the same kind of server: serial:rfc2217://HOST:PORT.
TEST_F(Ser2NetTest, TheMetersSerialLineThroughTheServer) {
    std::string error;
    ASSERT_TRUE(sim.Start(VeltaBinDir() + "/velta-sim",
                          {"--pty", dir.File("COM1"), "--meter-pty", dir.File("meter")}, &error))
        << error;
    ASSERT_TRUE(server.Start(dir.Path(), sim.MeterPty(), Mode::Rfc2217, 0, &error)) << error;
    meter::MeterTarget target;
    ASSERT_TRUE(meter::ParseMeterTarget("serial:" + server.Url() + ":9600", target, error))
        << error;
    EXPECT_EQ(target.device, server.Url());
    meter::InstrumentOptions options;
    options.serial.lineEnd = "\r\n";
    ASSERT_TRUE(meter::ParseChannelMap("101,102,103,104", options.scpi.channels, error));
    std::unique_ptr<meter::Instrument> instrument;
    ASSERT_EQ(meter::OpenInstrument(target, options, instrument, error), meOk) << error;
    ASSERT_EQ(instrument->Prepare(), meOk) << instrument->ErrorText();
    ASSERT_EQ(instrument->SelectOutput(0), meOk) << instrument->ErrorText();
    double volts = 99;
    EXPECT_EQ(instrument->ReadVolts(volts), meOk) << instrument->ErrorText();
    EXPECT_LT(volts, 20.0);
}

}  // namespace
