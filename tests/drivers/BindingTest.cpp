// The driver binding against fake libraries built beside this test (RB330 is left out, RB320
// lacks _GetConfig).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/drivers/FakeLibraries.h"

namespace {

// The loop runs over kinds 0 to 6 in the order of the names, so a kind's number is its index here.
// Then 7, the first value past the table, and 255, the largest a uint8_t holds, must both give a
// null pointer.
TEST(DriverLibraryNameTest, NamesEveryKindAndNothingAbove) {
    const char* names[] = {"RBSER.DLL", "RB310.DLL", "RB320.DLL", "RB330.DLL",
                           "RB340.DLL", "RBMOD.DLL", "RB350.DLL"};
    for (uint8_t kind = 0; kind < 7; ++kind) EXPECT_STREQ(DriverLibraryName(kind), names[kind]);
    EXPECT_EQ(DriverLibraryName(7), nullptr);
    EXPECT_EQ(DriverLibraryName(255), nullptr);
}

// Codes from 100 up are answered by the binding itself, so no library has to be loaded and the
// call returns 0. The kind argument plays no part, not even 9, which is no kind at all: the
// library is picked by the code. With k = 3, code 103 names RB330.DLL as not initialised and 113
// names it as a bad library.
TEST(DrvErrorTextTest, BindingCodesHaveTheirTextWhateverTheKind) {
    const char* names[] = {"RBSER.DLL", "RB310.DLL", "RB320.DLL", "RB330.DLL",
                           "RB340.DLL", "RBMOD.DLL", "RB350.DLL"};
    for (int k = 0; k < 7; ++k) {
        for (uint8_t kind : {uint8_t{0}, uint8_t{5}, uint8_t{9}}) {
            MessageBuffer buffer{};
            EXPECT_EQ(DrvErrorText(kind, 100 + k, buffer), 0);
            EXPECT_EQ(BufferToText(buffer), std::string("chyba inicializace knihovny ") + names[k]);
            EXPECT_EQ(DrvErrorText(kind, 110 + k, buffer), 0);
            EXPECT_EQ(BufferToText(buffer), std::string("chybná knihovna ") + names[k]);
        }
    }
    // These codes lie just outside the two ranges, 100 to 106 and 110 to 116, or far above them.
    // They still return 0, with the general text in the buffer.
    for (int code : {107, 108, 109, 117, 200, 100000}) {
        MessageBuffer buffer{};
        EXPECT_EQ(DrvErrorText(0, code, buffer), 0) << code;
        EXPECT_EQ(BufferToText(buffer), "neznámý chybový kód") << code;
    }
}

TEST_F(FakeBindingTest, KindAboveSixGivesTenAndLoadsNothing) {
    EXPECT_EQ(DrvInit(7, handle, InitParamBlock{}), 10);
    for (uint8_t kind = 0; kind < 7; ++kind) EXPECT_FALSE(IsLoaded(kind));
    MessageBuffer buffer{};
    // Code 3 is below 100, so only a bound library could explain it, and the refused DrvInit bound
    // none.
    EXPECT_EQ(DrvErrorText(0, 3, buffer), 10);
}

TEST_F(FakeBindingTest, MissingLibraryGivesHundredPlusKind) {
    EXPECT_EQ(DrvInit(itUsb, handle, InitParamBlock{}), 103);
    // The text is asked for with itCom although itUsb failed, and it still names RB330.DLL,
    // because the code 103 carries the kind.
    EXPECT_EQ(DrvErrorString(itCom, 103), "chyba inicializace knihovny RB330.DLL");
    MessageBuffer buffer{};
    EXPECT_EQ(DrvErrorText(itUsb, 5, buffer), 10) << "nothing may be bound";
}

TEST_F(FakeBindingTest, WorkingDirectoryIsNeverSearched) {
    // A library of the missing name in the working directory must not be found.
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("velta-cwd-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The file copied under the missing name is a library that loads elsewhere in these tests, so
    // a search of the working directory would find something to open and 103 would not be the
    // natural outcome.
    fs::copy_file(TestFolder() + "RBSER.DLL", dir / "RB330.DLL",
                  fs::copy_options::overwrite_existing);
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    const int result = DrvInit(itUsb, handle, InitParamBlock{});
    // The working directory belongs to the whole process. It is put back before the result is
    // checked and before the folder is removed, so a failed expectation can't leave later tests in
    // a deleted folder.
    fs::current_path(before);
    fs::remove_all(dir);
    EXPECT_EQ(result, 103);
}

// The code 112 is 110 plus kind 2. One missing entry point refuses the whole library, so nothing
// stays bound and the DrvSend that follows gets 10 like a call before any DrvInit.
TEST_F(FakeBindingTest, LibraryLackingGetConfigIsRefusedAndUnloaded) {
    EXPECT_EQ(DrvInit(itPciCard, handle, InitParamBlock{}), 112);
    EXPECT_FALSE(IsLoaded(itPciCard));
    EXPECT_EQ(DrvErrorString(itPciCard, 112), "chybná knihovna RB320.DLL");
    uint32_t d1 = 0, error = 0;
    MessageBuffer request{}, reply{};
    EXPECT_EQ(DrvSend(itPciCard, 7, request, reply, d1, error), 10);
}

// A library whose _Init fails must stay loaded, since codes below 100 get their text from it. The
// caller's handle keeps its old value 5. The next DrvInit, here of another kind, is what unloads
// the failed library.
TEST_F(FakeBindingTest, FailedInitStaysBoundForItsTextAndIsUnloadedByTheNextInit) {
    setenv("FAKE_INIT_RESULT", "42", 1);
    handle = 5;
    EXPECT_EQ(DrvInit(itCom, handle, InitParamBlock{}), 42);
    EXPECT_EQ(handle, 5u);
    EXPECT_TRUE(IsLoaded(itCom));
    EXPECT_EQ(DrvErrorString(itCom, 42), "fake 42");

    // The variable must go before the second DrvInit, or that one would fail with 42 too.
    unsetenv("FAKE_INIT_RESULT");
    EXPECT_EQ(DrvInit(itIsaCard, handle, InitParamBlock{}), 0);
    EXPECT_FALSE(IsLoaded(itCom)) << "the library of the failed _Init leaked";
    EXPECT_TRUE(IsLoaded(itIsaCard));
    EXPECT_EQ(handle, 7u);
}

TEST_F(FakeBindingTest, InitGetsTheArgumentsOfItsForm) {
    InitParamBlock params{};
    // Each word holds 0x100 plus its index, so a value that reaches the fake tells which word it
    // came from: 0x100 can only be word 0.
    for (size_t i = 0; i < params.size(); ++i) params[i] = static_cast<uint32_t>(0x100 + i);

    for (uint8_t kind : {itCom, itIsaCard, itModbusCom}) {
        ASSERT_EQ(DrvInit(kind, handle, params), 0);
        EXPECT_EQ(Fake(kind)->initWord0, 0x100u) << int(kind);
        DrvDone(kind, handle);
    }

    // The LAN form gets the whole block and the address text. The letter č is one byte, E8, in
    // Windows-1250 but two in UTF-8, so it shows whether the text was converted.
    ASSERT_EQ(DrvInit(itLan, handle, params, "10.0.0.č"), 0);
    EXPECT_TRUE(std::equal(params.begin(), params.end(), Fake(itLan)->initBlock));
    EXPECT_STREQ(Fake(itLan)->initIp, "10.0.0.\xE8") << "the IP text travels as Windows-1250";
    DrvDone(itLan, handle);

    ASSERT_EQ(DrvInit(itPciEuart, handle, params), 0);
    EXPECT_TRUE(std::equal(params.begin(), params.end(), Fake(itPciEuart)->initBlock));
    EXPECT_EQ(Fake(itPciEuart)->initCalls, 1u);
}

// The chosen serial device goes beside the word or block of every serial form, as the IP
// text does for the LAN kind: Windows-1250, and an empty text when none is chosen. (The fakes
// of the handle-only form are refused or missing; the real libraries' test covers that form.)
TEST_F(FakeBindingTest, SerialInitGetsTheChosenDeviceBesideItsWordOrBlock) {
    InitParamBlock params{};
    params[0] = 3;
    params[3] = 1;
    for (uint8_t kind : {itCom, itIsaCard, itModbusCom, itPciEuart}) {
        ASSERT_EQ(DrvInit(kind, handle, params, "", "/dev/serial/by-id/usb-Převodník-port0"), 0);
        // The literal is split after \xF8 because a hexadecimal escape takes every hex digit that
        // follows, and the next letter, e, is one. No split is needed after \xED, since k is not a
        // hex digit.
        EXPECT_STREQ(Fake(kind)->initDevice,
                     "/dev/serial/by-id/usb-P\xF8"
                     "evodn\xEDk-port0")
            << int(kind);
        DrvDone(kind, handle);
        // A second DrvInit without a device must hand over an empty text, not the path left from
        // the call before.
        ASSERT_EQ(DrvInit(kind, handle, params), 0);
        EXPECT_STREQ(Fake(kind)->initDevice, "") << int(kind);
        DrvDone(kind, handle);
    }
    ASSERT_EQ(DrvInit(itCom, handle, params, "", "/dev/ttyUSB0"), 0);
    EXPECT_EQ(Fake(itCom)->initWord0, 3u) << "the word stays where it was";
}

// DrvSetConfig compares the kind it is given with the bound one before it calls the library. A
// different kind, or 7, gets 10 and leaves the call count at 1. The Modbus form passes one
// argument more, the last one, which the fake keeps in setConfigArgs[4].
TEST_F(FakeBindingTest, SetConfigCallsOnlyTheFormOfTheBoundKind) {
    FakeDriverState* fake = Bind(itCom);
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(DrvSetConfig(itCom, handle, 19200, 300, 2, 1), 0);
    EXPECT_EQ(fake->setConfigArgs[0], 7u);
    EXPECT_EQ(fake->setConfigArgs[1], 19200u);
    EXPECT_EQ(fake->setConfigArgs[2], 300u);
    EXPECT_EQ(fake->setConfigArgs[3], 2u);
    EXPECT_EQ(DrvSetConfig(itModbusCom, handle, 19200, 300, 2, 1), 10);
    EXPECT_EQ(DrvSetConfig(7, handle, 19200, 300, 2, 1), 10);
    EXPECT_EQ(fake->setConfigCalls, 1u);
    DrvDone(itCom, handle);

    fake = Bind(itModbusCom);
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(DrvSetConfig(itModbusCom, handle, 9600, 500, 2, 2), 0);
    EXPECT_EQ(fake->setConfigArgs[4], 2u);
    EXPECT_EQ(DrvSetConfig(itCom, handle, 9600, 500, 2, 2), 10);
    EXPECT_EQ(fake->setConfigCalls, 1u);
}

TEST_F(FakeBindingTest, AfterDoneEveryCallGivesTen) {
    FakeDriverState* fake = Bind(itCom);
    ASSERT_NE(fake, nullptr);
    // The binding is made from the kind's row and is gone with the library.
    EXPECT_EQ(ProgramDriverBinding().Row(), KindInfo(itCom));
    // Even when the library's _Done reports 3, the handle becomes 0 and the library is unloaded;
    // the 3 is only passed on to the caller.
    fake->doneResult = 3;
    EXPECT_EQ(DrvDone(itCom, handle), 3);
    EXPECT_EQ(handle, 0u);
    EXPECT_FALSE(IsLoaded(itCom));
    EXPECT_EQ(ProgramDriverBinding().Row(), nullptr);

    MessageBuffer request{}, reply{}, text{};
    // The x makes it visible that DrvErrorText empties the buffer when nothing is bound. DrvSend,
    // in contrast, must leave d1 and error at 11 and 12.
    text[0] = 'x';
    uint32_t d1 = 11, error = 12;
    EXPECT_EQ(DrvSend(itCom, 7, request, reply, d1, error), 10);
    EXPECT_EQ(d1, 11u);
    EXPECT_EQ(error, 12u);
    EXPECT_EQ(DrvErrorText(itCom, 0, text), 10);
    EXPECT_EQ(BufferToText(text), "");
    EXPECT_EQ(DrvErrorText(itCom, 99, text), 10);
    EXPECT_EQ(DrvSetConfig(itCom, 7, 9600, 100, 2, 0), 10);
    EXPECT_EQ(DrvDone(itCom, handle), 10);
}

TEST_F(FakeBindingTest, ErrorTextBelowHundredComesFromTheBoundLibrary) {
    ASSERT_NE(Bind(itLan), nullptr);
    EXPECT_EQ(DrvErrorString(itLan, 0), "fake 0");
    EXPECT_EQ(DrvErrorString(itLan, 27), "fake 27");
    EXPECT_EQ(DrvErrorString(itLan, 7), "fake 7");
    EXPECT_EQ(DrvErrorString(9, 7), "") << "a kind above 6 gets no library text";
}

// The Modbus form of DrvSend: what it copies, and what it leaves alone.
class ModbusSendTest : public FakeBindingTest {
protected:
    void SetUp() override {
        FakeBindingTest::SetUp();
        fake = Bind(itModbusCom);
        ASSERT_NE(fake, nullptr);
        // Reply word i holds 0x1000 + i, so each copied word shows its source index. The fill
        // patterns mark words that were never written, and the guard lies right behind the reply
        // in the struct to catch a copy that runs past its end.
        for (uint32_t i = 0; i < 1024; ++i) fake->reply[i] = 0x1000 + i;
        out.reply.fill(0xEEEEEEEE);
        out.guard.fill(0xABABABAB);
        for (uint32_t i = 0; i < 16; ++i) request[i] = i + 1;
        request[40] = 0x55;  // beyond word 11: never handed over
    }

    // Words 2 and 3 of the reply carry the byte count, high byte first. For 5000 they become 0x13
    // and 0x88.
    void SetCount(uint32_t n) {
        fake->reply[2] = n >> 8;
        fake->reply[3] = n & 0xFF;
    }

    FakeDriverState* fake = nullptr;
    struct {
        MessageBuffer reply;
        std::array<uint32_t, 64> guard;
    } out;
    MessageBuffer request{};
    uint32_t d1 = 0xDD, error = 0xEE;
};

// With a count of 4, word 7 of the library's reply goes to d1 and words 8 to 11 go to out.reply[0]
// to [3]; the next word keeps its fill. On the way out request[12] holds 13, so the 0 the fake
// sees there proves the cut after twelve words.
TEST_F(ModbusSendTest, CopiesTwelveRequestWordsAndTheCountedReplyWords) {
    SetCount(4);
    fake->sendResult = 0;
    EXPECT_EQ(DrvSend(itModbusCom, handle, request, out.reply, d1, error), 0);
    EXPECT_EQ(fake->sendCount, 12u);
    EXPECT_EQ(fake->sendRequest[11], 12u);
    EXPECT_EQ(fake->sendRequest[12], 0u) << "only words 0..11 are sent";
    EXPECT_EQ(fake->sendHandle, 7u);
    EXPECT_EQ(d1, 0x1007u);
    EXPECT_EQ(error, 0u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(out.reply[i], 0x1008 + i);
    EXPECT_EQ(out.reply[4], 0xEEEEEEEEu);
}

// The call itself succeeds with 0 while the exchange reports error 5. The caller must look at
// error as well: d1 is set from 0xDD to 0 and no reply word is copied, although the count says 4.
TEST_F(ModbusSendTest, FailedExchangeLeavesReplyUntouchedAndDOneZero) {
    SetCount(4);
    fake->sendError = 5;
    fake->sendResult = 0;
    EXPECT_EQ(DrvSend(itModbusCom, handle, request, out.reply, d1, error), 0);
    EXPECT_EQ(d1, 0u);
    EXPECT_EQ(error, 5u);
    EXPECT_TRUE(std::all_of(out.reply.begin(), out.reply.end(),
                            [](uint32_t w) { return w == 0xEEEEEEEE; }));
}

// The data starts at word 8 of a 1024-word reply, so at most 1016 words exist to copy. A count of
// 5000 is cut to that: out.reply[1015] gets source word 1023, and out.reply[1016] and the guard
// keep their fill.
TEST_F(ModbusSendTest, OversizedByteCountCopiesOnlyWhatFits) {
    SetCount(5000);
    fake->sendResult = 0;
    EXPECT_EQ(DrvSend(itModbusCom, handle, request, out.reply, d1, error), 0);
    EXPECT_EQ(d1, 0x1007u);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(out.reply[0], 0x1008u);
    EXPECT_EQ(out.reply[1015], 0x1000u + 1023);
    EXPECT_EQ(out.reply[1016], 0xEEEEEEEEu);
    EXPECT_TRUE(std::all_of(out.guard.begin(), out.guard.end(),
                            [](uint32_t w) { return w == 0xABABABAB; }));
}

}  // namespace
