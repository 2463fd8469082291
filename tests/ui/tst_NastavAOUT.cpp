#include "UiSupport.h"
#include "config/NastavAOUTForm.h"

class TestNastavAOUT : public QObject {
    Q_OBJECT
private slots:
    void freshStartShowsTheInitialValues() {
        TData data;
        TForm4 dialog;
        dialog.SetData(&data);
        dialog.show();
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
        sim.Command("mem 76 232");
        sim.Command("mem 77 3");
        sim.Command("mem 78 128");  // -1000
        for (const char* closing : {"Button4", "Button3"}) {
            TForm4 dialog;
            dialog.SetData(&data);
            dialog.show();
            Click(&dialog, "Button2");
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
        QCOMPARE(data.Config.Address, uint8_t{42});
        SimOnCom1::Disconnect(data);
    }

    void refusedInitialValuesSendNothing() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start(), sim.Error().c_str());
        TData data;
        QVERIFY(sim.Connect(data));
        TForm4 dialog;
        dialog.SetData(&data);
        dialog.show();
        const int before = sim.Count();
        for (const char* text : {"10001", "1.5", "", "abc"}) {
            Child<QLineEdit>(&dialog, "Edit2")->setText(QString::fromUtf8(text));
            Click(&dialog, "Button1");
            QCOMPARE(Text(&dialog, "StatusBar1Panel0"),
                     QStringLiteral(" Inicializační hodnota musí být v rozsahu +/-10000."));
        }
        QCOMPARE(sim.Count(), before);
        Child<QLineEdit>(&dialog, "Edit2")->setText(QStringLiteral("-10000"));
        Click(&dialog, "Button1");
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Konfigurace zapsána."));
        QCOMPARE(sim.Command("mem 68"), std::string("ok 16"));
        QCOMPARE(sim.Command("mem 69"), std::string("ok 39"));
        QCOMPARE(sim.Command("mem 70"), std::string("ok 128"));
        SimOnCom1::Disconnect(data);
    }
};

VELTA_UI_TEST_MAIN(TestNastavAOUT)
#include "tst_NastavAOUT.moc"
