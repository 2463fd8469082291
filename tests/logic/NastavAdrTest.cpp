/*
 * Checks the dialog that changes a module's address and speed: its entries, its transfers and the
 * hint shown afterwards. The address lives in module memory at 63 and the speed code at 62, and
 * both reads and writes take the address first, so a failure there leaves the speed alone. Written
 * values do not change the running link; the module takes them up only when it restarts. The tests
 * without SimModule need no simulator, while the others connect to one and set faults only after
 * that.
 */
#include "SimFixture.h"
#include "config/NastavAdr.h"

TEST(AddressEntries, ChecksOfTheWindowEntries) {
    struct Case {
        const char* address;
        int position;
        bool ok;
        uint8_t address_stored, code;
        const char* text;
    };
    // A list position becomes a speed code by adding 2, so position 2 stores code 4. Rejected
    // entries leave the fresh record's address 1 and code 4 in place. A leading $ marks
    // hexadecimal, so $FF is 255, the highest address accepted.
    const Case cases[] = {
        {"7", 2, true, 7, 4, " "},
        {"$FF", 6, true, 255, 8, " "},
        {"0", 0, true, 0, 2, " "},
        {"256", 2, false, 1, 4, NastavAdr::kAddressRangeText},
        {"-1", 2, false, 1, 4, NastavAdr::kAddressRangeText},
        {"abc", 2, false, 1, 4, NastavAdr::kAddressRangeText},
        {"", 2, false, 1, 4, NastavAdr::kAddressRangeText},
        // An empty speed list is refused; the address has been taken already.
        {"9", -1, false, 9, 4, NastavAdr::kSpeedRangeText},
    };
    for (const Case& c : cases) {
        ModuleConfig record;
        RecordingSink sink;
        EXPECT_EQ(NastavAdr::TakeEntries(c.address, c.position, record, sink), c.ok) << c.address;
        EXPECT_EQ(record.Address, c.address_stored) << c.address;
        EXPECT_EQ(record.SpeedCode, c.code) << c.address;
        EXPECT_EQ(sink.Last(), c.text) << c.address;
    }
    // The reverse of the mapping above: code 4 is position 2. Codes 1 and 9 lie just outside the
    // list, which runs from 2 to 8, and give -1, the position that TakeEntries refuses.
    EXPECT_EQ(NastavAdr::SpeedPositionOf(4), 2);
    EXPECT_EQ(NastavAdr::SpeedPositionOf(1), -1);
    EXPECT_EQ(NastavAdr::SpeedPositionOf(9), -1);
}

TEST_F(SimModule, AddressDialogReadsBothBytes) {
    StartAndConnect();
    SetMem(63, 7);
    SetMem(62, 8);
    ModuleConfig record;
    // A value of another dialog, set to show that reading changes just the address and speed in
    // the record.
    record.InitialValue[1] = 123;
    RecordingSink sink;
    NastavAdr::ReadAddressAndSpeed(session_, data_, record, sink);
    EXPECT_EQ(record.Address, 7);
    EXPECT_EQ(record.SpeedCode, 8);
    EXPECT_EQ(record.InitialValue[1], 123);
    const std::vector<std::string> expected = {
        " Probíhá čtení konfigurace z modulu (0 %)", " Probíhá čtení konfigurace z modulu (50 %)",
        " Probíhá čtení konfigurace z modulu (100 %)", " Konfigurace přečtena."};
    EXPECT_EQ(sink.texts, expected);
    EXPECT_EQ(sink.waited, 1);
}

