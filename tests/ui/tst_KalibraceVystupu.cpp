/*
 * Checks the output calibration window against a simulated module whose converter errors are given
 * at start. The simulator also plays the voltmeter: a test reads the output voltage from it and
 * types it into the window, which passes it to the calibration procedure. A run moves the
 * procedure's step from 0 to 1 and 2 and back to 0, after which the voltage is measured again. The
 * session, the data and an open link must be in place before the first press; without them the
 * window only reports that there is no connection.
 */
#include <QPlainTextEdit>
#include <QScrollBar>
#include <cstdio>

#include "UiSupport.h"
#include "config/KalibraceVystupuForm.h"
#include "live/OkamAOUT.h"

namespace {

// Cuts the three leading characters "ok " off the reply, so "ok 0.012" gives 0.012. A reply
// without a number makes std::stod throw, which fails the test.
double Volt(SimOnCom1& sim, int output) {
    return std::stod(sim.Command("volt " + std::to_string(output)).substr(3));
}

// The voltmeter's reading as a technician types it.
QString Reading(double volts) { return QString::number(volts, 'f', 4).replace('.', ','); }

}  // namespace

class TestKalibraceVystupu : public QObject {
    Q_OBJECT
private slots:
    void freshDialog() {
        TData data;
        TFormKalibraceVystupu dialog;
        dialog.SetData(&data);
        dialog.show();
        QCOMPARE(Text(&dialog, "Edit2"), QStringLiteral("0,0"));
        QCOMPARE(Child<QPlainTextEdit>(&dialog, "Memo1")->toPlainText(),
                 QStringLiteral("Vyber kalibrovaný výstup a stiskni tlačítko Kalibrace."));
        QCOMPARE(Text(&dialog, "ComboBox2"), QStringLiteral("AOUT0"));
        // No session has been set, so the press must end with a message and leave the procedure at
        // step 0.
        QVERIFY(ClickAndWait(&dialog, "Button1"));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"),
                 QStringLiteral(" Připojení k modulu není inicializováno."));
        QCOMPARE(dialog.Procedure().CalibrationStep(), uint8_t{0});
    }

    // A converter off by +12 mV and +0.3 % gain, calibrated through the window's handlers.
    void calibratesAgainstTheVoltmeter() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start({"--offset-error", "2:0.012", "--gain-error", "2:1.003"}),
                 sim.Error().c_str());
        TData data;
        QVERIFY(sim.Connect(data));
        // The same 32 is given for output 2 in the WriteOutputs call below, so the module and the
        // writer agree on how the value is coded.
        sim.Command("mem 2 32");  // real, +/-10 V
        TFormKalibraceVystupu dialog;
        dialog.SetSession(&sim.Session());
        dialog.SetData(&data);
        dialog.show();
        Child<QComboBox>(&dialog, "ComboBox2")->setCurrentIndex(2);
        QVERIFY(ClickAndWait(&dialog, "Button1"));
        QCOMPARE(dialog.Procedure().CalibrationStep(), uint8_t{1});
        // The output is fixed once the procedure has started; the memo must still name output 2 at
        // the end.
        Child<QComboBox>(&dialog, "ComboBox2")->setCurrentIndex(0);  // changes nothing now
        auto* edit = Child<QLineEdit>(&dialog, "Edit2");
        edit->setText(Reading(Volt(sim, 2)));
        QVERIFY(ClickAndWait(&dialog, "Button2"));
        QCOMPARE(dialog.Procedure().CalibrationStep(), uint8_t{2});
        // The voltage is measured again for the second step; the first reading belongs to the
        // previous one.
        edit->setText(Reading(Volt(sim, 2)));
        QVERIFY(ClickAndWait(&dialog, "Button2"));
        QCOMPARE(dialog.Procedure().CalibrationStep(), uint8_t{0});
        // Uncorrected, the offset alone would leave 12 mV here, twelve times the limit.
        QVERIFY(std::abs(Volt(sim, 2)) < 0.001);
        const QString memo = Child<QPlainTextEdit>(&dialog, "Memo1")->toPlainText();
        QVERIFY(memo.contains(QStringLiteral("Kalibrovaný výstup 2")));
        QVERIFY(memo.contains(QStringLiteral("Výstup zkalibrován.")));
        Render(&dialog, QStringLiteral("calibration"));

        RecordingSink sink;
        // Zero alone would not reveal a wrong gain, so 5 V is written too. Uncorrected, the output
        // would give about 5 * 1.003 + 0.012 = 5.027 V.
        OkamAOUT::WriteOutputs(sim.Session(), data, 1, {0, 0, 32, 0}, {"0", "0", "5.000", "0"},
                               sink);
        QVERIFY2(std::abs(Volt(sim, 2) - 5.0) < 0.001, std::to_string(Volt(sim, 2)).c_str());
        sim.Disconnect(data);
    }

    // A user who has scrolled the memo up still sees each new instruction.
    void newInstructionsScrollIntoView() {
        DialogOnModule<TFormKalibraceVystupu> m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        TFormKalibraceVystupu& dialog = m.Open();
        SimOnCom1& sim = m.sim;
        TData& data = m.data;
        // The scroll range and the cursor position depend on the layout, so the window must be on
        // screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* memo = Child<QPlainTextEdit>(&dialog, "Memo1");
        auto* bar = memo->verticalScrollBar();
        for (int round = 0; round < 3; ++round) {  // enough lines to scroll
            QVERIFY(ClickAndWait(&dialog, "Button1"));
            QVERIFY(ClickAndWait(&dialog, "Button4"));
        }
        // Without a scroll range, value and maximum would both be 0 and the comparison below would
        // pass without any scrolling.
        QVERIFY(bar->maximum() > 0);
        bar->setValue(0);
        QVERIFY(ClickAndWait(&dialog, "Button1"));
        QCOMPARE(bar->value(), bar->maximum());
        const QString last = memo->toPlainText().split('\n').last();
        QCOMPARE(last,
                 QStringLiteral("Zadej naměřenou hodnotu výstupu a stiskni tlačítko Potvrzení."));
        // The last line lies inside the visible part.
        const QRect cursor = memo->cursorRect(memo->textCursor());
        QVERIFY(memo->viewport()->rect().contains(cursor.center()));
        sim.Disconnect(data);
    }
};

VELTA_UI_TEST_MAIN(TestKalibraceVystupu)
#include "tst_KalibraceVystupu.moc"
