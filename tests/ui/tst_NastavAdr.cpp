#include <QTimer>

#include "UiSupport.h"
#include "config/NastavAdrForm.h"

class TestNastavAdr : public QObject {
    Q_OBJECT
private slots:
    void showsTheRecordAndOkCancelKeepTheOtherFields() {
        TData data;
        data.Config.InitialValue = {1, -2, 3, -4};  // the output dialog's fields
        {
            TForm12 dialog;
            dialog.SetData(&data);
            dialog.show();
            QCOMPARE(Text(&dialog, "Edit1"), QStringLiteral("1"));
            QCOMPARE(Text(&dialog, "ComboBox1"), QStringLiteral("9600 Bd"));
            Render(&dialog, QStringLiteral("address-speed"));
            Child<QLineEdit>(&dialog, "Edit1")->setText(QStringLiteral("12"));
            Child<QComboBox>(&dialog, "ComboBox1")->setCurrentIndex(6);
            Click(&dialog, "Button4");  // Cancel
        }
        ModuleConfig unchanged;
        unchanged.InitialValue = {1, -2, 3, -4};
        QVERIFY(data.Config == unchanged);
        {
            TForm12 dialog;
            dialog.SetData(&data);
            dialog.show();
            Child<QLineEdit>(&dialog, "Edit1")->setText(QStringLiteral("12"));
            Child<QComboBox>(&dialog, "ComboBox1")->setCurrentIndex(6);
            Click(&dialog, "Button3");  // Ok, no link needed
            QVERIFY(dialog.isHidden());
        }
        QCOMPARE(data.Config.Address, uint8_t{12});
        QCOMPARE(data.Config.SpeedCode, uint8_t{8});
        QCOMPARE(data.Config.InitialValue, (std::array<int32_t, 4>{1, -2, 3, -4}));
        {
            // A refused address closes too, and stores nothing.
            TForm12 dialog;
            dialog.SetData(&data);
            dialog.show();
            Child<QLineEdit>(&dialog, "Edit1")->setText(QStringLiteral("256"));
            Click(&dialog, "Button3");
            QVERIFY(dialog.isHidden());
        }
        QCOMPARE(data.Config.Address, uint8_t{12});
    }

    void refusedEntriesSendNothing() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start(), sim.Error().c_str());
        TData data;
        QVERIFY(sim.Connect(data));
        TForm12 dialog;
        dialog.SetData(&data);
        dialog.show();
        const int before = sim.Count();
        for (const char* text : {"256", "-1", "abc"}) {
            Child<QLineEdit>(&dialog, "Edit1")->setText(QString::fromUtf8(text));
            Click(&dialog, "Button1");
            QCOMPARE(Text(&dialog, "StatusBar1Panel0"),
                     QStringLiteral(" Adresa modulu musí být v rozsahu 0-255."));
        }
        QCOMPARE(sim.Count(), before);
        SimOnCom1::Disconnect(data);
    }

    void readAndWriteThroughTheButtons() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start(), sim.Error().c_str());
        TData data;
        QVERIFY(sim.Connect(data));
        sim.Command("mem 62 1");  // a code the list does not offer
        TForm12 dialog;
        dialog.SetData(&data);
        dialog.show();
        Click(&dialog, "Button2");  // Přečíst
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Konfigurace přečtena."));
        QCOMPARE(Child<QComboBox>(&dialog, "ComboBox1")->currentIndex(), -1);
        // An empty speed list is refused rather than written as 1200 Bd.
        Click(&dialog, "Button1");
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"),
                 QStringLiteral(" Komunikační rychlost musí být v rozsahu 600Bd-115200Bd."));
        QCOMPARE(sim.Command("mem 62"), std::string("ok 1"));

        Child<QLineEdit>(&dialog, "Edit1")->setText(QStringLiteral("5"));
        Child<QComboBox>(&dialog, "ComboBox1")->setCurrentIndex(3);
        Click(&dialog, "Button1");  // Zapsat
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Konfigurace zapsána."));
        QCOMPARE(sim.Command("mem 63"), std::string("ok 5"));
        QCOMPARE(sim.Command("mem 62"), std::string("ok 5"));
        QVERIFY(Child<QPushButton>(&dialog, "Button1")->isEnabled());
        QCOMPARE(data.ModuleAddress, uint8_t{1});
        QCOMPARE(data.Config.Address, uint8_t{1});  // only Ok stores
        SimOnCom1::Disconnect(data);

        Click(&dialog, "Button2");
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"),
                 QStringLiteral(" Připojení k modulu není inicializováno."));
    }

    // Events run between the requests of a sequence; a second press then must not start a
    // second sequence, and closing waits for the first to end.
    void aSecondPressDuringASequenceIsIgnored() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start(), sim.Error().c_str());
        TData data;
        QVERIFY(sim.Connect(data));
        sim.Command("fault delay 20");
        TForm12 dialog;
        dialog.SetData(&data);
        dialog.show();
        auto* zapsat = Child<QPushButton>(&dialog, "Button1");
        bool pressedDuring = false, enabledDuring = true;
        QTimer::singleShot(0, &dialog, [&] {
            pressedDuring = true;
            enabledDuring = zapsat->isEnabled();
            zapsat->click();
            dialog.reject();
        });
        const int before = sim.Count();
        zapsat->click();
        QVERIFY(pressedDuring);
        QVERIFY(!enabledDuring);
        QCOMPARE(sim.Count() - before, 4);  // two writes, two read-backs: one sequence
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Konfigurace zapsána."));
        QVERIFY(dialog.isVisible());
        QVERIFY(zapsat->isEnabled());
        SimOnCom1::Disconnect(data);
    }
};

VELTA_UI_TEST_MAIN(TestNastavAdr)
#include "tst_NastavAdr.moc"
