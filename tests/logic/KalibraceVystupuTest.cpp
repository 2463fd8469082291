#include <cmath>
#include <cstdio>

#include "SimFixture.h"
#include "config/KalibraceVystupu.h"
#include "link/ConfigMap.h"
#include "live/OkamAOUT.h"

namespace {

class RecordingView : public CalibrationView {
public:
    void Status(const std::string& text) override { status.push_back(text); }
    void AppendLine(const std::string& line) override { memo.push_back(line); }
    std::vector<std::string> status, memo;
};

// What a voltmeter with four decimals shows, typed with a decimal comma.
std::string Voltmeter(double volts) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", volts);
    std::string s = text;
    for (char& c : s)
        if (c == '.') c = ',';
    return s;
}

}  // namespace

TEST(ComputeCalibration, TheCasesThatMatter) {
    struct Case {
        double u1, u2;
        bool ok;
        std::array<uint8_t, 8> block;
        uint16_t closing;
        const char* refusal;
    };
    const Case cases[] = {
        {0, 5, true, {0, 0, 16, 39, 16, 39, 0, 0}, 32768, ""},
        // Offset magnitude exactly 0.5: rounds to 0; U1 above 0 makes E negative.
        {0.0001220703125, 4.0001220703125, true, {0, 128, 212, 48, 16, 39, 0, 0}, 32768, ""},
        // Exactly 1.5: rounds to 2.
        {0.0003662109375, 4.0003662109375, true, {2, 128, 212, 48, 16, 39, 0, 0}, 32766, ""},
        // Negative U1: E positive, closing code above mid-scale.
        {-1, 4, true, {0xCD, 0x0C, 16, 39, 16, 39, 0, 0}, 36045, ""},
        {-10, -5, false, {}, 0, kCannotCalibrateText},
        {1, 1, false, {}, 0, kBadValueText},
        {2, 1, false, {}, 0, kBadValueText},
        {-10, 10, true, {0, 0x20, 0xC4, 0x09, 16, 39, 0, 0}, 40960, ""},
    };
    for (const Case& c : cases) {
        CalibrationConstants k;
        std::string refusal;
        ASSERT_EQ(ComputeCalibration(c.u1, c.u2, k, refusal), c.ok) << c.u1 << " " << c.u2;
        if (!c.ok) {
            EXPECT_EQ(refusal, c.refusal);
            continue;
        }
        EXPECT_EQ(k.block, c.block) << c.u1;
        EXPECT_EQ(k.closingCode, c.closing) << c.u1;
    }
}

TEST_F(SimModule, ButtonsOutOfTurnChangeNothing) {
    StartAndConnect();
    RecordingView view;
    CalibrationProcedure procedure(&data_, &session_, view);
    const int before = Count();
    procedure.Potvrzeni("1,0");
    procedure.Zrusit();
    EXPECT_EQ(procedure.CalibrationStep(), 0);
    EXPECT_EQ(Count(), before);
    EXPECT_TRUE(view.memo.empty());

    procedure.Kalibrace(2);
    ASSERT_EQ(procedure.CalibrationStep(), 1);
    EXPECT_EQ(sim_.Command("code 2"), "ok 32768");
    const std::vector<std::string> banner = {"", std::string(kSeparator) + "Kalibrovaný výstup 2",
                                             "", kEnterValueText};
    EXPECT_EQ(view.memo, banner);
    procedure.Kalibrace(0);  // ignored in step 1; the output stays 2
    EXPECT_EQ(Count(), before + 1);
    procedure.Potvrzeni("0,01");
    EXPECT_EQ(procedure.CalibrationStep(), 2);
    EXPECT_EQ(sim_.Command("code 2"), "ok 49152");
    procedure.Zrusit();
    EXPECT_EQ(procedure.CalibrationStep(), 0);
    EXPECT_EQ(view.memo.back(), kChooseOutputText);
    EXPECT_EQ(view.memo[view.memo.size() - 5], "Kalibrace modulu zrušena!");
}

