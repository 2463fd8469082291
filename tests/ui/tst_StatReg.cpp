/*
 * Checks the status register dialog, from its bare layout to live polling of a simulated module. A
 * first group of tests builds the dialog alone and reads its labels, tooltips and timer; the later
 * ones open it on a simulator whose register bytes and faults are set by text commands. Data then
 * runs from the simulator through the session and the dialog's timer-driven poll into the value
 * labels, which Column reads back as a string of bits. Because polling is asynchronous, results
 * are awaited with the QTRY macros, and the simulator's request count shows whether polls are
 * still being sent.
 */
#include <QSet>
#include <QTimer>

#include "UiSupport.h"
#include "live/StatReg.h"
#include "live/StatRegForm.h"

namespace {

// The value labels of one status byte, top to bottom.
QString Column(QDialog& dialog, int byte) {
    QString bits;
    // Bit 0 comes first, so the string is the reverse of the usual binary notation: 0x80 reads
    // 00000001.
    for (int bit = 0; bit < 8; ++bit) {
        const QByteArray name = "Label" + QByteArray::number(ValueLabelNumber(byte, bit));
        bits += Text(&dialog, name.constData());
    }
    return bits;
}

}  // namespace

class TestStatReg : public QObject {
    Q_OBJECT
private slots:
    // The dialog is neither shown nor given data here, so these are the values its constructor
    // leaves: zero bits, poll address 0 and a timer already running.
    void namesAndLayout() {
        TForm15 dialog;
        QCOMPARE(Text(&dialog, "Label2"), QStringLiteral("FN"));
        QCOMPARE(Text(&dialog, "Label7"), QStringLiteral("ERR24"));
        QCOMPARE(Text(&dialog, "Label9"), QStringLiteral("---"));
        QCOMPARE(Child<QLabel>(&dialog, "Label25")->x(), 320);
        QCOMPARE(Child<QWidget>(&dialog, "Panel4")->geometry(), QRect(344, 24, 25, 145));
        QCOMPARE(Child<QLabel>(&dialog, "Label64")->parentWidget()->objectName(),
                 QStringLiteral("Panel4"));
        QCOMPARE(Column(dialog, 0), QStringLiteral("00000000"));
        QCOMPARE(dialog.Timer()->interval(), 500);
        QVERIFY(dialog.Timer()->isActive());
        QCOMPARE(dialog.PollAddress(), uint8_t{0});
    }

    // Each bit explains itself where it is shown: its name and its value carry one tooltip,
    // and no two bits share one.
    void everyBitHasItsMeaningAsATooltip() {
        TForm15 dialog;
        QSet<QString> meanings;
        for (int byte = 0; byte < 4; ++byte)
            for (int bit = 0; bit < 8; ++bit) {
                const QByteArray name = "Label" + QByteArray::number(NameLabelNumber(byte, bit));
                const QByteArray value = "Label" + QByteArray::number(ValueLabelNumber(byte, bit));
                const QString tip = Child<QLabel>(&dialog, name.constData())->toolTip();
                QVERIFY2(!tip.isEmpty(), name.constData());
                QCOMPARE(Child<QLabel>(&dialog, value.constData())->toolTip(), tip);
                meanings.insert(tip);
            }
        // A set drops duplicates, so 4 bytes of 8 bits give 32 entries only if no two tooltips are
        // equal.
        QCOMPARE(meanings.size(), 32);
        QCOMPARE(Child<QLabel>(&dialog, "Label5")->toolTip(),  // byte 0, bit 4
                 QStringLiteral("PWR – zapnutí napájení (bajt 0, bit 4): modul jej nastaví při "
                                "každém zapnutí. Je-li po vynulování opět nastaven, modul byl "
                                "mezitím bez napájení. Tlačítko Vynulovat smaže všechny bity "
                                "registru."));
        QVERIFY(Child<QLabel>(&dialog, "Label7")->toolTip().startsWith(QStringLiteral("ERR24 – ")));
    }

