// The calibration run against the simulated module and its simulated meter: converter errors
// on all four outputs brought into tolerance, a verify-only run that writes nothing, each
// instrument fault, a block write stopped or failing (the old block is back), the manual
// instrument, and the record and certificate of a real run.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

#include "config/Certificate.h"
#include "config/MeterCalibration.h"
#include "link/ConfigMap.h"
#include "link/RBxxx.h"
#include "meter/MeterResult.h"
#include "tests/logic/SimFixture.h"
#include "tests/support/SchemaCheck.h"

using namespace std::chrono_literals;

namespace {

// Converter errors on every output, each output in another range and format.
const std::vector<std::string> kErrors = {"--offset-error", "0:0.012",  "--gain-error", "0:1.003",
                                          "--offset-error", "1:-0.012", "--gain-error", "1:1.003",
                                          "--offset-error", "2:0.008",  "--gain-error", "2:0.998",
                                          "--offset-error", "3:-0.005", "--gain-error", "3:0.997"};
// Mode bytes: bin ±10 V, integer 0-10 V, real ±5 V, percent 0-5 V.
const int kModes[4] = {0x00, 0x11, 0x22, 0x33};

class MeterCalibration : public SimModule {
protected:
    void StartWithMeter(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = kErrors;
        for (const char* a : {"--meter-tcp", "127.0.0.1:0", "--meter-noise", "0.1"})
            args.push_back(a);
        args.insert(args.end(), more.begin(), more.end());
        Start(args);
        for (int i = 0; i < 4; ++i) SetMem(i, kModes[i]);
        Connect();
        // Twenty time constants of the simulated meter: a 20 V step has settled to a nanovolt.
        options_.settle.settle = 100ms;
    }

    std::unique_ptr<meter::Instrument> OpenMeter(std::chrono::milliseconds timeout = 3000ms) {
        meter::MeterTarget target;
        std::string error;
        EXPECT_TRUE(meter::ParseMeterTarget("tcp:127.0.0.1:" + std::to_string(sim_.MeterPort()),
                                            target, error))
            << error;
        meter::InstrumentOptions options;
        options.scpi.timeout = timeout;
        EXPECT_TRUE(meter::ParseChannelMap("101,102,103,104", options.scpi.channels, error));
        std::unique_ptr<meter::Instrument> instrument;
        EXPECT_EQ(meter::OpenInstrument(target, options, instrument, error), meOk) << error;
        return instrument;
    }

    int Run(meter::Instrument& instrument, std::string& error,
            const CalibrationProgressFn& progress = {}) {
        const CalibratedModule module = CalibratedModuleOf(data_);
        return RunMeterCalibration(session_, instrument, module, options_, record_, error, &stop_,
                                   progress);
    }

    // The calibration blocks of the four outputs as the module holds them.
    std::vector<int> Blocks() {
        std::vector<int> bytes;
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < kCalibrationBytes; ++k)
                bytes.push_back(Mem(CalibrationAddress(i, k)));
        return bytes;
    }

    MeterCalibrationOptions options_;
    CalibrationRecord record_;
    std::atomic<bool> stop_{false};
};

