// The traffic monitor's decoder and history, fed with records as the session's tap gives them.
#include <gtest/gtest.h>

#include "link/RBxxx.h"
#include "live/Traffic.h"

namespace {

// Builds one exchange with module 1. The defaults make it a success with an empty reply, and the
// fixed 12345 microseconds are what the tests below expect to see as "12,3".
TrafficRecord Record(uint8_t command, uint8_t param, std::array<uint8_t, 5> d,
                     std::array<uint8_t, 5> reply = {}, uint8_t result = 0, const char* text = "") {
    TrafficRecord r;
    r.kind = itCom;
    r.address = 1;
    r.request = {command, param, d};
    r.reply = {result, reply};
    r.resultText = text;
    r.duration = std::chrono::microseconds(12345);
    return r;
}

// Every command of the set, in requests and replies, with a failure and an unknown command.
TEST(TrafficDecoder, EveryCommandReadsAsWhatItDid) {
    // In a configuration exchange the number is param*256 + d[1], so 0x1F and 0x02 give 7938, and
    // the value stands at index 3 of the request or the reply. Outputs carry their value low byte
    // first: C4 09 is 0x09C4 = 2500, shown as +2,500 V. Identification and status use reply bytes
    // 1 to 4. The failed read at the end of the table has no arrow, as there is no value to show.
    const struct {
        TrafficRecord record;
        const char* meaning;
    } cases[] = {
        {Record(cmdReadConfig, 0, {0, 62, 62, 0, 0}, {0, 0, 0, 4, 0}),
         "čtení konfigurace 62 (rychlost) → 4 (9600 Bd)"},
        {Record(cmdWriteConfig, 0, {0, 63, 63, 5, 5}), "zápis konfigurace 63 (adresa modulu) ← 5"},
        {Record(cmdReadConfig, 0x1F, {0, 0x02, 0x02, 0, 0}, {0, 0, 0, 16, 0}),
         "čtení konfigurace 7938 (kalibrace AOUT2, zisk, nižší bajt) → 16"},
        {Record(cmdWriteConfig, 0, {0, 69, 69, 128, 128}),
         "zápis konfigurace 69 (počáteční hodnota AOUT1, vyšší bajt) ← 128"},
        {Record(cmdReadConfig, 0, {0, 2, 2, 0, 0}, {0, 0, 0, 0x21, 0}),
         "čtení konfigurace 2 (režim AOUT2) → 33 (0-10.000V (0-10V))"},
        {Record(cmdReadIdent, 1, {}, {0, 'A', '-', 'A', 'O'}),
         "identifikace, část 1 (název 5–8) → \"A-AO\""},
        {Record(cmdReadStatus, 0, {}, {0, 0x72, 0, 0, 0x80}),
         "čtení stavového registru → 72 00 00 80: FN, PWR, RST, ERR24, bajt 3 bit 7"},
        {Record(cmdClearStatus, 0, {}), "nulování stavového registru"},
        {Record(cmdWriteOutput, 2, {0, 0xC4, 0x09, 0, 131}),
         "zápis výstupu AOUT2 ← +2,500 V (reálný formát)"},
        {Record(cmdWriteOutput, 0, {0, 0xC4, 0x09, 0, 0}),
         "zápis výstupu AOUT0 ← bajty C4 09 00 00 (režim výstupu neznámý)"},
        {Record(cmdWriteOutput, 209, {0, 0x00, 0x80, 0, 0}),
         "kalibrační kanál AOUT1 ← kód 32768 (+0,000 V jmenovitě)"},
        {Record(55, 7, {1, 2, 3, 4, 5}), "neznámý příkaz 55"},
        {Record(cmdReadConfig, 0, {0, 62, 62, 0, 0}, {}, 3, "Modul neodpovídá"),
         "čtení konfigurace 62 (rychlost)"},
    };
    for (const auto& c : cases) {
        // A decoder remembers output modes from earlier records, so each row gets a fresh one;
        // otherwise a mode seen in one row could change how a later output write reads.
        TrafficDecoder decoder;
        EXPECT_EQ(decoder.Decode(c.record).meaning, c.meaning);
    }
}

TEST(TrafficDecoder, BytesResultAndDurationOfASuccessAndAFailure) {
    TrafficDecoder decoder;
    const TrafficLine ok =
        decoder.Decode(Record(cmdReadConfig, 0, {0, 62, 62, 0, 0}, {0, 0, 0, 4, 0}));
    // The request text is the address, the command, the parameter and the five data bytes, each as
    // two hex digits. The reply text below holds just its five data bytes; the result code has a
    // field of its own.
    EXPECT_EQ(ok.request, "01 66 00 00 3E 3E 00 00");
    EXPECT_EQ(ok.reply, "00 00 00 04 00");
    EXPECT_EQ(ok.result, "0");
    EXPECT_EQ(ok.duration, "12,3 ms");
    EXPECT_EQ(ok.link, "COMx, adresa 1");
    EXPECT_FALSE(ok.failed);
    EXPECT_EQ(ok.time.size(), 12u);  // hh:mm:ss.mmm

    const TrafficLine bad = decoder.Decode(
        Record(cmdReadIdent, 0, {}, {}, 3, "Modul neodpovídá: zkontrolujte připojení"));
    EXPECT_TRUE(bad.failed);
    // The record does hold five zero bytes here, but after a failure they are no answer, so the
    // text stays empty and does not read as 00 00 00 00 00.
    EXPECT_EQ(bad.reply, "");
    EXPECT_EQ(bad.result, "chyba 3: Modul neodpovídá: zkontrolujte připojení");
    EXPECT_NE(TrafficText(bad).find("[chyba 3: Modul"), std::string::npos);
}

// A scan's probe that meets silence found that nobody is there: "bez odpovědi", no failure,
// so that "Jen chyby" shows what went wrong. Any other failure of a probe, and a time-out of any
// other exchange, stays a failure.
TEST(TrafficDecoder, ASilentProbeIsNoFailure) {
    // Code 12 is the time-out. It stops being a failure only together with the probe flag: the
    // same code without the flag, and code 11 on a probe, both count as failed.
    const struct {
        bool probe;
        uint8_t result;
        bool failed;
        const char* word;
    } cases[] = {
        {true, 12, false, "bez odpovědi"},
        {true, 0, false, "v pořádku"},
        {true, 11, true, "chyba 11: Chyba CRC"},
        {false, 12, true, "chyba 12: Vypršel čas"},
    };
    // Collects the lines of all four rows, so that the filter can be checked on them after the
    // loop.
    TrafficHistory history;
    for (const auto& c : cases) {
        TrafficRecord r = Record(cmdReadIdent, 0, {}, {}, c.result,
                                 c.result == 12 ? "Vypršel čas"
                                 : c.result     ? "Chyba CRC"
                                                : "");
        r.probe = c.probe;
        TrafficDecoder decoder;
        const TrafficLine line = decoder.Decode(r);
        EXPECT_EQ(line.failed, c.failed) << c.word;
        EXPECT_EQ(TrafficResultWord(line), c.word);
        EXPECT_NE(TrafficSheetRow(line).find(c.word), std::string::npos) << c.word;
        history.Add(line);
    }
    // Two of the four lines are failures: the probe with the CRC error and the time-out of an
    // ordinary exchange.
    EXPECT_EQ(history.Shown(true).size(), 2u);
}

// An output's mode read or written earlier turns a later write of that output into its value.
TEST(TrafficDecoder, OutputWritesReadInTheModeSeenBefore) {
    // One decoder for the whole test: the first two calls matter only for the modes they leave
    // behind. Configuration 1 is the mode of AOUT1, taken from the reply of a read, and
    // configuration 3 that of AOUT3, taken from the request of a write.
    TrafficDecoder decoder;
    decoder.Decode(Record(cmdReadConfig, 0, {0, 1, 1, 0, 0}, {0, 0, 0, 0x10, 0}));  // mV, ±10 V
    decoder.Decode(Record(cmdWriteConfig, 0, {0, 3, 3, 0x30, 0x30}));               // %, ±10 V
    // C4 09 is 2500 and the 0x80 in the next byte is the sign, hence -2500 mV.
    EXPECT_EQ(decoder.Decode(Record(cmdWriteOutput, 1, {0, 0xC4, 0x09, 0x80, 0})).meaning,
              "zápis výstupu AOUT1 ← -2500 mV (+/-10000mV (+/-10V))");
    // The same 2500 in percent mode counts hundredths, hence +25,00 %.
    EXPECT_EQ(decoder.Decode(Record(cmdWriteOutput, 3, {0, 0xC4, 0x09, 0, 0})).meaning,
              "zápis výstupu AOUT3 ← +25,00 % (+/-10000 (+/-10V))");
    // Another module's output 1 is still unknown.
    TrafficRecord other = Record(cmdWriteOutput, 1, {0, 0, 0x80, 0, 0});
    // Modes are remembered per module address; what was learned from module 1 must not be applied
    // to module 2.
    other.address = 2;
    EXPECT_NE(decoder.Decode(other).meaning.find("neznámý"), std::string::npos);
    // The four bytes begin at the request's d[1], low byte first: 00 80 is 0x8000 = 32768. A mode
    // the function does not know gives no text at all, as the next check shows.
    EXPECT_EQ(OutputValueText(0x00, {0x00, 0x80, 0, 0}), "32768");
    EXPECT_EQ(OutputValueText(0xFF, {0, 0, 0, 0}), std::nullopt);
}

TEST(TrafficHistory, KeepsTheNewestWithinItsBoundAndFiltersFailures) {
    TrafficHistory history(3);
    for (int i = 0; i < 5; ++i) {
        TrafficLine line;
        line.meaning = std::to_string(i);
        line.failed = i % 2 == 1;
        history.Add(line);
    }
    ASSERT_EQ(history.Size(), 3u);
    EXPECT_EQ(history.Dropped(), 2u);
    EXPECT_EQ(history.At(0).meaning, "2");
    const auto failures = history.Shown(true);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]->meaning, "3");
    history.Clear();
    EXPECT_EQ(history.Size(), 0u);
}

