// ModuleRequest through the binding and the fake libraries: the request words of both forms,
// the reply's unpacking, and what a failure or a missing link leaves in the variables.
#include <gtest/gtest.h>

#include <vector>

#include "tests/drivers/FakeLibraries.h"

namespace {

// Drives ModuleRequest against the fake libraries and compares what the fake recorded or was told
// to answer with what the caller's variables hold. A test binds a kind first, because Bind gives
// both the link handle and the pointer to the fake's state; it then presets the fake's answer
// where needed and sends one request. Variables start with marker values, so the checks can tell
// written, zeroed and untouched apart. Tables of cases cover the request words and the failures,
// and single tests cover replies and unusable handles.
struct RequestCase {
    const char* name;
    uint8_t kind;
    uint8_t address, command, param, d1, d2, d3, d4, d5;
    // Leading words only; the test pads them with zeros to the 16 that the fake records.
    std::vector<uint32_t> words;
    uint32_t count;  // what the Modbus form passes; 0 for ORBIS-2
};

// FakeBindingTest is already a gtest Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class ModuleRequestWordsTest : public FakeBindingTest,
                               public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ModuleRequestWordsTest, BuildsTheRequestWordsOfTheKind) {
    const RequestCase& c = GetParam();
    FakeDriverState* fake = Bind(c.kind);
    ASSERT_NE(fake, nullptr);
    // ModuleRequest writes its reply into these variables, so the const case is copied into
    // locals. Result starts at 99 so that the 0 expected below has to be written by the call.
    uint8_t d1 = c.d1, d2 = c.d2, d3 = c.d3, d4 = c.d4, d5 = c.d5, result = 99;
    MessageBuffer reply{};
    ModuleRequest(c.kind, handle, c.address, c.command, c.param, d1, d2, d3, d4, d5, result, reply);
    ASSERT_EQ(fake->sendCalls, 1u);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fake->sendHandle, handle);
    std::vector<uint32_t> sent(fake->sendRequest, fake->sendRequest + 16);
    std::vector<uint32_t> expected = c.words;
    // With the tail filled with zeros, a stray word sent after the expected ones fails the
    // comparison too.
    expected.resize(16, 0);
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(fake->sendCount, c.count);
}

// The two ReadConfig cases show how the forms relate. ORBIS-2 sends address, command, param and d1
// to d5 as eight words: 5, 102, 0, 0, 62, 62, 0, 0. The Modbus form puts four words before the
// same eight, the address again first and the number 8 last, which makes the count 12.
INSTANTIATE_TEST_SUITE_P(Frames, ModuleRequestWordsTest,
                         ::testing::Values(RequestCase{"OrbisReadConfig",
                                                       itCom,
                                                       5,
                                                       cmdReadConfig,
                                                       0,
                                                       0,
                                                       62,
                                                       62,
                                                       0,
                                                       0,
                                                       {5, 102, 0, 0, 62, 62, 0, 0},
                                                       0},
                                           RequestCase{"ModbusReadConfig",
                                                       itModbusCom,
                                                       5,
                                                       cmdReadConfig,
                                                       0,
                                                       0,
                                                       62,
                                                       62,
                                                       0,
                                                       0,
                                                       {5, 69, 0, 8, 5, 102, 0, 0, 62, 62, 0, 0},
                                                       12},
                                           RequestCase{"OrbisWriteOutput",
                                                       itIsaCard,
                                                       1,
                                                       cmdWriteOutput,
                                                       2,
                                                       0,
                                                       0x11,
                                                       0x22,
                                                       0x33,
                                                       0xF4,
                                                       {1, 1, 2, 0, 0x11, 0x22, 0x33, 0xF4},
                                                       0},
                                           RequestCase{"LanReadIdent",
                                                       itLan,
                                                       0xFE,
                                                       cmdReadIdent,
                                                       2,
                                                       0,
                                                       0,
                                                       0,
                                                       0,
                                                       0,
                                                       {0xFE, 200, 2, 0, 0, 0, 0, 0},
                                                       0},
                                           RequestCase{"EuartWriteConfig",
                                                       itPciEuart,
                                                       3,
                                                       cmdWriteConfig,
                                                       31,
                                                       0,
                                                       0x87,
                                                       0x87,
                                                       0x10,
                                                       0x10,
                                                       {3, 103, 31, 0, 0x87, 0x87, 0x10, 0x10},
                                                       0}),
                         [](const auto& p) { return std::string(p.param.name); });

class ModuleRequestReplyTest : public FakeBindingTest {
protected:
    // Sets d1 to d5 to markers before each call but leaves result alone, so result still holds
    // 0xCC if the call does not write it. The handle must be set beforehand, by Bind or by the
    // test.
    void Request(uint8_t kind) {
        d1 = 0xA1, d2 = 0xA2, d3 = 0xA3, d4 = 0xA4, d5 = 0xA5;
        ModuleRequest(kind, handle, 1, cmdReadStatus, 0, d1, d2, d3, d4, d5, result, reply);
    }
    uint8_t d1 = 0, d2 = 0, d3 = 0, d4 = 0, d5 = 0, result = 0xCC;
    MessageBuffer reply{};
};

