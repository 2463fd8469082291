/*
 * Exercises the connection dialog from filling its controls to opening the link. TData carries the
 * stored settings in and takes the accepted ones back, while the dialog shows only the controls
 * that the chosen interface kind needs and reports the outcome in Panel1. Tests that connect use a
 * simulated module on COM1 and must hand over session and data before show(). The serial device
 * comes from the VELTA_COM1 environment variable, from the device remembered for the port in
 * PortDevices, or from a typed path, so tests of the last two remove the variable first.
 */
#include <QRadioButton>

#include "UiSupport.h"
#include "connection/Pripojeni.h"
#include "connection/PripojeniForm.h"

namespace {

// The parameter controls and whether each is shown.
QStringList Shown(QDialog& dialog) {
    // isHidden() tells whether the control itself was hidden, whatever the state of its window,
    // which isVisible() would mix in. The names come out in the order of this loop, so expected
    // lists must be written in the same order.
    QStringList shown;
    for (const char* name : {"Label3", "Edit2", "ComboBox4", "RadioButton1", "RadioButton2",
                             "Label6", "Edit3", "ComboBox3", "Label7", "Edit4"}) {
        auto* w = Child<QWidget>(&dialog, name);
        if (w && !w->isHidden()) shown << QString::fromUtf8(name);
    }
    return shown;
}

}  // namespace

// Qt Test runs each private slot as a test of its own. They share no members: each one builds its
// own data and dialogs, so only the process environment can carry over from one to the next.
class TestPripojeni : public QObject {
    Q_OBJECT
private slots:
    void formShowFillsTheControlsForEachKind() {
        struct Case {
            uint8_t kind;
            QStringList shown;
            QString label3, edit2;
        };
        // The list that Shown() returns is compared whole, so a control missing from a row must be
        // hidden for that kind. RadioButton1 and RadioButton2 are in no row and therefore have to
        // stay hidden for all of them. Kind 7 stands for no known interface.
        const Case cases[] = {
            {itCom, {"Label3", "Edit2"}, "Číslo portu COMx", "3"},
            {itIsaCard, {"Label3", "Edit2"}, "Bázová adresa RB-310", "2A0h"},
            {itPciCard, {}, "", ""},
            {itUsb, {}, "", ""},
            {itLan,
             {"Label3", "Edit2", "Label6", "Edit3", "Label7", "Edit4"},
             "IP adresa",
             "127.0.0.9"},
            {itModbusCom, {"Label3", "Edit2", "Label6", "ComboBox3"}, "Číslo portu COMx", "3"},
            {itPciEuart, {"Label3", "ComboBox4"}, "Řadič EUART", ""},
            {7, {}, "", ""},
        };
        // Indexed by the interface kind, so the order has to follow the kinds' values, with 7
        // last.
        const char* names[] = {"com", "isa", "pci", "usb", "lan", "modbus", "euart", "none"};
        for (const Case& c : cases) {
            // The same full set of values is given to each kind, so a field that shows another
            // kind's value is caught: Edit2 must be 3 for a COM port, 2A0h for the ISA card and
            // the IP address for LAN.
            TData data;
            data.InterfaceType = c.kind;
            data.ComPort = 3;
            data.BaseAddress = 0x2A0;
            data.IpAddress = "127.0.0.9";
            data.UdpPort = 6001;
            data.UdpTimeout = 1500;
            data.Parity = 1;
            data.EuartIndex = 2;
            data.ModuleAddress = 17;
            data.BaudRate = 14400;  // not in the list: shows as 9600
            TFormPripojeni dialog;
            dialog.SetData(&data);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QCOMPARE(Shown(dialog), c.shown);
            QCOMPARE(Text(&dialog, "Edit1"), QStringLiteral("17"));
            QCOMPARE(Text(&dialog, "ComboBox1"), QStringLiteral("9600 Bd"));
            // The combo box position equals the kind's number; kind 7 has no entry and leaves
            // nothing selected, which Qt reports as -1.
            QCOMPARE(Child<QComboBox>(&dialog, "ComboBox2")->currentIndex(),
                     c.kind == 7 ? -1 : c.kind);
            QCOMPARE(Text(&dialog, "Panel1"),
                     QStringLiteral("Připojení modulu dosud neinicializováno"));
            // Label3 and Edit2 are compared only for the kinds that have a text listed; the others
            // hide them.
            if (!c.label3.isEmpty()) QCOMPARE(Text(&dialog, "Label3"), c.label3);
            if (!c.edit2.isEmpty()) QCOMPARE(Text(&dialog, "Edit2"), c.edit2);
            if (c.kind == itLan) {
                QCOMPARE(Text(&dialog, "Edit3"), QStringLiteral("6001"));
                QCOMPARE(Text(&dialog, "Edit4"), QStringLiteral("1500"));
            }
            if (c.kind == itModbusCom)
                QCOMPARE(Text(&dialog, "ComboBox3"), QStringLiteral("lichá"));
            // The stored index counts from 0 and the names from 1, so 2 shows as EUART3.
            if (c.kind == itPciEuart)
                QCOMPARE(Text(&dialog, "ComboBox4"), QStringLiteral("EUART3"));
            // Holds for each kind, although the button itself is hidden.
            QVERIFY(Child<QRadioButton>(&dialog, "RadioButton1")->isChecked());
            Render(&dialog, QStringLiteral("connection-") + names[c.kind == 7 ? 7 : c.kind]);
        }
    }