TEST(TrafficCsv, FieldsWithSeparatorsOrQuotesAreQuoted) {
    TrafficLine line;
    line.time = "10:00:00.000";
    line.meaning = "identifikace → \"VE;T\"";
    // Seven fields make six separators, and empty fields keep theirs. The meaning holds a
    // semicolon and quotes, so it is wrapped in quotes and its inner quotes are doubled.
    EXPECT_EQ(TrafficCsv(line), "10:00:00.000;;;;\"identifikace → \"\"VE;T\"\"\";;");
    EXPECT_EQ(TrafficCsvHeader().find("čas;"), 0u);
}

// The window's CSV for spreadsheets: the date with the time, a word for a success, the
// duration as a bare number; a failure keeps its code and text.
TEST(TrafficCsv, TheSheetRowIsReadyForASpreadsheet) {
    TrafficDecoder decoder;
    TrafficRecord ok = Record(cmdReadStatus, 0, {}, {0x72, 0, 0, 0, 0});
    // The row starts with the date, so the record needs a real start time; the date's text is not
    // fixed here, only its length of ten characters.
    ok.started = std::chrono::system_clock::now();
    const TrafficLine good = decoder.Decode(ok);
    ASSERT_EQ(good.date.size(), 10u);
    const std::string row = TrafficSheetRow(good);
    EXPECT_EQ(row.rfind(good.date + " " + good.time + ";", 0), 0u) << row;
    EXPECT_NE(row.find(";v pořádku;12,3"), std::string::npos) << row;
    // The row must end right after the number: no unit, as a spreadsheet would then take the cell
    // for text, and no line end, which the writer of the file adds.
    EXPECT_EQ(row.substr(row.size() - 5), ";12,3");

    const TrafficLine bad =
        decoder.Decode(Record(cmdReadStatus, 0, {}, {}, 12, "Modul neodpovídá; zkontrolujte"));
    const std::string failed = TrafficSheetRow(bad);
    // The error text has a semicolon of its own, so the whole result field is quoted and the
    // duration stays in its own column.
    EXPECT_NE(failed.find(";\"chyba 12: Modul neodpovídá; zkontrolujte\";12,3"), std::string::npos)
        << failed;
    EXPECT_EQ(TrafficSheetHeader().rfind("datum a čas;", 0), 0u);
    EXPECT_EQ(std::string(kUtf8Bom), "\xEF\xBB\xBF");
}

}  // namespace
