/*
 * Checks the status register's display logic and its traffic with a module. Pure helpers are
 * compared with fixed tables; polling and clearing run against the simulator through a recording
 * view, which keeps texts on their own and, in a second list, texts and bit updates in order of
 * arrival. The simulator test is one sequence: each step relies on the register state and recorded
 * counts left by the step before.
 */
#include "SimFixture.h"
#include "live/StatReg.h"

namespace {

// Records the status texts, and the bits as the text "bits" in the same sequence.
class RecordingRegisterView : public RegisterView {
public:
    void Status(const std::string& text) override {
        texts.push_back(text);
        shown.push_back(text);
    }
    void Bits(const std::array<uint8_t, 4>&) override { shown.push_back("bits"); }
    std::string Last() const { return texts.empty() ? std::string() : texts.back(); }

    std::vector<std::string> texts, shown;
};

}  // namespace

TEST(StatusBits, TextsAndNames) {
    const std::string column0[8] = {"0", "1", "0", "0", "1", "1", "1", "0"};
    // Bit 0 is the lowest: 0x72 is 0111 0010, so reading upwards gives 0,1,0,0,1,1,1,0.
    for (int bit = 0; bit < 8; ++bit) EXPECT_EQ(BitText(0x72, bit), column0[bit]);
    EXPECT_EQ(BitText(0xFF, 8), "0");
    EXPECT_EQ(BitText(0xFF, -1), "0");
    const std::string names0[8] = {"---", "FN", "PRF", "---", "PWR", "RST", "ERR24", "---"};
    for (int bit = 0; bit < 8; ++bit) EXPECT_EQ(StatusBitName(0, bit), names0[bit]);
    EXPECT_EQ(StatusBitName(3, 6), "---");
    // Names take labels 1 to 32 and values 33 to 64, eight per byte: byte 3, bit 7 gives 3*8+7+1 =
    // 32, and 32 more for its value.
    EXPECT_EQ(NameLabelNumber(3, 7), 32);
    EXPECT_EQ(ValueLabelNumber(0, 0), 33);
    EXPECT_EQ(ValueLabelNumber(3, 7), 64);
}

TEST_F(SimModule, PollClearAndFailingLink) {
    StartAndConnect();
    std::array<uint8_t, 4> bytes{};
    RecordingRegisterView sink;
    ASSERT_TRUE(StatReg::Poll(session_, data_, 1, bytes, sink));
    EXPECT_EQ(bytes[0] & 0x10, 0x10);  // PWR after power-up
    EXPECT_EQ(sink.Last(), " " + DrvErrorString(itCom, 0));
    // The 32 labels first, then the status text.
    EXPECT_EQ(sink.shown, (std::vector<std::string>{"bits", sink.Last()}));

    EXPECT_EQ(sim_.Command("status 114 0 0 128"), "ok");
    ASSERT_TRUE(StatReg::Poll(session_, data_, 1, bytes, sink));
    EXPECT_EQ(bytes, (std::array<uint8_t, 4>{0x72, 0x00, 0x00, 0x80}));

    const size_t before = sink.texts.size();
    StatReg::Clear(session_, data_, 1, sink);
    EXPECT_EQ(sink.texts.size(), before);  // success shows nothing
    ASSERT_TRUE(StatReg::Poll(session_, data_, 1, bytes, sink));
    EXPECT_EQ(bytes, (std::array<uint8_t, 4>{0, 0, 0, 0}));

    EXPECT_EQ(sim_.Command("status 1 2 3 4"), "ok");
    Fault("drop-all");
    // Starts as the zeros of the last good poll, while the simulator now holds 1 2 3 4, so a
    // failed poll that touched the array would show.
    std::array<uint8_t, 4> kept = bytes;
    const size_t shownBefore = sink.shown.size();
    for (int tick = 0; tick < 2; ++tick) {
        EXPECT_FALSE(StatReg::Poll(session_, data_, 1, kept, sink));
        EXPECT_EQ(kept, bytes);
        EXPECT_EQ(sink.Last()[0], ' ');
        EXPECT_GT(sink.Last().size(), 1u);
    }
    EXPECT_EQ(sink.texts[sink.texts.size() - 1], sink.texts[sink.texts.size() - 2]);
    EXPECT_EQ(sink.shown.size(), shownBefore + 2);  // no bits from a failed poll
}

TEST(StatusWithoutLink, TheMessageEveryTime) {
    TData data;
    ModuleSession session;
    std::array<uint8_t, 4> bytes{};
    RecordingRegisterView sink;
    EXPECT_FALSE(StatReg::Poll(session, data, 1, bytes, sink));
    StatReg::Clear(session, data, 1, sink);
    EXPECT_EQ(sink.texts, (std::vector<std::string>{kNoLinkText, kNoLinkText}));
}