TEST_F(SimModule, FailuresKeepOrEndTheStep) {
    StartAndConnect();
    RecordingView view;
    CalibrationProcedure procedure(&data_, &session_, view);
    procedure.Kalibrace(2);
    // A failed drive keeps step 1, and the same button repeats it.
    Fault("drop 1");
    procedure.Potvrzeni("0,01");
    EXPECT_EQ(procedure.CalibrationStep(), 1);
    EXPECT_NE(view.status.back(), " ");
    procedure.Potvrzeni("0,01");
    ASSERT_EQ(procedure.CalibrationStep(), 2);

    // A byte that is not stored keeps step 2; the next press rewrites all eight bytes.
    Fault("ignore-write 7938");  // the gain's low byte; 4 V apart it is not the factory 16
    procedure.Potvrzeni("4,01");
    EXPECT_EQ(procedure.CalibrationStep(), 2);
    EXPECT_EQ(view.status.back(), std::string(" ") + kCalWriteMismatchText);
    Fault("none");
    const int before = Count();
    procedure.Potvrzeni("4,01");
    EXPECT_EQ(procedure.CalibrationStep(), 0);
    EXPECT_EQ(Count() - before, 17);
    EXPECT_EQ(view.memo[view.memo.size() - 5], "Výstup zkalibrován.");

    // Bad entries end the procedure.
    const std::pair<const char*, const char*> bad[] = {
        {"", kBadValueText}, {"abc", kBadValueText}, {"-10,0001", kCannotCalibrateText}};
    for (const auto& [text, line] : bad) {
        procedure.Kalibrace(1);
        ASSERT_EQ(procedure.CalibrationStep(), 1);
        const size_t at = view.memo.size();
        procedure.Potvrzeni(text);
        EXPECT_EQ(procedure.CalibrationStep(), 0);
        EXPECT_EQ(view.memo[at], line) << text;
        EXPECT_EQ(view.memo[at + 2], "Kalibrace modulu zrušena!");
    }
}

TEST(CalibrationWithoutLink, OnlyTheMessage) {
    TData data;
    ModuleSession session;
    RecordingView view;
    CalibrationProcedure procedure(&data, &session, view);
    procedure.Kalibrace(0);
    EXPECT_EQ(view.status.back(), kNoLinkText);
    EXPECT_EQ(procedure.CalibrationStep(), 0);
}

// A converter with offset and gain errors, calibrated as a technician would, then driven
// through its ordinary channel.
class CalibrationEndToEnd : public SimModule,
                            public ::testing::WithParamInterface<std::tuple<int, double, double>> {
};

TEST_P(CalibrationEndToEnd, TheOutputMeetsTheVoltmeter) {
    const auto [output, offset, gain] = GetParam();
    const std::string o = std::to_string(output);
    StartAndConnect({"--offset-error", o + ":" + std::to_string(offset), "--gain-error",
                     o + ":" + std::to_string(gain)});
    OkamAOUT::ModeBytes modes = {0, 0, 0, 0};
    modes[output] = 0x20;  // real, +/-10 V
    SetMem(output, *modes[output]);
    std::array<std::string, 4> texts = {"0", "0", "0", "0"};
    texts[output] = "5.000";
    RecordingSink sink;
    OkamAOUT::WriteOutputs(session_, data_, 1, modes, texts, sink);
    ASSERT_EQ(sink.Last(), " Hodnota zapsána");
    EXPECT_GT(std::fabs(Volt(output) - 5.0), 0.010);  // tens of mV off before

    RecordingView view;
    CalibrationProcedure procedure(&data_, &session_, view);
    procedure.Kalibrace(output);
    procedure.Potvrzeni(Voltmeter(Volt(output)));
    procedure.Potvrzeni(Voltmeter(Volt(output)));
    ASSERT_EQ(procedure.CalibrationStep(), 0);
    ASSERT_EQ(view.memo[view.memo.size() - 5], "Výstup zkalibrován.");
    EXPECT_NEAR(Volt(output), 0.0, 0.001);  // the closing code

    OkamAOUT::WriteOutputs(session_, data_, 1, modes, texts, sink);
    EXPECT_NEAR(Volt(output), 5.0, 0.001);
    // The block sits where this output's calibration lives, and nowhere else.
    for (int other = 0; other < 4; ++other) {
        const int gainLow = Mem(CalibrationAddress(other, 2));
        if (other == output)
            EXPECT_NE(gainLow, 16) << other;  // not the factory gain 10000
        else
            EXPECT_EQ(gainLow, 16) << other;
    }
}

// Every output: the read-back cannot catch a block written to another output's address,
// but the output would then miss the voltmeter.
INSTANTIATE_TEST_SUITE_P(OffsetAndGain, CalibrationEndToEnd,
                         ::testing::Values(std::make_tuple(0, 0.015, 1.004),
                                           std::make_tuple(1, 0.012, 1.003),
                                           std::make_tuple(2, -0.018, 0.997),
                                           std::make_tuple(3, -0.02, 0.995)));
