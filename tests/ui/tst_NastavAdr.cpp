#include <QEvent>
#include <QTimer>
#include <tuple>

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

    // A byte that ignores writes: the status text stays the specified one, the window then
    // shows what the module holds (read back), and the line below names the field.
    void aFailedWriteShowsTheModulesValuesAndNamesTheField() {
        DialogOnModule<TForm12> m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        TForm12& dialog = m.Open();
        for (const auto& [fault, address, speed, field, shownAddress, shownSpeed] :
             {std::tuple{"fault ignore-write 63", "5", 3, "adresa modulu", "1", "9600 Bd"},
              std::tuple{"fault ignore-write 62", "1", 4, "komunikační rychlost", "1",
                         "9600 Bd"}}) {
            QCOMPARE(m.sim.Command(fault), std::string("ok"));
            Child<QLineEdit>(&dialog, "Edit1")->setText(QString::fromUtf8(address));
            Child<QComboBox>(&dialog, "ComboBox1")->setCurrentIndex(speed);
            QVERIFY(ClickAndWait(&dialog, "Button1"));
            QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Chyba zápisu dat."));
            QCOMPARE(Text(&dialog, "Edit1"), QString::fromUtf8(shownAddress));
            QCOMPARE(Text(&dialog, "ComboBox1"), QString::fromUtf8(shownSpeed));
            QCOMPARE(Text(&dialog, "LabelPoZapisu"),
                     QStringLiteral("Nezapsáno: ") + QString::fromUtf8(field) +
                         QStringLiteral(". Okno ukazuje hodnoty přečtené z modulu."));
            QCOMPARE(m.sim.Command("fault none"), std::string("ok"));
        }
        QTRY_VERIFY(
            dialog.findChild<StatusPanel*>(QStringLiteral("LabelPoZapisu"))->ShowsWholeText());
        Render(&dialog, QStringLiteral("address-speed-failed-write"));
    }

    void refusedEntriesSendNothing() {
        DialogOnModule<TForm12> m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        TForm12& dialog = m.Open();
        SimOnCom1& sim = m.sim;
        TData& data = m.data;
        const int before = sim.Count();
        for (const char* text : {"256", "-1", "abc"}) {
            Child<QLineEdit>(&dialog, "Edit1")->setText(QString::fromUtf8(text));
            Click(&dialog, "Button1");
            QCOMPARE(Text(&dialog, "StatusBar1Panel0"),
                     QStringLiteral(" Adresa modulu musí být v rozsahu 0-255."));
        }
        QCOMPARE(sim.Count(), before);
        sim.Disconnect(data);
    }

    void readAndWriteThroughTheButtons() {
        DialogOnModule<TForm12> m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        m.sim.Command("mem 62 1");  // a code the list does not offer
        TForm12& dialog = m.Open();
        SimOnCom1& sim = m.sim;
        TData& data = m.data;
        QVERIFY(ClickAndWait(&dialog, "Button2"));  // Přečíst
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Konfigurace přečtena."));
        QCOMPARE(Child<QComboBox>(&dialog, "ComboBox1")->currentIndex(), -1);
        // An empty speed list is refused rather than written as 1200 Bd.
        Click(&dialog, "Button1");
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"),
                 QStringLiteral(" Komunikační rychlost musí být v rozsahu 600Bd-115200Bd."));
        QCOMPARE(sim.Command("mem 62"), std::string("ok 1"));

        Child<QLineEdit>(&dialog, "Edit1")->setText(QStringLiteral("5"));
        Child<QComboBox>(&dialog, "ComboBox1")->setCurrentIndex(3);
        QVERIFY(ClickAndWait(&dialog, "Button1"));  // Zapsat
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Konfigurace zapsána."));
        QCOMPARE(sim.Command("mem 63"), std::string("ok 5"));
        QCOMPARE(sim.Command("mem 62"), std::string("ok 5"));
        QVERIFY(Child<QPushButton>(&dialog, "Button1")->isEnabled());
        QCOMPARE(data.ModuleAddress, uint8_t{1});
        QCOMPARE(data.Config.Address, uint8_t{1});  // only Ok stores
        sim.Disconnect(data);

        Click(&dialog, "Button2");
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"),
                 QStringLiteral(" Připojení k modulu není inicializováno."));
    }

    // The status text stays " Konfigurace zapsána."; the hint below it says when the module answers
    // at what was written, and only when that differs from what it answers at now.
    void aWriteSaysWhenTheModuleAnswersAtTheNewValues() {
        DialogOnModule<TForm12> m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        TForm12& dialog = m.Open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* hint = Child<QLabel>(&dialog, "LabelPoZapisu");
        QVERIFY(hint);
        QCOMPARE(hint->text(), QString());
        const QPoint zapsat = Child<QPushButton>(&dialog, "Button1")->pos();

        Child<QLineEdit>(&dialog, "Edit1")->setText(QStringLiteral("5"));
        Child<QComboBox>(&dialog, "ComboBox1")->setCurrentIndex(3);  // 19200 Bd
        QVERIFY(ClickAndWait(&dialog, "Button1"));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Konfigurace zapsána."));
        const QString expected = QStringLiteral(
            "Modul odpovídá na nové adrese 5 a rychlosti 19200 Bd až po vypnutí a zapnutí "
            "napájení; do té doby na adrese 1 a rychlosti 9600 Bd.");
        QCOMPARE(hint->text(), expected);
        QCOMPARE(hint->toolTip(), expected);
        // The module still answers at 1: a read shows the memory and the same hint.
        QVERIFY(ClickAndWait(&dialog, "Button2"));
        QCOMPARE(Text(&dialog, "Edit1"), QStringLiteral("5"));
        QCOMPARE(hint->text(), expected);
        // The whole hint is visible, below the buttons, which have not moved.
        QTRY_VERIFY(static_cast<StatusPanel*>(hint)->ShowsWholeText());
        QCOMPARE(Child<QPushButton>(&dialog, "Button1")->pos(), zapsat);
        QVERIFY(hint->y() > zapsat.y() + Child<QPushButton>(&dialog, "Button1")->height());
        QTRY_VERIFY(static_cast<StatusPanel*>(Child<QLabel>(&dialog, "StatusBar1Panel0"))
                        ->ShowsWholeText());
        Render(&dialog, QStringLiteral("address-speed-hint"));

        // Written back to what the link runs at: nothing to wait for.
        Child<QLineEdit>(&dialog, "Edit1")->setText(QStringLiteral("1"));
        Child<QComboBox>(&dialog, "ComboBox1")->setCurrentIndex(2);  // 9600 Bd
        QVERIFY(ClickAndWait(&dialog, "Button1"));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Konfigurace zapsána."));
        QCOMPARE(hint->text(), QString());
        QCOMPARE(m.sim.Command("mem 63"), std::string("ok 1"));
    }

    // A sequence runs off the window thread: the buttons are off until it ends, so a second
    // press starts no second sequence, and the window keeps handling events meanwhile.
    void aSecondPressDuringASequenceIsIgnored() {
        DialogOnModule<TForm12> m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        m.sim.Command("fault delay 20");
        TForm12& dialog = m.Open();
        SimOnCom1& sim = m.sim;
        TData& data = m.data;
        auto* zapsat = Child<QPushButton>(&dialog, "Button1");
        const int before = sim.Count();
        QSignalSpy finished(&dialog, &SessionDialog::sequenceFinished);
        zapsat->click();
        QVERIFY(!zapsat->isEnabled());
        zapsat->click();
        dialog.Button1Click();  // even past the disabled button
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(sim.Count() - before, 4);  // two writes, two read-backs: one sequence
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Konfigurace zapsána."));
        QVERIFY(dialog.isVisible());
        QVERIFY(zapsat->isEnabled());
        sim.Disconnect(data);
    }

    // Every reply 300 ms late: the window's event loop keeps running (a timer fires, the
    // status bar is painted) and the progress texts arrive in their order.
    void theWindowRepaintsDuringASlowWrite() {
        DialogOnModule<TForm12> m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        m.sim.Command("fault delay 300");
        TForm12& dialog = m.Open();
        SimOnCom1& sim = m.sim;
        TData& data = m.data;
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* panel = Child<QLabel>(&dialog, "StatusBar1Panel0");
        QStringList seen;
        int paints = 0;
        struct PaintCounter : QObject {
            int* count;
            explicit PaintCounter(int* c) : count(c) {}
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint) ++*count;
                return false;
            }
        } counter(&paints);
        panel->installEventFilter(&counter);
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            ++ticks;
            if (seen.isEmpty() || seen.back() != panel->text()) seen << panel->text();
        });
        timer.start(10);
        QVERIFY(ClickAndWait(&dialog, "Button1"));
        timer.stop();
        panel->removeEventFilter(&counter);
        QVERIFY(ticks > 10);
        QVERIFY(paints > 1);
        QCOMPARE(seen.front(), QStringLiteral(" Probíhá zápis konfigurace do modulu (0 %)"));
        QVERIFY(seen.contains(QStringLiteral(" Probíhá zápis konfigurace do modulu (50 %)")));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QStringLiteral(" Konfigurace zapsána."));
        QCOMPARE(sim.Command("mem 63"), std::string("ok 1"));
        sim.Disconnect(data);
    }
};

VELTA_UI_TEST_MAIN(TestNastavAdr)
#include "tst_NastavAdr.moc"
