/*
 * Drives the dialog that sends immediate values to the four analog outputs, against a simulated
 * module. Mode bytes are planted in the simulator's memory, the dialog reads them when shown and
 * names them in Label5 to Label8, and Button1 encodes Edit1 to Edit4 by those modes and writes
 * them. Results are checked in the dialog's texts and, where values must arrive, in the voltage
 * the simulator reports. A test that builds the dialog itself sets session and data before show(),
 * because showing starts the reads.
 */
#include <cmath>

#include "UiSupport.h"
#include "live/OkamAOUTForm.h"

class TestOkamAOUT : public QObject {
    Q_OBJECT
private slots:
    void labelsFromTheModesAndZapis() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start(), sim.Error().c_str());
        TData data;
        QVERIFY(sim.Connect(data));
        // The high four bits of a mode byte select the data format and the low four the range: 16
        // is 0x10, millivolts at +/-10V; 33 is 0x21, real at 0-10V; 50 is 0x32, +/-10000 at +/-5V;
        // 3 is 0x03, 0-65535 at 0-5V.
        sim.Command("mem 0 16");
        sim.Command("mem 1 33");
        sim.Command("mem 2 50");
        sim.Command("mem 3 3");
        TForm3 dialog;
        dialog.SetSession(&sim.Session());
        dialog.SetData(&data);
        QVERIFY(AndWait(&dialog, [&] { dialog.show(); }));  // the four mode reads
        QCOMPARE(Text(&dialog, "Label5"), QStringLiteral("+/-10000mV (+/-10V)"));
        QCOMPARE(Text(&dialog, "Label6"), QStringLiteral("0-10.000V (0-10V)"));
        QCOMPARE(Text(&dialog, "Label7"), QStringLiteral("+/-10000 (+/-5V)"));
        QCOMPARE(Text(&dialog, "Label8"), QStringLiteral("0-65535 (0-5V)"));
        for (const char* name : {"Edit1", "Edit2", "Edit3", "Edit4"})
            QCOMPARE(Text(&dialog, name), QStringLiteral("0"));
        // Each entry is read in its own output's format: -2500 mV is -2.5 V, "7,5" is 7.5 V with a
        // decimal comma, 5000 of 10000 is half of 5 V, and 65535 is the top of 0-5V.
        Child<QLineEdit>(&dialog, "Edit1")->setText(QStringLiteral("-2500"));
        Child<QLineEdit>(&dialog, "Edit2")->setText(QStringLiteral("7,5"));
        Child<QLineEdit>(&dialog, "Edit3")->setText(QStringLiteral("5000"));
        Child<QLineEdit>(&dialog, "Edit4")->setText(QStringLiteral("65535"));
        QVERIFY(ClickAndWait(&dialog, "Button1"));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Hodnota zapsána"));
        Render(&dialog, QStringLiteral("immediate-values"));
        const double expected[4] = {-2.5, 7.5, 2.5, 5.0};
        for (int i = 0; i < 4; ++i) {
            // The reply begins with a three-character "ok " that must be cut off, or std::stod
            // would throw. Volts are compared within 1 mV rather than for equality.
            const double volts = std::stod(sim.Command("volt " + std::to_string(i)).substr(3));
            QVERIFY2(std::abs(volts - expected[i]) < 0.001, std::to_string(volts).c_str());
        }
        // One above the 10000 mV limit of AOUT0's mode, so the entry is refused.
        Child<QLineEdit>(&dialog, "Edit1")->setText(QStringLiteral("10001"));
        QVERIFY(ClickAndWait(&dialog, "Button1"));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Chyba zadané hodnoty."));
        sim.Disconnect(data);
    }

    // Opened while the module was out of reach: "Zápis" reads the unknown modes again once it
    // answers, and the value goes out encoded for the mode read. While it does not answer,
    // nothing is sent rather than a value encoded for a guessed mode.
    void unknownModesAreReadAgainWhenTheModuleAnswers() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start(), sim.Error().c_str());
        TData data;
        QVERIFY(sim.Connect(data));
        sim.Command("mem 1 32");  // real, +/-10 V
        sim.Command("fault drop-all");
        TForm3 dialog;
        dialog.SetSession(&sim.Session());
        dialog.SetData(&data);
        // The mode reads have to run out unanswered here, hence the long limit.
        QVERIFY(AndWait(
            &dialog, [&] { dialog.show(); }, 60000));
        QCOMPARE(Text(&dialog, "Label6"), QStringLiteral("???"));
        // "???" does not stand alone: the status text names the outputs and says why.
        QVERIFY2(
            Text(&dialog, "StatusBar1Panel0")
                .startsWith(QStringLiteral(
                    " Režim výstupů AOUT0, AOUT1, AOUT2, AOUT3 nelze přečíst (Modul neodpovídá")),
            qPrintable(Text(&dialog, "StatusBar1Panel0")));
        // The simulator's own commands are still answered while the module drops its traffic, so
        // the voltage can be taken before and after the attempt.
        const std::string before = sim.Command("volt 1");
        Child<QLineEdit>(&dialog, "Edit2")->setText(QStringLiteral("2.5"));
        QVERIFY(ClickAndWait(&dialog, "Button1", 60000));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Chyba zadané hodnoty."));
        // Only Edit2 was changed, yet AOUT0 is named: the first output with an unknown mode stops
        // the whole write, AOUT1's value included.
        QCOMPARE(Text(&dialog, "LabelVystup"),
                 QStringLiteral("AOUT0: režim výstupu není známý, hodnotu nelze převést; nic "
                                "nebylo odesláno."));
        QCOMPARE(sim.Command("volt 1"), before);

        sim.Command("fault none");  // the link is back
        auto* edit = Child<QLineEdit>(&dialog, "Edit2");
        // Edit2 still holds 2.5 from the refused attempt, so the one key press has to both read
        // the modes and send the value.
        edit->setFocus();
        QVERIFY(AndWait(&dialog, [&] { QTest::keyClick(edit, Qt::Key_Return); }));  // Enter sends
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Hodnota zapsána"));
        QCOMPARE(Text(&dialog, "Label6"), QStringLiteral("+/-10.000V (+/-10V)"));
        const double volts = std::stod(sim.Command("volt 1").substr(3));
        QVERIFY2(std::abs(volts - 2.5) < 0.001, std::to_string(volts).c_str());
    }

    // A refused value names its output and puts the focus on its entry.
    void aRefusedValueNamesItsOutput() {
        DialogOnModule<TForm3> m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        TForm3& dialog = m.Open();
        // Polled rather than compared once, since the label changes only when the mode reads come
        // in.
        QTRY_COMPARE(Text(&dialog, "Label7"), QStringLiteral("0-65535 (+/-10V)"));
        QTRY_VERIFY(!dialog.Busy());
        dialog.activateWindow();
        // Above 65535, the top of this output's format.
        Child<QLineEdit>(&dialog, "Edit3")->setText(QStringLiteral("70000"));
        QVERIFY(ClickAndWait(&dialog, "Button1"));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Chyba zadané hodnoty."));
        QCOMPARE(Text(&dialog, "LabelVystup"),
                 QStringLiteral("AOUT2: hodnota neodpovídá režimu 0-65535 (+/-10V) nebo není "
                                "číslo; nic nebylo odesláno."));
        // The red, bold name is whole.
        auto* name = Child<QLabel>(&dialog, "Label3");
        // The label has to be at least as wide as its text in the bold font asks for, and still
        // end to the left of the entry it belongs to.
        QVERIFY2(
            name->width() >= name->sizeHint().width(),
            qPrintable(QStringLiteral("%1 < %2").arg(name->width()).arg(name->sizeHint().width())));
        QVERIFY(name->geometry().right() < Child<QWidget>(&dialog, "Edit3")->geometry().left());
        QTRY_COMPARE(dialog.focusWidget(), Child<QWidget>(&dialog, "Edit3"));
        QVERIFY(Child<QLabel>(&dialog, "Label3")->toolTip().contains(QStringLiteral("AOUT2")));
        QVERIFY(Child<QLabel>(&dialog, "Label2")->toolTip().isEmpty());
        Render(&dialog, QStringLiteral("immediate-values-refused"));
    }

    // A write the link loses names the output it stopped at and what took its value.
    void aFailedWriteNamesItsOutput() {
        DialogOnModule<TForm3> m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        TForm3& dialog = m.Open();
        QTRY_VERIFY(!dialog.Busy());
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" "));  // every mode known
        // The fault strikes at the third output: AOUT0 and AOUT1 already have their values by
        // then, and AOUT3 is left without its own.
        QCOMPARE(m.sim.Command("fault drop 3"), std::string("ok"));
        QVERIFY(ClickAndWait(&dialog, "Button1", 20000));
        QVERIFY(Text(&dialog, "StatusBar1Panel0") != QStringLiteral(" Hodnota zapsána"));
        QCOMPARE(Text(&dialog, "LabelVystup"),
                 QStringLiteral("Zápis AOUT2 selhal; novou hodnotu mají AOUT0 a AOUT1, AOUT2 a "
                                "AOUT3 ne."));
        // The fault is spent after that one failure, so a repeated click writes everything and
        // empties the message, with no command to clear the fault.
        QVERIFY(ClickAndWait(&dialog, "Button1", 20000));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Hodnota zapsána"));
        QCOMPARE(Text(&dialog, "LabelVystup"), QString());
    }

    // No session is set, so there are no reads to wait for: the labels are checked straight after
    // show(), and a plain Click is enough because the refusal is on the status bar at once.
    void withoutALinkEveryLabelIsUnknown() {
        TData data;
        TForm3 dialog;
        dialog.SetData(&data);
        dialog.show();
        for (const char* name : {"Label5", "Label6", "Label7", "Label8"})
            QCOMPARE(Text(&dialog, name), QStringLiteral("???"));
        Click(&dialog, "Button1");
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"),
                 QStringLiteral(" Připojení k modulu není inicializováno."));
    }
};

// The .moc include below has to stay: the Q_OBJECT class is declared in a .cpp, so its generated
// meta-object code must be compiled into this same unit.
VELTA_UI_TEST_MAIN(TestOkamAOUT)
#include "tst_OkamAOUT.moc"
