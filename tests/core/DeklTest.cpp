/*
 * Pins down the values a TData record is reset to, the conversion of UTF-8 text to and from
 * buffers of one character per word, the parsing of decimal and integer input, and the rounding of
 * halves. Each test builds its own inputs, so the tests need no order among themselves. The buffer
 * tests check single words first and then read the text back, which ties the writing and reading
 * directions together. The locale test changes process-wide state, the numeric locale and LOCPATH,
 * and so has cleanup steps of its own.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/Dekl.h"

TEST(SetDataDefaults, RestoresEveryFieldButTheIdent) {
    TData data;
    // Each field starts with a value other than its expected default, so a field the reset forgets
    // makes an expectation fail.
    data.InterfaceType = itLan;
    data.ModuleAddress = 9;
    data.BaudRate = 115200;
    data.Parity = 2;
    data.BaseAddress = 0x2A0;
    data.ComPort = 4;
    data.IpAddress = "10.1.1.1";
    data.UdpPort = 1;
    data.UdpTimeout = 1;
    data.IpVersion = 6;
    data.EuartIndex = 3;
    data.StatusText = "V pořádku";
    data.LinkHandle = 7;
    data.Connected = true;
    data.ModuleIdent = "VELTA-AO v.1.03";
    data.InitParams[5] = 1;
    data.Config.SpeedCode = 8;
    data.Config.InitialValue[2] = -5;

    SetDataDefaults(data);

    EXPECT_EQ(data.InterfaceType, itCom);
    EXPECT_EQ(data.ModuleAddress, 1);
    EXPECT_EQ(data.BaudRate, 9600u);
    EXPECT_EQ(data.Parity, 0);
    EXPECT_EQ(data.BaseAddress, 768);
    EXPECT_EQ(data.ComPort, 1);
    EXPECT_EQ(data.IpAddress, "192.168.0.99");  // the default text only; nothing is sent
    EXPECT_EQ(data.UdpPort, 5000);
    EXPECT_EQ(data.UdpTimeout, 2000);
    EXPECT_EQ(data.IpVersion, 4);
    EXPECT_EQ(data.EuartIndex, 0);
    EXPECT_EQ(data.StatusText, "Připojení modulu dosud neinicializováno");
    EXPECT_EQ(data.LinkHandle, 0u);
    EXPECT_FALSE(data.Connected);
    EXPECT_EQ(data.InitParams, InitParamBlock{});
    EXPECT_EQ(data.Config, ModuleConfig{});
    // The comparison with ModuleConfig{} would pass with any built-in defaults; these two lines
    // fix the actual numbers.
    EXPECT_EQ(data.Config.Address, 1);
    EXPECT_EQ(data.Config.SpeedCode, 4);
    EXPECT_EQ(data.ModuleIdent, "VELTA-AO v.1.03");
}

TEST(MessageBuffer, TextGoesInAsWindows1250FromWordOne) {
    MessageBuffer buffer;
    // The fill pattern tells words written as zero from words never written: 9 and 99 must become
    // 0, while 100 keeps the pattern.
    buffer.fill(0xDEADBEEF);
    EXPECT_EQ(TextToBuffer("Chyba č.", buffer), 0);
    EXPECT_EQ(buffer[0], 0u);
    EXPECT_EQ(buffer[1], static_cast<uint32_t>('C'));
    EXPECT_EQ(buffer[7], 0xE8u);  // č in Windows-1250
    EXPECT_EQ(buffer[8], static_cast<uint32_t>('.'));
    EXPECT_EQ(buffer[9], 0u);
    EXPECT_EQ(buffer[99], 0u);
    EXPECT_EQ(buffer[100], 0xDEADBEEFu);  // words past the text are not touched
    EXPECT_EQ(BufferToText(buffer), "Chyba č.");
}

TEST(MessageBuffer, LongTextIsCutAfter99Characters) {
    std::string text;
    // The running alphabet makes a shifted or misplaced cut visible: words 1 to 99 take text[0] to
    // text[98], the last being 'u'.
    for (int i = 0; i < 120; ++i) text += static_cast<char>('a' + i % 26);
    MessageBuffer buffer{};
    TextToBuffer(text, buffer);
    EXPECT_EQ(BufferToText(buffer), text.substr(0, 99));
}

TEST(MessageBuffer, ReadingFollowsTheWordRules) {
    MessageBuffer buffer{};
    EXPECT_EQ(BufferToText(buffer), "");
    buffer[2] = 'x';  // behind a zero word 1: not part of the text
    EXPECT_EQ(BufferToText(buffer), "");

    // A library writes from word 0 on; only the low 8 bits count.
    MessageBuffer lib{};
    // A nonzero word 0 makes the text start there. The first word is 0x14F, whose low 8 bits are
    // 0x4F, 'O'.
    const uint32_t words[] = {0x100 | 'O', 'K', 0x9E /* ž */};
    for (int i = 0; i < 3; ++i) lib[i] = words[i];
    EXPECT_EQ(BufferToText(lib), "OKž");

    // Word 100 is never read, even when 0..99 hold no zero.
    MessageBuffer full;
    full.fill('z');
    EXPECT_EQ(BufferToText(full), std::string(100, 'z'));
}

