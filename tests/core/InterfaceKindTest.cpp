/*
 * Checks the table of interface kinds and the parity table through their lookups. One test goes
 * from kind number to names and back, one fills a single record and expands each row's patterns
 * from it, and one crosses between a parity's list position, driver code and word. Out-of-range
 * numbers and unknown words must give an empty result.
 */
#include <gtest/gtest.h>

#include "base/Dekl.h"
#include "base/InterfaceKind.h"

// The names a kind goes by in the dialog, the settings file and on the command line, and
// what its row's patterns make of a record's parameters.
TEST(InterfaceKind, RowsNameEveryKindAndRoundTrip) {
    // Both lists are indexed by kind number, so a kind added to kInterfaceKindCount needs an entry
    // in each at its own position.
    const char* settings[] = {"COMx",   "RB-310",      "RB-320", "RB-330",
                              "RB-340", "Modbus COMx", "RB-350"};
    const char* words[] = {"com", "rb310", "rb320", "rb330", "rb340", "modbus", "rb350"};
    for (uint8_t k = 0; k < kInterfaceKindCount; ++k) {
        SCOPED_TRACE(int(k));
        EXPECT_STREQ(KindInfo(k)->settingsName, settings[k]);
        EXPECT_EQ(KindOfSettingsName(settings[k]), k);
        EXPECT_EQ(KindOfCliWord(words[k]), k);
    }
    EXPECT_EQ(KindInfo(7), nullptr);
    EXPECT_EQ(KindInfo(-1), nullptr);
    EXPECT_FALSE(KindOfCliWord("COM"));
    // Sorted alphabetically, not by kind: modbus is kind 5 but comes second.
    EXPECT_EQ(CliWordList(), "com, modbus, rb310, rb320, rb330, rb340, rb350");
}

TEST(InterfaceKind, PatternsTakeTheRecordsParameters) {
    TData d;
    d.ComPort = 3;
    d.BaseAddress = 0x2A0;
    d.IpAddress = "127.0.0.1";
    d.UdpPort = 5001;
    // Counted from zero, while the texts count from one: index 1 appears as EUART2 and
    // VELTA_RB350_2.
    d.EuartIndex = 1;
    d.Parity = 2;
    struct Case {
        uint8_t kind;
        const char* link;
        const char* key;
        const char* variable;
    } cases[] = {
        {itCom, "COM3 (ORBIS-2)", "COM3", "VELTA_COM3"},
        {itModbusCom, "COM3 (Modbus RTU, parita žádná)", "COM3", "VELTA_COM3"},
        {itIsaCard, "karta RB-310 na 2A0h", "RB-310", "VELTA_RB310"},
        {itLan, "převodník RB-340 127.0.0.1, UDP port 5001", "", ""},
        {itPciEuart, "karta RB-350, EUART2", "RB-350 EUART2", "VELTA_RB350_2"},
    };
    // Only the kind changes between rows, so each pattern must pick its own parameters from the
    // same record.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        d.InterfaceType = c.kind;
        EXPECT_EQ(KindText(d, &InterfaceKindInfo::linkText), c.link);
        EXPECT_EQ(PortDeviceKey(d), c.key);
        EXPECT_EQ(KindText(d, &InterfaceKindInfo::variable), c.variable);
    }
    d.InterfaceType = 9;
    EXPECT_EQ(KindText(d, &InterfaceKindInfo::linkText), "");
}

TEST(InterfaceKind, ParityPositionCodeAndWordAgree) {
    // List position 0 sudá, 1 lichá, 2 žádná; the libraries' codes 1 even, 2 odd, 0 none.
    EXPECT_EQ(ParityAtPosition(0)->driverCode, 1u);
    EXPECT_EQ(ParityAtPosition(1)->driverCode, 2u);
    EXPECT_EQ(ParityAtPosition(2)->driverCode, 0u);
    EXPECT_STREQ(ParityWithCode(0)->czech, "žádná");
    EXPECT_EQ(ParityWithWord("odd")->position, 1);
    EXPECT_EQ(ParityAtPosition(3), nullptr);
    EXPECT_EQ(ParityWithWord("mark"), nullptr);
}
