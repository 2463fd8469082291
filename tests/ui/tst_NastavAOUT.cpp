/*
 * Checks the window that sets the range, format and power-up value of the four outputs, mostly
 * against a simulated module. Two stores are involved: Button1 writes the entries to the module's
 * memory and Button2 reads them back, while Button3 stores the window's values in the program's
 * data and Button4 drops them. The tests look into the simulated memory directly, cell by cell, so
 * they also pin down how a value is laid out there. Reads and writes run as sequences in the
 * background, so a test either waits for the end or deliberately looks at the window in the
 * middle.
 */
#include "UiSupport.h"
#include "config/NastavAOUTForm.h"

// For output n, the range and format share cell n, and the power-up value starts at cell 64 + 4 *
// n. The value is kept as a magnitude, low byte first, followed by a sign byte that is 128 for
// negative numbers.
class TestNastavAOUT : public QObject {
    Q_OBJECT
private slots:
    void freshStartShowsTheInitialValues() {
        TData data;
        TForm4 dialog;
        dialog.SetData(&data);
        dialog.show();
        // The controls come in groups of four, one per output: ComboBox1 to 4 hold the range,
        // ComboBox5 to 8 the format and Edit1 to 4 the power-up value. AOUT3 therefore belongs to
        // ComboBox4, ComboBox8 and Edit4.
        for (const char* name : {"ComboBox1", "ComboBox2", "ComboBox3", "ComboBox4"})
            QCOMPARE(Text(&dialog, name), QStringLiteral("+/- 10V"));
        for (const char* name : {"ComboBox5", "ComboBox6", "ComboBox7", "ComboBox8"})
            QCOMPARE(Text(&dialog, name), QStringLiteral("Bin, 0-65535"));
        for (const char* name : {"Edit1", "Edit2", "Edit3", "Edit4"})
            QCOMPARE(Text(&dialog, name), QStringLiteral("0"));
        Render(&dialog, QStringLiteral("output-configuration"));
    }