TEST_F(ModuleRequestReplyTest, OrbisReplyFillsDOneToDFive) {
    FakeDriverState* fake = Bind(itCom);
    ASSERT_NE(fake, nullptr);
    fake->replyD1 = 0x134;  // only the low byte counts
    // d2 to d5 come from words 0 to 3, while d1 comes from the separate replyD1. The last word is
    // cut to its low byte as well: 0x206 arrives as 6.
    fake->reply[0] = 9, fake->reply[1] = 8, fake->reply[2] = 7, fake->reply[3] = 0x206;
    Request(itCom);
    EXPECT_EQ(result, 0);
    EXPECT_EQ((std::vector<int>{d1, d2, d3, d4, d5}), (std::vector<int>{0x34, 9, 8, 7, 6}));
}

TEST_F(ModuleRequestReplyTest, ModbusReplyWordsSevenToElevenFillDOneToDFive) {
    FakeDriverState* fake = Bind(itModbusCom);
    ASSERT_NE(fake, nullptr);
    // Laid out like the Modbus request: four leading words, then address, command and param in
    // words 4 to 6. The value for d1 is therefore word 7, 0x12, and d5 is word 11, 4.
    const uint32_t words[] = {1, 0x45, 0, 8, 1, 100, 0, 0x12, 1, 2, 3, 4};
    std::copy(std::begin(words), std::end(words), fake->reply);
    Request(itModbusCom);
    EXPECT_EQ(result, 0);
    EXPECT_EQ((std::vector<int>{d1, d2, d3, d4, d5}), (std::vector<int>{0x12, 1, 2, 3, 4}));
}

// A failure shows only in Result: the reply's bytes never reach the variables.
struct FailureCase {
    const char* name;
    uint8_t kind;
    // The send's return value; when it is not zero it is the code reported, whatever sendError
    // holds.
    int32_t sendResult;
    // The code handed back beside the return value; it decides the outcome when sendResult is 0.
    uint32_t sendError;
    uint8_t expected;
};

// Inherits the markers set by Request, so the zeros expected in d1 to d5 must come from
// ModuleRequest itself.
class ModuleRequestFailureTest : public ModuleRequestReplyTest,
                                 public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ModuleRequestFailureTest, ZeroesDOneToDFive) {
    const FailureCase& c = GetParam();
    FakeDriverState* fake = Bind(c.kind);
    ASSERT_NE(fake, nullptr);
    // The failure is set after Bind because it concerns the send; the link itself must open
    // normally.
    fake->sendResult = c.sendResult;
    fake->sendError = c.sendError;
    fake->replyD1 = 0x55;
    for (uint32_t i = 0; i < 16; ++i) fake->reply[i] = 0x40 + i;
    // These are the values the Modbus reply above has in words 2 and 3. A leak would still show:
    // ORBIS-2 would give 0x55, 0x40, 0x41, 0, 8, and Modbus would give 0x47 to 0x4B.
    fake->reply[2] = 0, fake->reply[3] = 8;
    Request(c.kind);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ((std::vector<int>{d1, d2, d3, d4, d5}), (std::vector<int>{0, 0, 0, 0, 0}));
}

// Result is one byte wide, so a return value of 0x10B is reported as 0x0B. With 12 returned and 7
// in the error value, 12 is reported.
INSTANTIATE_TEST_SUITE_P(
    Results, ModuleRequestFailureTest,
    ::testing::Values(FailureCase{"ErrorOutValueWithResultZero", itCom, 0, 7, 7},
                      FailureCase{"ResultWinsOverErrorOutValue", itLan, 12, 7, 12},
                      FailureCase{"LowEightBitsOfTheCode", itPciEuart, 0x10B, 0, 0x0B},
                      FailureCase{"ModbusErrorOutValue", itModbusCom, 0, 24, 24},
                      FailureCase{"ModbusResultAlone", itModbusCom, 13, 0, 13}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ModuleRequestReplyTest, NothingBoundGivesTen) {
    // Must not be zero, since a zero handle takes the path that leaves everything untouched. Here
    // the call goes on, finds no library bound, reports 10 and clears d1 to d5.
    handle = 7;
    Request(itCom);
    EXPECT_EQ(result, 10);
    EXPECT_EQ((std::vector<int>{d1, d2, d3, d4, d5}), (std::vector<int>{0, 0, 0, 0, 0}));
}

TEST_F(ModuleRequestReplyTest, LinkHandleZeroSendsNothingAndWritesNothing) {
    FakeDriverState* fake = Bind(itCom);
    ASSERT_NE(fake, nullptr);
    // The library stays bound; only the handle passed to the call is cleared. TearDown passes a
    // value of its own to DrvDone, so it does not depend on this member.
    handle = 0;
    reply[0] = 0x77;
    Request(itCom);
    EXPECT_EQ(fake->sendCalls, 0u);
    // Result keeps its old value, so a caller with a zero handle cannot read it as the outcome of
    // this request.
    EXPECT_EQ(result, 0xCC);
    EXPECT_EQ((std::vector<int>{d1, d2, d3, d4, d5}),
              (std::vector<int>{0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    EXPECT_EQ(reply[0], 0x77u);
}

}  // namespace