    void noConnectionWithinOneTick() {
        TData data;
        TForm15 dialog;
        dialog.SetData(&data);
        dialog.show();
        // The limit of 1000 ms spans two periods of the 500 ms timer.
        QTRY_COMPARE_WITH_TIMEOUT(Text(&dialog, "StatusBar1Panel0"),
                                  QStringLiteral(" Připojení k modulu není inicializováno."), 1000);
        QCOMPARE(Column(dialog, 0), QStringLiteral("00000000"));
    }

    void pollsShowTheRegisterBitByBit() {
        DialogOnModule<TForm15> m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        // Set before the dialog opens, so that its first poll already finds these bytes.
        m.sim.Command("status 114 0 0 128");  // 0x72 0x00 0x00 0x80
        TForm15& dialog = m.Open();
        SimOnCom1& sim = m.sim;
        TData& data = m.data;
        QCOMPARE(dialog.PollAddress(), uint8_t{1});
        // 0x72 is 0111 0010 in binary; read from bit 0 upwards that gives 01001110.
        QTRY_COMPARE_WITH_TIMEOUT(Column(dialog, 0), QStringLiteral("01001110"), 2000);
        QCOMPARE(Column(dialog, 1), QStringLiteral("00000000"));
        QCOMPARE(Column(dialog, 2), QStringLiteral("00000000"));
        QCOMPARE(Column(dialog, 3), QStringLiteral("00000001"));
        // Kept for the failure stage below, where the panel must show something other than this
        // success text.
        const QString okText =
            QStringLiteral(" ") + QString::fromStdString(DrvErrorString(itCom, 0));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"), okText);
        Render(&dialog, QStringLiteral("status-register"));

        // Vynulovat: nothing shown at once; the next tick shows the cleared bits.
        Click(&dialog, "Button2");
        // The register and the labels are awaited separately, since the labels follow only with a
        // later poll.
        QTRY_COMPARE_WITH_TIMEOUT(sim.Command("status"), std::string("ok 0 0 0 0"), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(Column(dialog, 0), QStringLiteral("00000000"), 2000);
        QCOMPARE(Column(dialog, 3), QStringLiteral("00000000"));

        // A failing link: the driver's text at every tick, the bits as they were.
        sim.Command("status 255 255 255 255");
        sim.Command("fault drop-all");
        const int before = sim.Count();
        // Waiting for two more requests gives the first dropped one time to fail and be reported
        // before the panel is read.
        QTRY_VERIFY_WITH_TIMEOUT(sim.Count() >= before + 2, 4000);
        QVERIFY(Text(&dialog, "StatusBar1Panel0") != okText);
        QVERIFY(Text(&dialog, "StatusBar1Panel0").startsWith(' '));
        QCOMPARE(Column(dialog, 0), QStringLiteral("00000000"));
        sim.Disconnect(data);
    }

    // Closing while a poll waits for a module that answers nothing: the window keeps
    // handling events, closes when that one exchange has timed out, and polls no more.
    void closingDuringASilentPoll() {
        DialogOnModule<TForm15> m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        m.sim.Command("fault drop-all");
        TForm15& dialog = m.Open();
        SimOnCom1& sim = m.sim;
        TData& data = m.data;
        const int before = sim.Count();
        // Both conditions matter: the dialog is busy and its request has reached the simulator, so
        // the count taken next already includes the exchange in flight.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.Busy() && sim.Count() > before, 2000);
        const int atClose = sim.Count();
        int ticks = 0;
        QTimer timer;
        // This timer runs on the window's own event loop, so its ticks would stop if closing
        // blocked the thread.
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        Click(&dialog, "Button1");  // Cancel
        // The click only asks for the close; the window stays until the pending exchange ends.
        QVERIFY(dialog.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isHidden(), 5000);
        // More than five ticks of 10 ms show that events were still handled during the wait.
        QVERIFY(ticks > 5);
        QVERIFY(!dialog.Timer()->isActive());
        QVERIFY(sim.Session().Idle());
        QCOMPARE(sim.Count(), atClose);  // the one in flight, then no more
        sim.Disconnect(data);
    }
};

VELTA_UI_TEST_MAIN(TestStatReg)
#include "tst_StatReg.moc"