// The errors of 12 mV and 0.3 % are far outside 0.05 % as found; the adjustment brings every
// as-left point within 1 mV, and every output is back at its power-up value.
TEST_F(MeterCalibration, AFullRunBringsAllFourOutputsIntoTolerance) {
    StartWithMeter();
    options_.settle = meter::SettleOptions{};  // the defaults, as a user starts
    auto instrument = OpenMeter();
    ASSERT_TRUE(instrument);
    std::vector<double> powerUp;
    for (int i = 0; i < 4; ++i) powerUp.push_back(Volt(i));
    int points = 0;
    std::string error;
    ASSERT_EQ(Run(*instrument, error,
                  [&](const CalibrationProgress& p) {
                      if (p.point) ++points;
                  }),
              mcOk)
        << error;
    EXPECT_EQ(points, 40);
    EXPECT_TRUE(record_.pass);
    EXPECT_NE(record_.instrumentIdentity.find("VELTA-SIM"), std::string::npos);
    ASSERT_EQ(record_.outputs.size(), 4u);
    for (const CalibrationOutput& out : record_.outputs) {
        SCOPED_TRACE(out.output);
        EXPECT_TRUE(out.adjusted);
        EXPECT_FALSE(out.restored);
        EXPECT_TRUE(out.message.empty()) << out.message;
        ASSERT_EQ(out.asFound.size(), 5u);
        ASSERT_EQ(out.asLeft.size(), 5u);
        EXPECT_FALSE(out.asFound[0].pass && out.asFound[4].pass);
        for (const CalibrationPoint& p : out.asLeft) {
            EXPECT_LT(std::fabs(p.errorMv), 1.0) << p.setV;
            EXPECT_TRUE(p.pass);
        }
        // The span runs from the bottom to the top of the range.
        EXPECT_DOUBLE_EQ(out.asLeft.back().setV - out.asLeft.front().setV, out.spanV);
        EXPECT_NE(out.after.offset, out.before.offset);
        EXPECT_TRUE(out.leftAtPowerUp);
        // The power-up value, now through the new calibration: closer to true than before.
        EXPECT_NEAR(Volt(out.output), out.powerUpMv / 1000.0, 0.0005);
        EXPECT_NE(Volt(out.output), powerUp[static_cast<size_t>(out.output)]);
    }
    EXPECT_EQ(record_.outputs[0].range, "+/-10V");
    EXPECT_EQ(record_.outputs[3].format, "percent");
    EXPECT_EQ(record_.outputs[1].asLeft[4].setV, 10.0);  // top point at the largest value
}

// The same run on the field's line (a converter's latency timer, the module's varying
// turnaround): the module's exchanges only take longer, the outcome is the same.
TEST_F(MeterCalibration, AFullRunOnTheFieldsLine) {
    StartWithMeter({"--field"});
    auto instrument = OpenMeter();
    ASSERT_TRUE(instrument);
    std::string error;
    ASSERT_EQ(Run(*instrument, error), mcOk) << error;
    EXPECT_TRUE(record_.pass);
    for (const CalibrationOutput& out : record_.outputs)
        for (const CalibrationPoint& p : out.asLeft) EXPECT_LT(std::fabs(p.errorMv), 1.0) << p.setV;
}

// Verify-only measures the as-found and as-left tables and writes no byte of the memory.
TEST_F(MeterCalibration, AVerifyOnlyRunWritesNothingToTheModule) {
    StartWithMeter();
    auto instrument = OpenMeter();
    ASSERT_TRUE(instrument);
    std::vector<int> before;
    for (int a = 0; a < 8192; ++a) before.push_back(Mem(a));
    int configWrites = 0;
    const int tap = session_.Subscribe([&](const TrafficRecord& r) {
        if (r.request.command == cmdWriteConfig) ++configWrites;
    });
    options_.verifyOnly = true;
    options_.outputs = {1, 3};
    std::string error;
    EXPECT_EQ(Run(*instrument, error), mcOk) << error;
    session_.Unsubscribe(tap);
    EXPECT_EQ(configWrites, 0);
    std::vector<int> after;
    for (int a = 0; a < 8192; ++a) after.push_back(Mem(a));
    EXPECT_EQ(before, after);
    EXPECT_FALSE(record_.pass);  // the errors are still there
    ASSERT_EQ(record_.outputs.size(), 2u);
    EXPECT_EQ(record_.outputs[1].output, 3);
    EXPECT_FALSE(record_.outputs[0].adjusted);
    EXPECT_EQ(record_.outputs[0].asFound.size(), 5u);
}

