/*
 * Checks the output settings at three levels: the byte encodings, the window's entries, and whole
 * writes and reads against a simulated module. The first two need no link. The SimModule tests
 * connect first, then set or inspect memory bytes directly and compare them with what NastavAOUT
 * wrote or decoded. Progress and result texts collect in a RecordingSink, so their number and
 * order tell how far a transfer got. Faults are set after connecting, so that they hit the
 * dialog's own exchanges.
 */
#include "SimFixture.h"
#include "config/NastavAOUT.h"
#include "link/ConfigMemory.h"

TEST(OutputEncodings, ModeAndInitialValueBytes) {
    // The range takes bits 0-1 and the format bits 4-5, so 3 and 3 give 0x33.
    EXPECT_EQ(EncodeOutputMode(rgUnipolar5V, dfPercent), 0x33);
    EXPECT_EQ(EncodeOutputMode(7, 7), 0x33);  // bits 2-3 and 6-7 are written as 0
    // Both start at 9, which two bits cannot hold, so a decode that left either one alone would
    // show.
    uint8_t range = 9, format = 9;
    DecodeOutputMode(0xFF, range, format);
    EXPECT_EQ(range, rgUnipolar5V);
    EXPECT_EQ(format, dfPercent);
    // The magnitude goes low byte first, then the sign: 10000 = 39 * 256 + 16, and 128 marks it
    // negative.
    EXPECT_EQ(EncodeInitialValue(-10000), (std::array<uint8_t, 4>{16, 39, 128, 0}));
    EXPECT_EQ(EncodeInitialValue(0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(DecodeInitialValue(255, 255, 0x7F), 65535);  // only bit 7 is the sign
    EXPECT_EQ(DecodeInitialValue(16, 39, 0x80), -10000);
}

TEST(OutputEntries, InitialValuesAreCheckedInOrder) {
    struct Case {
        std::array<std::string, 4> texts;
        bool ok;
        std::array<int32_t, 4> stored;
    };
    // Each value is stored as soon as it passes and the first bad one ends the check: with 10001
    // in second place the 1 is kept and the rest stay 0. The limits 10000 and -10000 themselves
    // pass.
    const Case cases[] = {
        {{"-0", "10000", "-10000", "5"}, true, {0, 10000, -10000, 5}},
        {{"1", "10001", "3", "4"}, false, {1, 0, 0, 0}},
        {{"1.5", "2", "3", "4"}, false, {0, 0, 0, 0}},
        {{"1", "2", "", "4"}, false, {1, 2, 0, 0}},
        {{"1", "2", "3", "abc"}, false, {1, 2, 3, 0}},
    };
    for (const Case& c : cases) {
        ModuleConfig record;
        record.Range = {1, 1, 1, 1};
        RecordingSink sink;
        EXPECT_EQ(NastavAOUT::TakeEntries(c.texts, {3, 2, 1, 0}, {0, 1, 2, 3}, record, sink), c.ok);
        EXPECT_EQ(record.InitialValue, c.stored) << c.texts[1];
        // The lists are read only when every value passed.
        EXPECT_EQ(record.Range, c.ok ? (std::array<uint8_t, 4>{3, 2, 1, 0})
                                     : (std::array<uint8_t, 4>{1, 1, 1, 1}));
        EXPECT_EQ(sink.Last(), c.ok ? " " : NastavAOUT::kInitialValueText);
    }
}

TEST_F(SimModule, OutputSettingsWriteAndReadBack) {
    StartAndConnect();
    ModuleConfig written;
    written.Address = 77;  // not this dialog's: never sent
    written.InitialValue = {-10000, 10000, 1234, 0};
    written.Range = {rgBipolar10V, rgUnipolar10V, rgBipolar5V, rgUnipolar5V};
    written.Format = {dfPercent, dfReal, dfInteger, dfBin};
    RecordingSink sink;
    NastavAOUT::WriteOutputConfiguration(session_, data_, written, sink);
    ASSERT_EQ(sink.Last(), " Konfigurace zapsána.");
    // Five bytes for each of four outputs make 20 steps of 5 %; one text before the first step and
    // the closing one bring the count to 22.
    ASSERT_EQ(sink.texts.size(), 22u);
    EXPECT_EQ(sink.texts[1], " Probíhá zápis konfigurace do modulu (5 %)");
    EXPECT_EQ(sink.texts[20], " Probíhá zápis konfigurace do modulu (100 %)");

    // Address and value pairs. Output n keeps its initial value from 64 + 4 * n and its mode byte
    // at n: 1234 = 4 * 256 + 210 puts 210 at 72 and 4 at 73. The last pair shows the module
    // address still at 1.
    const int expected[][2] = {{64, 16}, {65, 39},  {66, 128}, {67, 0},   {0, 0x30},
                               {68, 16}, {69, 39},  {70, 0},   {1, 0x21}, {72, 210},
                               {73, 4},  {2, 0x12}, {76, 0},   {3, 0x03}, {63, 1}};
    for (const auto& [address, value] : expected) EXPECT_EQ(Mem(address), value) << address;

    ModuleConfig read;
    NastavAOUT::ReadOutputConfiguration(session_, data_, read, sink);
    EXPECT_EQ(sink.Last(), " Konfigurace přečtena.");
    EXPECT_EQ(read.InitialValue, written.InitialValue);
    EXPECT_EQ(read.Range, written.Range);
    EXPECT_EQ(read.Format, written.Format);
    EXPECT_EQ(read.Address, 1);  // untouched
}

TEST_F(SimModule, OddBytesAreShownAsRead) {
    StartAndConnect();
    SetMem(0, 0xFF);
    SetMem(64, 255);
    SetMem(65, 255);
    // Bit 7 is clear, so the value is positive, and it is not cut to the 10000 that the window
    // accepts.
    SetMem(66, 0x7F);
    ModuleConfig read;
    RecordingSink sink;
    NastavAOUT::ReadOutputConfiguration(session_, data_, read, sink);
    EXPECT_EQ(read.Range[0], rgUnipolar5V);
    EXPECT_EQ(read.Format[0], dfPercent);
    EXPECT_EQ(read.InitialValue[0], 65535);
}

TEST_F(SimModule, AByteThatIgnoresWritesStopsTheWrite) {
    StartAndConnect();
    Fault("ignore-write 64");
    const int before = Count();
    ModuleConfig record;
    record.InitialValue[0] = 500;
    RecordingSink sink;
    NastavAOUT::WriteOutputConfiguration(session_, data_, record, sink);
    EXPECT_EQ(sink.Last(), " Chyba zápisu dat.");
    // The write of the first byte and its read-back; the mismatch ends the job before the next
    // byte.
    EXPECT_EQ(Count() - before, 2);
    const Result r = WriteVerifiedByte(session_, 64, 9, ReadBack::Echo, kWriteMismatchText);
    EXPECT_EQ(r.kind, Result::Kind::Mismatch);
    EXPECT_EQ(r.code, 9);
    EXPECT_EQ(r.text, "Chyba zápisu dat.");
}

// After a failed write the module's values are read back without covering the write's text:
// AOUT2's power-up value stays the module's 600, the outputs written before hold the new
// values, and the field that failed is named.
TEST_F(SimModule, AFailedOutputWriteReadsTheModuleBackAndNamesTheField) {
    StartAndConnect();
    SetMem(72, 88);  // AOUT2: 600 = 2 * 256 + 88
    SetMem(73, 2);
    Fault("ignore-write 72");
    ModuleConfig record;
    // 700 = 2 * 256 + 188, so the 188 meant for address 72 is lost and the 88 there stays. The
    // write stops at that byte, which is why the 300 for the last output never arrives and reads
    // back as 0.
    record.InitialValue = {100, 200, 700, 300};
    record.Address = 42;  // another dialog's field
    RecordingSink sink;
    const NastavAOUT::WriteOutcome out =
        NastavAOUT::WriteOutputConfigurationAndConfirm(session_, data_, record, sink);
    EXPECT_EQ(out.result.kind, Result::Kind::Mismatch);
    EXPECT_EQ(sink.Last(), " Chyba zápisu dat.");
    EXPECT_EQ(out.field, "AOUT2, počáteční hodnota");
    EXPECT_TRUE(out.readBack);
    EXPECT_EQ(out.module.InitialValue, (std::array<int32_t, 4>{100, 200, 600, 0}));
    EXPECT_EQ(out.module.Address, 42);
    EXPECT_EQ(out.note,
              "Nezapsáno: AOUT2, počáteční hodnota. Okno ukazuje hodnoty přečtené z modulu.");

    // The earlier fault has to go first, or the write would stop at address 72 again and never
    // reach the mode byte at 3.
    Fault("none");
    Fault("ignore-write 3");
    const NastavAOUT::WriteOutcome mode = NastavAOUT::WriteOutputConfigurationAndConfirm(
        session_, data_,
        [] {
            ModuleConfig r;
            r.Range[3] = 2;
            return r;
        }(),
        sink);
    EXPECT_EQ(mode.field, "AOUT3, rozsah a formát dat");
    EXPECT_EQ(mode.module.Range[3], 0);
}

TEST_F(SimModule, ALinkFailureAtTheSeventhReadKeepsWhatWasRead) {
    StartAndConnect();
    SetMem(64, 100);
    SetMem(0, 0x21);
    ModuleConfig record;
    record.InitialValue = {1, 2, 3, 4};
    Fault("drop 7");
    RecordingSink sink;
    NastavAOUT::ReadOutputConfiguration(session_, data_, record, sink);
    ASSERT_GE(sink.texts.size(), 2u);
    // Reading takes three value bytes and the mode byte per output, 16 in all; six done is 37.5 %,
    // shown as 37.
    EXPECT_EQ(sink.texts[sink.texts.size() - 2], " Probíhá čtení konfigurace z modulu (37 %)");
    EXPECT_NE(sink.Last().find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(record.InitialValue[0], 100);
    EXPECT_EQ(record.Range[0], rgUnipolar10V);
    EXPECT_EQ(record.Format[0], dfReal);
    // The lost seventh read was the sign byte of this output. A value is stored only once its
    // bytes are complete, so the record keeps its 2.
    EXPECT_EQ(record.InitialValue[1], 2);
    EXPECT_EQ(record.InitialValue[3], 4);
}