    void switchingKindsBringsBackTheStoredValues() {
        TData data;
        data.ComPort = 4;
        data.IpAddress = "127.0.0.3";
        TFormPripojeni dialog;
        dialog.SetData(&data);
        dialog.show();
        // This text must not survive the switch: the field is filled from data again, with the
        // address for LAN and then port 4 for COM.
        Child<QLineEdit>(&dialog, "Edit2")->setText(QStringLiteral("typed"));
        dialog.ComboBox2Change(itLan);
        QCOMPARE(Text(&dialog, "Edit2"), QStringLiteral("127.0.0.3"));
        dialog.ComboBox2Change(itCom);
        QCOMPARE(Text(&dialog, "Edit2"), QStringLiteral("4"));
        QCOMPARE(data.InterfaceType, uint8_t{itCom});
        // An index without an interface only sets the message. The controls stay as the COM kind
        // left them, so Label3 and Edit2 are still shown.
        dialog.ComboBox2Change(9);
        QCOMPARE(Text(&dialog, "Panel1"), QStringLiteral("Neznámý typ rozhraní"));
        QCOMPARE(Shown(dialog), (QStringList{"Label3", "Edit2"}));
    }

    void connectingAndTheNormalisedEntries() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start(), sim.Error().c_str());
        TData data;
        TFormPripojeni dialog;
        dialog.SetSession(&sim.Session());
        dialog.SetData(&data);
        dialog.show();
        // Both entries are accepted in an unusual form and rewritten as the value actually used:
        // 257 - 256 = 1 for the module address, and "$1" is hexadecimal 1 for the port.
        Child<QLineEdit>(&dialog, "Edit1")->setText(QStringLiteral("257"));  // low 8 bits: 1
        Child<QLineEdit>(&dialog, "Edit2")->setText(QStringLiteral("$1"));
        QVERIFY(ClickAndWait(&dialog, "Button1"));
        QCOMPARE(Text(&dialog, "Edit1"), QStringLiteral("1"));
        QCOMPARE(Text(&dialog, "Edit2"), QStringLiteral("1"));
        QCOMPARE(
            Text(&dialog, "Panel1"),
            QStringLiteral("Připojení úspěšně inicializováno. Připojen modul   VELTA-AO v.1.03"));
        QVERIFY(data.Connected);
        // The handle kept in data must be the one the session opened, since data is what the rest
        // of the program is given.
        QCOMPARE(sim.Session().Link().handle, data.LinkHandle);
        Render(&dialog, QStringLiteral("connection-connected"));
        sim.Disconnect(data);

        // Kind 7 stored as 255 comes back as 7 at the next showing.
        data.InterfaceType = 255;
        TFormPripojeni again;
        again.SetData(&data);
        again.show();
        QCOMPARE(data.InterfaceType, uint8_t{7});
        QCOMPARE(Child<QComboBox>(&again, "ComboBox2")->currentIndex(), -1);
        // With nothing selected the index is -1, which is 255 in a uint8_t. The click therefore
        // turns the 7 set at showing back into 255.
        QVERIFY(ClickAndWait(&again, "Button1"));
        QCOMPARE(Text(&again, "Panel1"), QStringLiteral("Neznámý typ rozhraní"));
        QCOMPARE(data.InterfaceType, uint8_t{255});
    }

    // The serial device picked or typed in the dialog is opened and remembered for the port;
    // a device variable decides instead and locks the choice.
    void chosenDeviceIsOpenedAndRemembered() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start(), sim.Error().c_str());
        const QString pty = QString::fromStdString(sim.Process().PtyLink());
        TData data;
        TFormPripojeni locked;
        locked.SetData(&data);
        locked.show();
        auto* combo = Child<QComboBox>(&locked, "ComboBoxZarizeni");
        QVERIFY(combo->isVisible());
        QVERIFY(!combo->isEnabled());  // VELTA_COM1 is set by the fixture
        // The locked box shows the variable with its value, so the user sees why the choice is
        // fixed.
        QVERIFY(combo->currentText().startsWith(QStringLiteral("VELTA_COM1=")));
        locked.close();

        // The variable belongs to the whole process and takes precedence, so it has to go before
        // the next dialog fills its device box.
        unsetenv("VELTA_COM1");
        TFormPripojeni dialog;
        dialog.SetSession(&sim.Session());
        dialog.SetData(&data);
        dialog.show();
        combo = Child<QComboBox>(&dialog, "ComboBoxZarizeni");
        QVERIFY(combo->isEnabled());
        QCOMPARE(combo->itemData(0).toString(), QString());  // the default rule first
        combo->setEditText(pty);
        QVERIFY(ClickAndWait(&dialog, "Button1"));
        QVERIFY2(data.Connected, qPrintable(Text(&dialog, "Panel1")));
        // Devices are remembered under the port's name, here COM1, and not under the bare number.
        QCOMPARE(QString::fromStdString(data.PortDevices.at("COM1")), pty);
        Render(&dialog, QStringLiteral("connection-device"));
        sim.Disconnect(data);

        // Opened again: the typed path is there, and is not called disconnected.
        TFormPripojeni again;
        again.SetData(&data);
        again.show();
        combo = Child<QComboBox>(&again, "ComboBoxZarizeni");
        QCOMPARE(combo->currentText(), pty);
        again.close();

        // The LAN kind opens no device: no choice.
        Child<QComboBox>(&dialog, "ComboBox2")->setCurrentIndex(itLan);
        dialog.ComboBox2Change(itLan);
        QVERIFY(!combo->isVisible());
    }

    // The device row belongs to the port number in the field as it is typed, and a device is
    // remembered only once the module answered through it.
    void deviceRowFollowsTheTypedPortAndRemembersOnlyWhatConnected() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start(), sim.Error().c_str());
        unsetenv("VELTA_COM1");
        const QString pty = QString::fromStdString(sim.Process().PtyLink());
        TData data;
        // Stands for a device remembered from an earlier connection; the dialog has to offer it as
        // soon as it is shown.
        data.PortDevices["COM1"] = pty.toStdString();
        TFormPripojeni dialog;
        dialog.SetSession(&sim.Session());
        dialog.SetData(&data);
        dialog.show();
        auto* combo = Child<QComboBox>(&dialog, "ComboBoxZarizeni");
        auto* port = Child<QLineEdit>(&dialog, "Edit2");
        QCOMPARE(combo->currentText(), pty);
        port->setFocus();
        // With the old number selected, the next key replaces it. Without this, typing 7 would add
        // a digit to the port number.
        port->selectAll();
        QTest::keyClicks(port, QStringLiteral("7"));  // still typing: no Enter, no focus change
        QCOMPARE(combo->currentIndex(), 0);           // COM7 has no device of its own
        QTest::keyClick(port, Qt::Key_Backspace);
        QTest::keyClicks(port, QStringLiteral("1"));
        QCOMPARE(combo->currentText(), pty);

        // A path in the test's own directory that does not exist, so opening it fails and the
        // attempt must leave the remembered device alone.
        const std::string missing = sim.Dir().File("no-such-tty");
        combo->setEditText(QString::fromStdString(missing));
        QVERIFY(ClickAndWait(&dialog, "Button1"));
        QVERIFY(!data.Connected);
        QCOMPARE(QString::fromStdString(data.PortDevices.at("COM1")), pty);  // not the failed one
    }

    // A path typed by hand stays what was typed: when the port number is changed after it,
    // and after the attempt through it failed. A port with a remembered device offers that.
    void aTypedDeviceStaysThroughAPortChangeAndAFailedAttempt() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start(), sim.Error().c_str());
        unsetenv("VELTA_COM1");
        const QString pty = QString::fromStdString(sim.Process().PtyLink());
        TData data;
        // Only COM4 has a remembered device. Port 9 has none and so must not displace the typed
        // path, while port 4 must.
        data.PortDevices["COM4"] = pty.toStdString();
        TFormPripojeni dialog;
        dialog.SetSession(&sim.Session());
        dialog.SetData(&data);
        dialog.show();
        auto* port = Child<QLineEdit>(&dialog, "Edit2");
        auto* combo = Child<QComboBox>(&dialog, "ComboBoxZarizeni");
        const QString typed = QString::fromStdString(sim.Dir().File("no-such-tty"));
        combo->setEditText(typed);
        port->setFocus();
        port->selectAll();
        QTest::keyClicks(port, QStringLiteral("9"));
        QCOMPARE(combo->currentText(), typed);
        QVERIFY(ClickAndWait(&dialog, "Button1"));
        QVERIFY(!data.Connected);
        // The message names the typed path, which proves that the attempt went through it and not
        // through a default device for COM9.
        QVERIFY2(Text(&dialog, "Panel1").contains(QStringLiteral("no-such-tty")),
                 qPrintable(Text(&dialog, "Panel1")));
        QCOMPARE(combo->currentText(), typed);
        QCOMPARE(Text(&dialog, "Edit2"), QStringLiteral("9"));
        port->setFocus();
        port->selectAll();
        QTest::keyClicks(port, QStringLiteral("4"));
        QCOMPARE(combo->currentText(), pty);  // COM4's own device
    }

    // However long the error, the buttons stay where the user's next click goes.
    void theButtonsKeepTheirPlacesUnderTheLongestError() {
        TData data;
        TFormPripojeni dialog;
        dialog.SetData(&data);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Fetched by its own class, because ShowsWholeText() is needed below.
        auto* panel = dialog.findChild<StatusPanel*>(QStringLiteral("Panel1"));
        // Taken before the long text is set and after the window is exposed, so that the first
        // layout is already done and cannot pass for a move.
        const QRect connect = Child<QWidget>(&dialog, "Button1")->geometry();
        const QRect cancel = Child<QWidget>(&dialog, "Button2")->geometry();
        // The longest a library text gets (99 characters) after the failure's prefix.
        const std::string longest =
            std::string(kInitFailedPrefix) +
            "Port /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0 "
            "používá program minicom (PID 4194304).";
        panel->setText(Q(longest));
        // The new height may come only with painting or with queued layout events, so both are run
        // before anything is measured.
        panel->repaint();
        QCoreApplication::processEvents();
        QVERIFY(panel->height() > 22);  // it did need more than a line
        QVERIFY(panel->ShowsWholeText());
        QCOMPARE(Child<QWidget>(&dialog, "Button1")->geometry(), connect);
        QCOMPARE(Child<QWidget>(&dialog, "Button2")->geometry(), cancel);
        // The panel may grow only into the space above the buttons, not over them.
        QVERIFY(panel->geometry().bottom() < connect.top());
        Render(&dialog, QStringLiteral("connection-longest-error"));
    }
};

VELTA_UI_TEST_MAIN(TestPripojeni)
#include "tst_Pripojeni.moc"
