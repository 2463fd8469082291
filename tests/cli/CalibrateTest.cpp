// velta calibrate end to end: the built tool against velta-sim's module and its SCPI meter.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/cli/VeltaProcess.h"
#include "tests/support/SimOnCom1.h"

using Json = nlohmann::json;

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with its own simulator and
// uncalibrated outputs.
class VeltaCalibrate : public ::testing::Test {
protected:
    // Outputs 0 and 1 off by 12 mV and 0.3 %: well outside the 0.05 % tolerance (10 mV on
    // the +/-10 V span) until calibrated.
    void SetUp() override {
        // Port 0 lets the system pick a free port for the meter, so runs side by side do not
        // collide.
        ASSERT_TRUE(sim_.Start({"--offset-error", "0:0.012", "--gain-error", "0:1.003",
                                "--offset-error", "1:0.012", "--gain-error", "1:1.003",
                                "--meter-tcp", "127.0.0.1:0", "--meter-noise", "0.1"}))
            << sim_.Error();
    }
    // The port is known once the simulator runs, so this works after SetUp.
    std::string Meter() { return "tcp:127.0.0.1:" + std::to_string(sim_.Process().MeterPort()); }
    // Reads the first 8 bytes of an output's calibration. The blocks start at 7680 and lie 128
    // bytes apart, so output 1 is read from 7808 to 7815.
    std::vector<int> CalibrationBlock(int output) {
        std::vector<int> bytes;
        for (int k = 0; k < 8; ++k) {
            const std::string reply =
                sim_.Command("mem " + std::to_string(7680 + 128 * output + k));
            // Drops the leading "ok " of the reply: "ok 16" becomes 16.
            bytes.push_back(std::stoi(reply.substr(3)));
        }
        return bytes;
    }

    SimOnCom1 sim_;
};

}  // namespace

TEST_F(VeltaCalibrate, BringsTheOutputsIntoToleranceAndWritesRecordAndCertificate) {
    const std::string record = sim_.Dir().File("list.json");
    const std::string certificate = sim_.Dir().File("list.pdf");
    const VeltaResult r = RunVelta({"--json", "calibrate", "--meter", Meter(), "--channels",
                                    "101,102,103,104", "--outputs", "0,1", "--operator", "Zkouška",
                                    "--record", record, "--certificate", certificate});
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    const Json doc = Json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_TRUE(doc["pass"].get<bool>());
    ASSERT_EQ(doc["outputs"].size(), 2u);
    for (const Json& output : doc["outputs"]) {
        // At full scale of a +/-10 V span the gain error alone is 30 mV. With the 12 mV offset
        // that makes about -18 mV at one end and 42 mV at the other, so the two points cannot both
        // pass before calibration.
        EXPECT_FALSE(output["as_found"][0]["pass"].get<bool>() &&
                     output["as_found"][4]["pass"].get<bool>())
            << "the converter errors were not seen before calibrating";
        // After calibration each point must lie within 1 mV, ten times closer than the tolerance
        // asks.
        for (const Json& point : output["as_left"])
            EXPECT_LT(std::abs(point["error_mV"].get<double>()), 1.0) << point.dump();
    }
    std::ifstream saved(record);
    EXPECT_TRUE(saved.good());
    EXPECT_EQ(Json::parse(saved, nullptr, false)["pass"], true);
    std::ifstream pdf(certificate, std::ios::binary);
    // A PDF file begins with "%PDF". The zero-filled buffer makes a missing or shorter file fail
    // the comparison.
    std::string head(4, '\0');
    pdf.read(head.data(), 4);
    EXPECT_EQ(head, "%PDF");
}

TEST_F(VeltaCalibrate, VerifyOnlyWritesNothingAndEndsWithThreeOutOfTolerance) {
    const std::vector<int> before = CalibrationBlock(0);
    const VeltaResult r = RunVelta({"calibrate", "--meter", Meter(), "--channels",
                                    "101,102,103,104", "--outputs", "0", "--verify-only"});
    // Code 3 means the check ran and the output is out of tolerance; a meter that fails gives 1
    // and wrong usage 2.
    EXPECT_EQ(r.code, 3) << r.err << r.out;
    EXPECT_NE(r.out.find("nevyhovuje"), std::string::npos) << r.out;
    // Nothing was calibrated, and no line says otherwise.
    EXPECT_NE(r.out.find("AOUT0  2. ověření"), std::string::npos) << r.out;
    // The stem matches the Czech word in its inflected forms, such as kalibrace and kalibraci.
    EXPECT_EQ(r.out.find("kalibrac"), std::string::npos) << r.out;
    EXPECT_EQ(CalibrationBlock(0), before);
}

TEST_F(VeltaCalibrate, UsageIsRefusedBeforeTheModuleIsTouched) {
    struct Case {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {{"calibrate", "--meter", "gpib:7"}, ""},
        {{"calibrate", "--meter", "manual"}, "terminál"},
        {{"calibrate", "--meter", "tcp:127.0.0.1:1", "--outputs", "0,1"}, "jeden výstup"},
        {{"calibrate", "--meter", "tcp:127.0.0.1:1", "--outputs", "0,0"}, "--outputs"},
        {{"calibrate", "--meter", "tcp:127.0.0.1:1", "--outputs", "1", "--points", "1"},
         "--points"},
    };
    // An unchanged count at the end shows that none of the refused calls reached the module. Code
    // 2 instead of 1 also shows that the call was refused as usage and not as a meter that failed.
    const int before = sim_.Count();
    for (const Case& c : cases) {
        const VeltaResult r = RunVelta(c.args);
        EXPECT_EQ(r.code, 2) << c.args[2] << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
    EXPECT_EQ(sim_.Count(), before);
}

TEST_F(VeltaCalibrate, AMeterThatDoesNotAnswerIsAFailure) {
    // The meter still runs but gives no reply, so velta has to give up by itself; this is a
    // failure and not a result out of tolerance.
    sim_.Command("meter fault silent");
    const VeltaResult r = RunVelta({"calibrate", "--meter", Meter(), "--channels",
                                    "101,102,103,104", "--outputs", "0", "--verify-only"});
    EXPECT_EQ(r.code, 1) << r.err << r.out;
    EXPECT_FALSE(r.err.empty());
}