TEST(MessageBuffer, CharactersWithoutCodeAndUnassignedBytes) {
    MessageBuffer buffer{};
    // Words count characters, not UTF-8 bytes: € takes three bytes but one word, so the check
    // mark, the sixth character, lands in word 6.
    TextToBuffer("€ ok ✓", buffer);  // € has a code (0x80), the check mark has none
    EXPECT_EQ(buffer[1], 0x80u);
    EXPECT_EQ(buffer[6], static_cast<uint32_t>('?'));

    // 0x81 is unassigned in Windows-1250: it is kept, not dropped, and goes back unchanged.
    MessageBuffer lib{};
    lib[0] = 'A';
    lib[1] = 0x81;
    lib[2] = 'B';
    const std::string text = BufferToText(lib);
    // 'A' and 'B' take one byte each, which leaves two for 0x81, the UTF-8 length of U+0081.
    EXPECT_EQ(text.size(), 4u);
    MessageBuffer back{};
    TextToBuffer(text, back);
    // Writing starts at word 1, so what was read from lib[1] comes back in back[2].
    EXPECT_EQ(back[2], 0x81u);
    EXPECT_EQ(back[3], static_cast<uint32_t>('B'));
}

TEST(ParseDecimal, AcceptsPointOrCommaAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // One decimal mark is allowed, so "1.000,5" is no grouped number. Blanks may surround the
    // number but not split it, and an exponent needs digits and a result that fits a double.
    const Case cases[] = {
        {"1.5", true, 1.5},    {"1,5", true, 1.5},     {"-2,5", true, -2.5},
        {"+4.", true, 4.0},    {",5", true, 0.5},      {"10", true, 10.0},
        {"1e3", true, 1000.0}, {"2,5E-1", true, 0.25}, {"", false, 0},
        {"1.000,5", false, 0}, {"abc", false, 0},      {"1.5V", false, 0},
        {" 4,5", true, 4.5},   {"4,5 ", true, 4.5},    {"\t-1.5\t ", true, -1.5},
        {"4 ,5", false, 0},    {"- 4", false, 0},      {"1 000", false, 0},
        {"  ", false, 0},      {"-", false, 0},        {".", false, 0},
        {"1e", false, 0},      {"1e999", false, 0},    {"nan", false, 0},
    };
    for (const Case& c : cases) {
        // 42 is the result of no case, so finding it afterwards proves that refused input leaves
        // the caller's value alone.
        double value = 42.0;
        EXPECT_EQ(ParseDecimal(c.text, value), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(value, c.ok ? c.value : 42.0) << c.text;
    }
}

namespace {

// Switches LC_NUMERIC to a locale whose decimal mark is a comma. When none is installed, one is
// compiled into a temporary folder with localedef and found through LOCPATH.
bool UseCommaLocale(std::string& tempDir) {
    if (setlocale(LC_NUMERIC, "cs_CZ.UTF-8") || setlocale(LC_NUMERIC, "de_DE.UTF-8")) return true;
    std::string dir = "/tmp/velta-locale-XXXXXX";
    if (!mkdtemp(dir.data())) return false;
    // Handed out before localedef runs, so the caller can remove the folder even when compiling
    // fails.
    tempDir = dir;
    const std::string command =
        "localedef -i cs_CZ -f UTF-8 " + dir + "/cs_CZ.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    // Must precede the next setlocale, which looks up the compiled locale by its folder name under
    // LOCPATH.
    setenv("LOCPATH", dir.c_str(), 1);
    return setlocale(LC_NUMERIC, "cs_CZ.UTF-8") != nullptr;
}

}  // namespace

TEST(ParseDecimal, DoesNotDependOnTheProcessLocale) {
    const char* saved = setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string the pointer refers to.
    const std::string restore = saved ? saved : "C";
    std::string tempDir;
    const bool comma = UseCommaLocale(tempDir);
    if (comma) {
        ASSERT_STREQ(localeconv()->decimal_point, ",");
        double value = 0;
        // A strtod that follows the locale would stop at the point here and read only 4.
        EXPECT_TRUE(ParseDecimal("4.5", value));
        EXPECT_DOUBLE_EQ(value, 4.5);
        EXPECT_TRUE(ParseDecimal("4,5", value));
        EXPECT_DOUBLE_EQ(value, 4.5);
        EXPECT_FALSE(ParseDecimal("1.000,5", value));
    }
    // Cleanup stands before GTEST_SKIP, which leaves the test at once.
    setlocale(LC_NUMERIC, restore.c_str());
    unsetenv("LOCPATH");
    if (!tempDir.empty()) std::filesystem::remove_all(tempDir);
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma, and localedef could not make one";
}

TEST(ParseInteger, DecimalOrDollarHex) {
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    };
    // Hex may fill all 32 bits, so "$FFFFFFFF" is the bit pattern of -1, while decimal ends at the
    // signed maximum 2147483647. "$123456789" needs 33 bits and is refused.
    const Case cases[] = {
        {"300", 300},
        {"-1", -1},
        {"+7", 7},
        {"$2A0", 0x2A0},
        {"$ff", 255},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"$123456789", std::nullopt},
        {"", std::nullopt},
        {"$", std::nullopt},
        {"12a", std::nullopt},
        {" 5", 5},
        {"5 ", 5},
        {"\t$1F ", 31},
        {"1 2", std::nullopt},
        {"$ 1F", std::nullopt},
        {" ", std::nullopt},
        {"+-5", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseInteger(c.text), c.value) << c.text;
    EXPECT_EQ(ParseIntegerOr("abc", 768), 768);
    // $300 is 3 * 256 = 768; the fallback of 1 differs, so a failed parse would show.
    EXPECT_EQ(ParseIntegerOr("$300", 1), 768);
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    // Rounding halves away from zero would give 13 for 12.5 and -3 for -2.5. 1e15 + 0.5 is exact
    // in a double and far beyond 32 bits, so a detour through int32_t would fail.
    const double cases[][2] = {{12.5, 12}, {13.5, 14}, {-2.5, -2}, {-3.5, -4},  {0.4, 0},
                               {-0.4, 0},  {0.5, 0},   {1.5, 2},   {2.4999, 2}, {1e15 + 0.5, 1e15}};
    for (const auto& c : cases) EXPECT_EQ(RoundHalfEven(c[0]), c[1]) << c[0];
}