// Each fault of the meter ends the run with its text; nothing is written and the output is
// back at its power-up value. Faults of the readings start once the as-found table is done.
TEST_F(MeterCalibration, EachInstrumentFaultEndsTheRunSafely) {
    StartWithMeter();
    const struct {
        const char* fault;
        bool atStart;
        const char* says;
    } cases[] = {
        {"silent", true, "neodpovědělo včas"},
        {"error", true, "Settings conflict"},
        {"garbage", false, "neposlalo číslo"},
        {"overload", false, "přetížení"},
    };
    const std::vector<int> blocks = Blocks();
    const double powerUp = Volt(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        auto instrument = OpenMeter(300ms);
        ASSERT_TRUE(instrument);
        const std::string command = std::string("meter fault ") + c.fault;
        if (c.atStart) {
            ASSERT_EQ(sim_.Command(command), "ok");
        }
        options_.outputs = {0};
        std::string error;
        const int rc = Run(*instrument, error, [&](const CalibrationProgress& p) {
            if (!c.atStart && p.stage == CalibrationStage::Adjustment && p.index < 0) {
                EXPECT_EQ(sim_.Command(command), "ok");
            }
        });
        EXPECT_EQ(rc, mcInstrumentFailed);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_FALSE(record_.pass);
        EXPECT_EQ(Blocks(), blocks);
        // Output 0 is in the bin format: back at its power-up value within one step of it.
        EXPECT_NEAR(Volt(0), powerUp, 20.0 / 65535 * 1.01);
        if (!c.atStart) {
            ASSERT_EQ(record_.outputs.size(), 1u);
            EXPECT_EQ(record_.outputs[0].asFound.size(), 5u);
            EXPECT_NE(record_.outputs[0].message.find(c.says), std::string::npos);
            EXPECT_TRUE(record_.outputs[0].leftAtPowerUp);
        }
        ASSERT_EQ(sim_.Command("meter fault none"), "ok");
    }
}

// A stop during the block write, and a byte that does not take its write: the bytes written
// so far are put back, verified, and the record says so. The module never keeps a mixed block.
TEST_F(MeterCalibration, AnInterruptedBlockWritePutsTheOldBlockBack) {
    StartWithMeter();
    const struct {
        const char* name;
        bool stop;
        int result;
        const char* says;
    } cases[] = {
        {"stop", true, mcStopped, "zastavena"},
        {"ignore-write", false, mcModuleFailed, "Chyba zápisu do konfigurační paměti modulu."},
    };
    const std::vector<int> blocks = Blocks();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto instrument = OpenMeter();
        ASSERT_TRUE(instrument);
        // Output 1's third byte: the stop comes once it is written, or it refuses the write.
        const uint16_t third = CalibrationAddress(1, 2);
        if (!c.stop) Fault("ignore-write " + std::to_string(third));
        stop_ = false;
        std::map<uint16_t, int> written;
        const int tap = session_.Subscribe([&](const TrafficRecord& r) {
            if (r.request.command != cmdWriteConfig) return;
            const auto address = static_cast<uint16_t>(r.request.param * 256 + r.request.d[1]);
            ++written[address];
            if (c.stop && address == third) stop_ = true;
        });
        options_.outputs = {1};
        std::string error;
        EXPECT_EQ(Run(*instrument, error), c.result);
        session_.Unsubscribe(tap);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_NE(error.find("vrácen"), std::string::npos) << error;
        ASSERT_EQ(record_.outputs.size(), 1u);
        EXPECT_TRUE(record_.outputs[0].restored);
        EXPECT_FALSE(record_.outputs[0].adjusted);
        EXPECT_FALSE(record_.pass);
        // The first three bytes went out twice (new, then old); the rest never.
        for (int k = 0; k < kCalibrationBytes; ++k)
            EXPECT_EQ(written[CalibrationAddress(1, k)], k < 3 ? 2 : 0) << k;
        EXPECT_EQ(Blocks(), blocks);
        Fault("none");
    }
}

// The manual instrument: the operator types what the output really gives (here the simulator's
// true voltage); the same run brings the output into tolerance.
TEST_F(MeterCalibration, TheManualInstrumentCalibratesFromTypedReadings) {
    StartWithMeter();
    std::vector<int> asked;
    meter::ManualInstrument instrument([&](int output, double& volts) {
        asked.push_back(output);
        volts = Volt(output);
        return 0;
    });
    options_.outputs = {2};
    std::string error;
    ASSERT_EQ(Run(instrument, error), mcOk) << error;
    EXPECT_TRUE(record_.pass);
    EXPECT_EQ(record_.instrumentTransport, "manual");
    EXPECT_EQ(asked, std::vector<int>(12, 2));  // 5 as found, 2 for the adjustment, 5 as left
    for (const CalibrationPoint& p : record_.outputs[0].asLeft)
        EXPECT_LT(std::fabs(p.errorMv), 1.0);

    // The operator declining a reading stops the run; nothing is written.
    const std::vector<int> blocks = Blocks();
    meter::ManualInstrument declining([&](int, double&) { return static_cast<int>(meStopped); });
    EXPECT_EQ(Run(declining, error), mcStopped);
    EXPECT_EQ(Blocks(), blocks);
}