TEST_F(SimModule, NewAddressAnswersOnlyAfterARestart) {
    // Both runs of the simulator use this one memory file; without it the written address and
    // speed would not outlast the stop.
    const std::string memory = dir_.File("module.mem");
    Start({"--memory", memory});
    Connect();
    ModuleConfig record;
    record.Address = 9;
    record.SpeedCode = 5;
    RecordingSink sink;
    NastavAdr::WriteAddressAndSpeed(session_, data_, record, sink);
    EXPECT_EQ(sink.Last(), " Konfigurace zapsána.");
    EXPECT_EQ(Mem(63), 9);
    EXPECT_EQ(Mem(62), 5);
    // The program's link is untouched and the module still answers under the old ones.
    EXPECT_EQ(data_.ModuleAddress, 1);
    EXPECT_EQ(data_.BaudRate, 9600u);
    EXPECT_TRUE(data_.Connected);
    // The simulator reports the address and speed code it is using, which at this point differ
    // from the bytes just stored at 63 and 62.
    EXPECT_EQ(sim_.Command("addr"), "ok 1 4");

    // Power cycle: the module takes the new address and speed from its memory.
    uint32_t handle = data_.LinkHandle;
    // The old link is closed and marked as gone before the simulator stops, so that the connection
    // below starts afresh.
    DrvDone(data_.InterfaceType, handle);
    data_.Connected = false;
    sim_.Stop();
    Start({"--memory", memory});
    EXPECT_EQ(sim_.Command("addr"), "ok 9 5");
    // The entries must name the new address 9 and speed code 5, since the restarted module no
    // longer uses 1 and 4. Code 5 is 19200 Bd, as the last check confirms.
    ConnectionEntries e{"9", "1", "", "", 5, itCom, 0, 0, std::nullopt};
    ConnectModule(session_, data_, e, sink);
    EXPECT_TRUE(data_.Connected) << sink.Last();
    EXPECT_EQ(data_.ModuleAddress, 9);
    EXPECT_EQ(data_.BaudRate, 19200u);
}

TEST_F(SimModule, AFailedAddressWriteNeverWritesTheSpeed) {
    StartAndConnect();
    Fault("ignore-write 63");
    // Counting starts after connecting and setting the fault, so the difference covers the
    // dialog's exchanges alone.
    const int before = Count();
    ModuleConfig record;
    record.Address = 20;
    record.SpeedCode = 8;
    RecordingSink sink;
    NastavAdr::WriteAddressAndSpeed(session_, data_, record, sink);
    EXPECT_EQ(sink.Last(), " Chyba zápisu dat.");
    EXPECT_EQ(Count() - before, 2);  // the write and its read-back
    EXPECT_EQ(Mem(63), 1);
    // Code 8 was never sent. Had the job gone on after the failed address, a restart would bring
    // the module up at a new speed under its old address.
    EXPECT_EQ(Mem(62), 4);
}

// After a failed write the module's address and speed are read back without covering the
// write's text, and the field that failed is named; a link that is gone says so instead.
TEST_F(SimModule, AFailedAddressWriteReadsTheModuleBackAndNamesTheField) {
    StartAndConnect();
    const struct {
        const char* fault;
        uint8_t address, speedCode;
        // Each case changes one value and blocks that same byte. In the second, address 1 equals
        // the module's own, so its write verifies and the job goes on to the speed, where it
        // fails.
        const char* field;
    } cases[] = {{"ignore-write 63", 20, 4, "adresa modulu"},
                 {"ignore-write 62", 1, 8, "komunikační rychlost"}};
    for (const auto& c : cases) {
        Fault(c.fault);
        ModuleConfig record;
        record.Address = c.address;
        record.SpeedCode = c.speedCode;
        record.InitialValue = {7, 7, 7, 7};
        RecordingSink sink;
        const NastavAdr::WriteOutcome out =
            NastavAdr::WriteAddressAndSpeedAndConfirm(session_, data_, record, sink);
        EXPECT_EQ(out.result.kind, Result::Kind::Mismatch) << c.fault;
        EXPECT_EQ(sink.Last(), " Chyba zápisu dat.") << c.fault;
        EXPECT_EQ(out.field, c.field);
        EXPECT_TRUE(out.readBack);
        // The blocked byte was the one that differed, so in both cases the module still holds
        // address 1 and code 4.
        EXPECT_EQ(out.module.Address, 1);
        EXPECT_EQ(out.module.SpeedCode, 4);
        EXPECT_EQ(out.module.InitialValue, record.InitialValue);  // not this dialog's fields
        EXPECT_EQ(out.note, std::string("Nezapsáno: ") + c.field +
                                ". Okno ukazuje hodnoty přečtené z modulu.");
        Fault("none");
    }
    // With no answers at all the write ends as Failed rather than Mismatch, and the read-back that
    // follows fails too.
    Fault("drop-all");
    ModuleConfig record;
    record.Address = 20;
    RecordingSink sink;
    const NastavAdr::WriteOutcome gone =
        NastavAdr::WriteAddressAndSpeedAndConfirm(session_, data_, record, sink);
    EXPECT_EQ(gone.result.kind, Result::Kind::Failed);
    EXPECT_FALSE(gone.readBack);
    EXPECT_EQ(gone.module.Address, 20);  // the window keeps what was typed
    // Position 0 makes this a test of the beginning only; the reason that follows the colon is
    // left open.
    EXPECT_EQ(gone.note.rfind("Nezapsáno: adresa modulu. Hodnoty v modulu nelze přečíst: ", 0), 0u)
        << gone.note;
}

