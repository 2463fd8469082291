/*
 * Checks how a typed output value becomes bytes and then a voltage on an analogue output module,
 * and which texts report the result. The first two tests call the pure conversions. The SimModule
 * tests connect to a simulated module, set mode bytes in its memory, read them with
 * ReadOutputModes and hand those modes with four texts to WriteOutputs. Modes have to be read
 * before a write, because they decide how each text is encoded. Voltages, request counts and sink
 * texts then show what was really sent.
 */
#include "SimFixture.h"
#include "live/OkamAOUT.h"

using Bytes = std::array<uint8_t, 4>;

// The first two bytes hold the magnitude, low byte first, and the third is 128 for a negative
// value: -2.5 in mode 32 is 2500 = 9 * 256 + 196, hence 196, 9, 128. Accepted values in modes 32
// to 35 also carry 131 in the fourth byte.
TEST(EncodeOutputValue, EveryModeAndEveryRefusal) {
    struct Case {
        uint8_t mode;
        const char* text;
        std::optional<Bytes> bytes;
    };
    const std::optional<Bytes> no;
    // Rounding comes before the range check, and halves go to the even neighbour: 12.5 gives 12
    // and 13.5 gives 14. In mode 33, 10.0006 becomes 10001 and is refused, while 10,0004 becomes
    // 10000 and passes. -0.4 rounds to a zero without the sign byte.
    const Case cases[] = {
        {32, "-2,5", Bytes{196, 9, 128, 131}},
        {32, "-2.5", Bytes{196, 9, 128, 131}},
        {16, "10000", Bytes{16, 39, 0, 0}},
        {16, "10001", no},
        {0, "65535", Bytes{255, 255, 0, 0}},
        {0, "-1", no},
        {0, "65536", no},
        {0, "0.4", Bytes{0, 0, 0, 0}},
        {0, "4294967296", no},
        {0, "1e30", no},
        {17, "-1", no},
        {17, "-0.4", Bytes{0, 0, 0, 0}},
        {50, "-10000", Bytes{16, 39, 128, 0}},
        {50, "10000", Bytes{16, 39, 0, 0}},
        {51, "-1", no},
        {18, "-5000", Bytes{136, 19, 128, 0}},
        {18, "5001", no},
        {19, "5000", Bytes{136, 19, 0, 0}},
        {33, "10.0006", no},
        {33, "10,0004", Bytes{16, 39, 0, 131}},
        {34, "-5.001", no},
        {35, "0,0005", Bytes{0, 0, 0, 131}},
        {35, "0,0015", Bytes{2, 0, 0, 131}},
        {48, "-10000", Bytes{16, 39, 128, 0}},
        {49, "12.5", Bytes{12, 0, 0, 0}},
        {49, "13.5", Bytes{14, 0, 0, 0}},
        {1, "", no},
        {2, "abc", no},
        {3, "1.000,5", no},
        {5, "0", no},
        {0x40, "0", no},
        {0xFF, "0", no},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeOutputValue(c.text, c.mode), c.bytes)
            << "mode " << int(c.mode) << " text " << c.text;
}

TEST(OutputModeLabel, SixteenModesAndTheRest) {
    EXPECT_EQ(OutputModeLabel(0), "0-65535 (+/-10V)");
    EXPECT_EQ(OutputModeLabel(19), "0-5000mV (0-5V)");
    EXPECT_EQ(OutputModeLabel(34), "+/-5.000V (+/-5V)");
    EXPECT_EQ(OutputModeLabel(50), "+/-10000 (+/-5V)");
    EXPECT_EQ(OutputModeLabel(51), "0-10000 (0-5V)");
    // 0x33 | 0x40 is a valid mode with one extra bit set; it must not be masked down to 0x33 and
    // given that mode's label.
    for (uint8_t mode : std::initializer_list<uint8_t>{4, 5, 12, 20, 64, 128, 0x33 | 0x40, 255})
        EXPECT_EQ(OutputModeLabel(mode), "???");
}