// The record of a real run meets its schema, and its certificate names the module and results.
TEST_F(MeterCalibration, TheRecordAndCertificateOfARealRun) {
    StartWithMeter();
    auto instrument = OpenMeter();
    ASSERT_TRUE(instrument);
    options_.outputs = {0, 2};
    options_.operatorName = "Jiří Novák";
    options_.note = "Roční servis";
    options_.channels = "101,102,103,104";
    std::string error;
    ASSERT_EQ(Run(*instrument, error), mcOk) << error;

    const nlohmann::json doc = nlohmann::json::parse(CalibrationRecordToJson(record_));
    std::ifstream in(std::string(VELTA_SOURCE_DIR) + "/docs/calibration-record.schema.json");
    const nlohmann::json schema = nlohmann::json::parse(in);
    SchemaCheck check(schema);
    EXPECT_EQ(check.Check(doc), "");
    EXPECT_EQ(doc["pass"], true);
    EXPECT_EQ(doc["outputs"][1]["output"], 2);
    EXPECT_EQ(doc["outputs"][0]["as_left"].size(), 5u);
    CalibrationRecord back;
    ASSERT_TRUE(CalibrationRecordFromJson(doc.dump(), back, error)) << error;

    const std::string path = dir_.File("list.pdf");
    ASSERT_EQ(WriteCertificate(record_, path, error), 0) << error;
    std::string text;
    if (FILE* pipe = popen(("pdftotext '" + path + "' -").c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        pclose(pipe);
    }
    ASSERT_FALSE(text.empty()) << "pdftotext (poppler-utils) is needed";
    for (const std::string& part :
         {record_.number, record_.identification, std::string("Výstup AOUT0"),
          std::string("Výstup AOUT2"), std::string("Jiří Novák"), std::string("VELTA-SIM"),
          std::string("Celkový výsledek: VYHOVUJE"), std::string("COM1 (ORBIS-2)")})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    EXPECT_EQ(text.find('{'), std::string::npos) << "a placeholder left unfilled:\n" << text;
}

// The record and the certificate name the link as the program does everywhere: the port,
// address or controller filled in, the chosen device after it.
TEST(CalibratedModule, NamesTheLinkWithItsPlaceholdersFilled) {
    const struct {
        uint8_t kind;
        uint8_t port;
        uint8_t parity;
        const char* device;
        const char* link;
    } cases[] = {
        {itCom, 3, 0, "", "COM3 (ORBIS-2)"},
        {itModbusCom, 2, 1, "/dev/ttyUSB0",
         "COM2 (Modbus RTU, parita lichá), zařízení /dev/ttyUSB0"},
        {itLan, 1, 0, "", "převodník RB-340 10.0.0.40, UDP port 5000"},
        {itIsaCard, 1, 0, "", "karta RB-310 na 2A0h"},
        {itPciEuart, 1, 0, "", "karta RB-350, EUART2"},
    };
    for (const auto& c : cases) {
        TData data;
        data.InterfaceType = c.kind;
        data.ComPort = c.port;
        data.Parity = c.parity;
        data.IpAddress = "10.0.0.40";
        data.UdpPort = 5000;
        data.BaseAddress = 0x2A0;
        data.EuartIndex = 1;
        data.ModuleIdent = "VELTA-AO v.1.03";
        if (*c.device) data.PortDevices["COM" + std::to_string(c.port)] = c.device;
        const CalibratedModule module = CalibratedModuleOf(data);
        EXPECT_EQ(module.link, c.link);
        EXPECT_EQ(module.ident, "VELTA-AO v.1.03");
    }
}

}  // namespace