    void okAfterReadStoresWhatWasReadCancelDoesNot() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start(), sim.Error().c_str());
        TData data;
        QVERIFY(sim.Connect(data));
        data.Config.Address = 42;  // the address dialog's field
        sim.Command("mem 3 51");   // AOUT3: 0 - 5V, percent
        // 3 * 256 + 232 = 1000, and the 128 in cell 78 makes it negative.
        sim.Command("mem 76 232");
        sim.Command("mem 77 3");
        sim.Command("mem 78 128");  // -1000
        // Cancel comes first on purpose: after Ok the data would already hold -1000, and a Cancel
        // that stored something would go unnoticed.
        for (const char* closing : {"Button4", "Button3"}) {
            TForm4 dialog;
            dialog.SetSession(&sim.Session());
            dialog.SetData(&data);
            dialog.show();
            QVERIFY(ClickAndWait(&dialog, "Button2"));
            QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Konfigurace přečtena."));
            QCOMPARE(Text(&dialog, "Edit4"), QStringLiteral("-1000"));
            QCOMPARE(Text(&dialog, "ComboBox4"), QStringLiteral("0 - 5V"));
            QCOMPARE(Text(&dialog, "ComboBox8"), QStringLiteral("Procenta, max. +/-10000"));
            Click(&dialog, closing);
            QVERIFY(dialog.isHidden());
            if (QByteArray(closing) == "Button4") QCOMPARE(data.Config.InitialValue[3], 0);
        }
        QCOMPARE(data.Config.InitialValue[3], -1000);
        QCOMPARE(data.Config.Range[3], uint8_t{3});
        QCOMPARE(data.Config.Format[3], uint8_t{3});
        // Ok must store this window's fields alone; the address set before the loop has to
        // survive.
        QCOMPARE(data.Config.Address, uint8_t{42});
        sim.Disconnect(data);
    }

    void refusedInitialValuesSendNothing() {
        DialogOnModule<TForm4> m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        TForm4& dialog = m.Open();
        SimOnCom1& sim = m.sim;
        TData& data = m.data;
        // The simulator's count is compared after the refused entries, to prove that the check
        // comes before any traffic.
        const int before = sim.Count();
        // The entries are one past the limit, a fraction, nothing at all and letters. The limit
        // itself is allowed, as the -10000 below shows.
        for (const char* text : {"10001", "1.5", "", "abc"}) {
            Child<QLineEdit>(&dialog, "Edit2")->setText(QString::fromUtf8(text));
            Click(&dialog, "Button1");
            QCOMPARE(Text(&dialog, "StatusBar1Panel0"),
                     QStringLiteral(" Inicializační hodnota musí být v rozsahu +/-10000."));
        }
        QCOMPARE(sim.Count(), before);
        Child<QLineEdit>(&dialog, "Edit2")->setText(QStringLiteral("-10000"));
        QVERIFY(ClickAndWait(&dialog, "Button1"));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Konfigurace zapsána."));
        // Cells 68 to 70 belong to output 1: 39 * 256 + 16 = 10000, with 128 as the sign.
        QCOMPARE(sim.Command("mem 68"), std::string("ok 16"));
        QCOMPARE(sim.Command("mem 69"), std::string("ok 39"));
        QCOMPARE(sim.Command("mem 70"), std::string("ok 128"));
        sim.Disconnect(data);
    }

    // A byte that ignores writes (AOUT2's power-up value, 600 in the module): the status text
    // stays the specified one, the window shows the module's 600 rather than the 700 typed, and
    // the line below the buttons names the field.
    void aFailedWriteShowsTheModulesValuesAndNamesTheField() {
        DialogOnModule<TForm4> m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        m.sim.Command("mem 72 88");  // 600 = 2 * 256 + 88
        m.sim.Command("mem 73 2");
        // Just the low byte of the value is stuck. The 700 typed below is 2 * 256 + 188, so its
        // high byte equals the 2 already there; the low byte stays 88 and the module still holds
        // 600.
        QCOMPARE(m.sim.Command("fault ignore-write 72"), std::string("ok"));
        TForm4& dialog = m.Open();
        Child<QLineEdit>(&dialog, "Edit1")->setText(QStringLiteral("100"));
        Child<QLineEdit>(&dialog, "Edit3")->setText(QStringLiteral("700"));
        QVERIFY(ClickAndWait(&dialog, "Button1"));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Chyba zápisu dat."));
        QCOMPARE(Text(&dialog, "Edit3"), QStringLiteral("600"));
        QCOMPARE(Text(&dialog, "Edit1"), QStringLiteral("100"));  // written before the failure
        QCOMPARE(Text(&dialog, "LabelChyba"),
                 QStringLiteral("Nezapsáno: AOUT2, počáteční hodnota. Okno ukazuje hodnoty "
                                "přečtené z modulu."));
        // The values read back go into the window's working record as well, not just into the edit
        // field.
        QCOMPARE(dialog.WorkingRecord().InitialValue[2], 600);
        // The label's size may settle only after further events, so the check is repeated until it
        // holds.
        QTRY_VERIFY(dialog.findChild<StatusPanel*>(QStringLiteral("LabelChyba"))->ShowsWholeText());
        Render(&dialog, QStringLiteral("output-configuration-failed-write"));
        // The next read or write starts without it.
        QVERIFY(ClickAndWait(&dialog, "Button2"));
        QCOMPARE(Text(&dialog, "LabelChyba"), QString());
    }

    // Nothing can be typed while a read or a write runs; afterwards the window shows the
    // module's values, and a failed read leaves what was typed.
    void entriesAreLockedDuringASequence() {
        DialogOnModule<TForm4> m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        // Slower replies keep the sequence running long enough for the locked controls to be
        // examined.
        m.sim.Command("fault delay 5");
        TForm4& dialog = m.Open();
        auto* edit = Child<QLineEdit>(&dialog, "Edit1");
        // "$" marks a hexadecimal entry: $1F4 is 256 + 240 + 4 = 500. After the write the field
        // shows the module's value in decimal.
        edit->setText(QStringLiteral("$1F4"));
        // The spy must exist before the press, or the end of the sequence could be missed.
        QSignalSpy finished(&dialog, &SessionDialog::sequenceFinished);
        Click(&dialog, "Button1");
        for (const char* name : {"Edit1", "Edit4", "ComboBox1", "ComboBox8"})
            QVERIFY2(!Child<QWidget>(&dialog, name)->isEnabled(), name);
        QVERIFY(!Child<QPushButton>(&dialog, "Button2")->isEnabled());
        QTest::keyClicks(edit, QStringLiteral("7"));  // typed during the write: not taken
        QVERIFY(finished.wait(20000));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Konfigurace zapsána."));
        QVERIFY(edit->isEnabled());
        QCOMPARE(edit->text(), QStringLiteral("500"));
        // The low byte of 500, which is 1 * 256 + 244.
        QCOMPARE(m.sim.Command("mem 64"), std::string("ok 244"));

        // With no replies the read must fail, and the 1234 typed next must stay in the field.
        m.sim.Command("fault drop-all");
        edit->setText(QStringLiteral("1234"));
        QVERIFY(ClickAndWait(&dialog, "Button2", 30000));
        QVERIFY(Text(&dialog, "StatusBar1Panel0") != QStringLiteral(" Konfigurace přečtena."));
        QCOMPARE(edit->text(), QStringLiteral("1234"));
        QVERIFY(edit->isEnabled());
    }

    // Closing while the twenty bytes are written lets the write finish: the window says it
    // is finishing, stays until the last byte has been read back, then closes.
    void closingDuringAWriteLetsItFinish() {
        DialogOnModule<TForm4> m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        m.sim.Command("fault delay 10");
        TForm4& dialog = m.Open();
        SimOnCom1& sim = m.sim;
        TData& data = m.data;
        const char* values[4] = {"-10000", "1234", "10000", "-1"};
        // The ranges run 3, 2, 1, 0 while the formats run 0, 1, 2, 3, so no output has the same
        // code for both. Swapped halves of the shared byte, or swapped outputs, would show in the
        // memory.
        for (int i = 0; i < 4; ++i) {
            const QByteArray edit = "Edit" + QByteArray::number(i + 1);
            Child<QLineEdit>(&dialog, edit.constData())->setText(QString::fromUtf8(values[i]));
            Child<QComboBox>(&dialog, ("ComboBox" + QByteArray::number(i + 1)).constData())
                ->setCurrentIndex(3 - i);
            Child<QComboBox>(&dialog, ("ComboBox" + QByteArray::number(i + 5)).constData())
                ->setCurrentIndex(i);
        }
        QSignalSpy finished(&dialog, &SessionDialog::sequenceFinished);
        Click(&dialog, "Button1");
        QVERIFY(!Child<QPushButton>(&dialog, "Button4")->isEnabled());
        // Both ways of closing are tried while the write runs, and neither may hide the window
        // yet.
        Click(&dialog, "Button4");  // Cancel during the write
        dialog.close();             // and the window's close button
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.windowTitle().endsWith(QString::fromUtf8(kFinishingCaption)));
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isHidden(), 20000);
        // Exactly one sequence has ended: the attempts to close neither cut it in two nor started
        // another.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Konfigurace zapsána."));
        // Pairs of cell and expected content. The format is the upper half of the shared byte and
        // the range the lower, so output 1 with format 1 and range 2 gives 0x12. Its value 1234 is
        // 4 * 256 + 210, and the -1 of output 3 is stored as 1, 0, 128.
        const int expected[][2] = {{64, 16},  {65, 39}, {66, 128}, {67, 0},   {0, 0x03}, {68, 210},
                                   {69, 4},   {70, 0},  {1, 0x12}, {72, 16},  {73, 39},  {74, 0},
                                   {2, 0x21}, {76, 1},  {77, 0},   {78, 128}, {3, 0x30}};
        for (const auto& [address, value] : expected)
            QCOMPARE(sim.Command("mem " + std::to_string(address)), "ok " + std::to_string(value));
        sim.Disconnect(data);
    }
};

VELTA_UI_TEST_MAIN(TestNastavAOUT)
#include "tst_NastavAOUT.moc"