TEST_F(SimModule, EveryModeReachesTheOutputAsTheVoltageItMeans) {
    StartAndConnect();
    struct Case {
        uint8_t mode;
        const char* text;
        double volts;
    };
    const Case cases[] = {
        {0, "49152", -10 + 20.0 * 49152 / 65535},
        {1, "32768", 10.0 * 32768 / 65535},
        {2, "0", -5},
        {3, "65535", 5},
        {16, "-2500", -2.5},
        {17, "7500", 7.5},
        {18, "-5000", -5},
        {19, "1234", 1.234},
        {32, "-2,5", -2.5},
        {33, "9.999", 9.999},
        {34, "4,321", 4.321},
        {35, "0.5", 0.5},
        {48, "5000", 5},
        {49, "2500", 2.5},
        {50, "-10000", -5},
        {51, "10000", 5},
    };
    // About 0.0003 V, so an encoding that is off by a single millivolt already fails the
    // comparison below.
    const double step = 5.0 / 16384;
    for (const Case& c : cases) {
        SetMem(0, c.mode);
        const auto modes = OkamAOUT::ReadOutputModes(session_, data_, 1);
        EXPECT_EQ(modes.mode[0], c.mode);
        EXPECT_EQ(modes.label[0], OutputModeLabel(c.mode));
        RecordingSink sink;
        // The other three outputs get "0", which must be valid in their modes too, since one
        // refused value stops the whole write.
        OkamAOUT::WriteOutputs(session_, data_, 1, modes.mode, {c.text, "0", "0", "0"}, sink);
        EXPECT_EQ(sink.Last(), " Hodnota zapsána") << int(c.mode);
        EXPECT_NEAR(Volt(0), c.volts, step) << "mode " << int(c.mode) << " " << c.text;
    }
}

TEST_F(SimModule, ALinkFailureOnOutputTwoStopsThere) {
    StartAndConnect();
    for (int i = 0; i < 4; ++i) SetMem(i, 16);
    const auto modes = OkamAOUT::ReadOutputModes(session_, data_, 1);
    const double before2 = Volt(2), before3 = Volt(3);
    // Set after the modes are read, so the count starts with the writes and the third request is
    // the one for output 2.
    Fault("drop 3");
    RecordingSink sink;
    int refused = 0, failed = 0;
    OkamAOUT::WriteOutputs(session_, data_, 1, modes.mode, {"1000", "2000", "3000", "4000"}, sink,
                           &refused, &failed);
    // -1 means that no value was refused; failed is the zero-based index of the output whose write
    // got no answer.
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(sink.texts.front(), " Probíhá komunikace");
    EXPECT_NE(sink.Last(), " Hodnota zapsána");
    EXPECT_NEAR(Volt(0), 1.0, 0.001);
    EXPECT_NEAR(Volt(1), 2.0, 0.001);
    // Compared exactly, not within a tolerance: neither output may have moved at all.
    EXPECT_EQ(Volt(2), before2);
    EXPECT_EQ(Volt(3), before3);
}

TEST_F(SimModule, AnUnknownModeRefusesEveryWrite) {
    StartAndConnect();
    SetMem(2, 0x05);
    const auto modes = OkamAOUT::ReadOutputModes(session_, data_, 1);
    EXPECT_EQ(modes.label[2], "???");
    EXPECT_EQ(modes.mode[2], 0x05);
    // The four texts are encoded before the first request goes out, so the bad mode of output 2
    // also holds back outputs 0, 1 and 3, and the request count stays the same.
    const int before = Count();
    RecordingSink sink;
    OkamAOUT::WriteOutputs(session_, data_, 1, modes.mode, {"0", "0", "0", "0"}, sink);
    EXPECT_EQ(sink.Last(), " Chyba zadané hodnoty.");
    EXPECT_EQ(Count(), before);
}