TEST_F(SimModule, AFailedSecondReadKeepsTheAddressRead) {
    StartAndConnect();
    SetMem(63, 33);
    // The first read, of the address, gets through and the second, of the speed code, is lost.
    Fault("drop 2");
    ModuleConfig record;
    RecordingSink sink;
    NastavAdr::ReadAddressAndSpeed(session_, data_, record, sink);
    EXPECT_EQ(record.Address, 33);
    EXPECT_EQ(record.SpeedCode, 4);
    EXPECT_EQ(sink.texts[1], " Probíhá čtení konfigurace z modulu (50 %)");
    // Two progress texts, 0 % and 50 %, then the failure text; neither 100 % nor the closing text
    // appears.
    EXPECT_EQ(sink.texts.size(), 3u);
    EXPECT_EQ(sink.Last()[0], ' ');
    EXPECT_GT(sink.Last().size(), 1u);
    // A lost answer fails the read but does not mark the link as disconnected.
    EXPECT_TRUE(data_.Connected);
}

TEST(AddressDialogWithoutLink, SendsNothingAndShowsNothing) {
    TData data;
    ModuleSession session;
    ModuleConfig record;
    RecordingSink sink;
    NastavAdr::ReadAddressAndSpeed(session, data, record, sink);
    NastavAdr::WriteAddressAndSpeed(session, data, record, sink);
    // Without a link both calls return before their first progress text, and no error text is
    // shown either.
    EXPECT_TRUE(sink.texts.empty());
}

// The module answers at new values only after a power cycle: the hint names what differs
// from the link, and nothing when the link's values were written (or there is no link).
TEST(AddressEntries, PowerCycleHint) {
    // The hint is worked out from these fields and the record alone, so no module or session is
    // needed.
    TData data;
    data.Connected = true;
    data.LinkHandle = 1;
    data.ModuleAddress = 1;
    data.BaudRate = 9600;
    const std::string after = " až po vypnutí a zapnutí napájení; do té doby na ";
    struct Case {
        uint8_t address, code;
        std::string text;
    };
    // The link's 9600 Bd corresponds to code 4, so {1, 4} differs in nothing and gives no hint.
    // With {5, 4} only the address is named, with {1, 8} only the speed, and {5, 5} names both.
    const Case cases[] = {
        {1, 4, ""},
        {5, 5,
         "Modul odpovídá na nové adrese 5 a rychlosti 19200 Bd" + after +
             "adrese 1 a rychlosti 9600 Bd."},
        {5, 4, "Modul odpovídá na nové adrese 5" + after + "adrese 1."},
        {1, 8, "Modul odpovídá na nové rychlosti 115200 Bd" + after + "rychlosti 9600 Bd."},
        // A code the module may hold but no speed has (read back, not written).
        {1, 12, "Modul odpovídá na nové rychlosti s kódem 12" + after + "rychlosti 9600 Bd."},
    };
    for (const Case& c : cases) {
        ModuleConfig record;
        record.Address = c.address;
        record.SpeedCode = c.code;
        EXPECT_EQ(NastavAdr::PowerCycleHint(data, record), c.text)
            << int(c.address) << " " << int(c.code);
    }
    ModuleConfig other;
    other.Address = 7;
    // Address 7 differs from the link's 1 and would give a hint; clearing the flag alone is enough
    // to silence it.
    data.Connected = false;
    EXPECT_EQ(NastavAdr::PowerCycleHint(data, other), "");
}