// A mode read lost as the window opens: the output's mode is unknown, and a value for it is
// refused rather than encoded as for mode 0 (2.5 for a real output would become 0.002 V).
TEST_F(SimModule, ALostModeReadRefusesThatOutput) {
    StartAndConnect();
    SetMem(1, 32);  // real, +/-10 V
    // The second request from here on is the mode read of output 1.
    Fault("drop 2");
    const auto modes = OkamAOUT::ReadOutputModes(session_, data_, 1);
    EXPECT_EQ(modes.label[1], "???");
    EXPECT_FALSE(modes.mode[1]);
    ASSERT_EQ(modes.failure.back(), '.');  // the library's sentence, without its full stop
    EXPECT_EQ(OkamAOUT::UnknownModesText(modes),
              " Režim výstupu AOUT1 nelze přečíst (" +
                  modes.failure.substr(0, modes.failure.size() - 1) +
                  "); jeho hodnotu nelze zapsat.");
    EXPECT_EQ(modes.mode[2], 0);  // the reads after the lost one go on
    const double before = Volt(1);
    const int sent = Count();
    RecordingSink sink;
    OkamAOUT::WriteOutputs(session_, data_, 1, modes.mode, {"0", "2.5", "0", "0"}, sink);
    EXPECT_EQ(sink.texts, (std::vector<std::string>{" Chyba zadané hodnoty."}));
    EXPECT_EQ(Count(), sent);
    EXPECT_EQ(Volt(1), before);
}

TEST(ImmediateValuesWithoutLink, LabelsAndMessage) {
    TData data;
    ModuleSession session;
    const auto modes = OkamAOUT::ReadOutputModes(session, data, 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(modes.label[i], "???");
        EXPECT_FALSE(modes.mode[i]);
    }
    RecordingSink sink;
    // With no link the modes are unknown as well, yet the missing link is what gets reported, not
    // a refused value.
    OkamAOUT::WriteOutputs(session, data, 1, modes.mode, {"0", "0", "0", "0"}, sink);
    EXPECT_EQ(sink.Last(), kNoLinkText);
}

// The texts beside the specified status texts name the outputs: whose modes are unknown, which
// value was refused and why, where a write stopped and what took its value.
TEST(ImmediateValuesTexts, NameTheOutputs) {
    OkamAOUT::OutputModes modes;
    // Output 2 has a mode byte that was read but is not valid, so it is absent from the unreadable
    // outputs named below and gets its own refusal text with the number 5.
    modes.mode = {uint8_t{16}, std::nullopt, uint8_t{0x05}, std::nullopt};
    modes.label = {"+/-10000mV (+/-10V)", "???", "???", "???"};
    modes.failure = "Modul neodpovídá";
    EXPECT_EQ(OkamAOUT::UnknownModesText(modes),
              " Režim výstupů AOUT1, AOUT3 nelze přečíst (Modul neodpovídá); jejich hodnotu "
              "nelze zapsat.");
    // At most one of the two indexes is set, and -1 means none. A failure at index n leaves the
    // new value on the outputs before n; the one at n and those after it are listed as not having
    // it.
    const struct {
        int refused, failed;
        const char* text;
    } cases[] = {
        {0, -1,
         "AOUT0: hodnota neodpovídá režimu +/-10000mV (+/-10V) nebo není číslo; nic "
         "nebylo odesláno."},
        {1, -1, "AOUT1: režim výstupu není známý, hodnotu nelze převést; nic nebylo odesláno."},
        {2, -1, "AOUT2: režim výstupu 5 není platný, hodnotu nelze převést; nic nebylo odesláno."},
        {-1, 0, "Zápis AOUT0 selhal; žádný výstup nebyl změněn."},
        {-1, 1, "Zápis AOUT1 selhal; novou hodnotu má AOUT0, AOUT1, AOUT2 a AOUT3 ne."},
        {-1, 2, "Zápis AOUT2 selhal; novou hodnotu mají AOUT0 a AOUT1, AOUT2 a AOUT3 ne."},
        {-1, 3, "Zápis AOUT3 selhal; novou hodnotu mají AOUT0, AOUT1 a AOUT2, AOUT3 ne."},
        {-1, -1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OkamAOUT::WriteNoteText(c.refused, c.failed, modes), c.text)
            << c.refused << " " << c.failed;
    // The labels and the failure text are still those from above, so the empty result depends on
    // the modes alone.
    modes.mode = {uint8_t{16}, uint8_t{16}, uint8_t{16}, uint8_t{16}};
    EXPECT_EQ(OkamAOUT::UnknownModesText(modes), "");
}
