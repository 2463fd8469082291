#include <QCheckBox>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>

#include "UiSupport.h"
#include "connection/BusScanForm.h"
#include "connection/PripojeniForm.h"
#include "shell/Hlavni.h"

namespace {

// Runs fn once a modal window of class T is the active one (the caller is inside exec()).
template <typename T>
void WhenModal(std::function<void(T*)> fn) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            fn(window);
        }
    });
    timer->start();
}

QStringList Rows(QTreeWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        rows << item->text(0) + "|" + item->text(1) + "|" + item->text(3);
    }
    return rows;
}

}  // namespace

class TestBusScan : public QObject {
    Q_OBJECT
private slots:
    // From the connection dialog: scan two speeds, take the module found at 19200 Bd; the
    // dialog shows its address and speed and is connected to it.
    void takenModuleIsFilledInAndConnected() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start({"--wire-timing", "--module", "3:9600", "--module", "7:9600", "--module",
                            "7:9600", "--module", "9:19200"}),
                 sim.Error().c_str());
        TData data;
        TFormPripojeni dialog;
        dialog.SetSession(&sim.Session());
        dialog.SetData(&data);
        dialog.show();
        QSignalSpy connecting(&dialog, &SessionDialog::sequenceFinished);

        QStringList rows;
        QString interface, status;
        WhenModal<TFormHledani>([&](TFormHledani* scan) {
            interface = Text(scan, "LabelRozhraniText");
            for (int code = 0; code < 9; ++code)
                Child<QCheckBox>(scan, QStringLiteral("CheckBoxRychlost%1").arg(code).toUtf8())
                    ->setChecked(code == 4 || code == 5);
            Child<QLineEdit>(scan, "EditDo")->setText(QStringLiteral("12"));
            if (!AndWait(
                    scan, [&] { Click(scan, "ButtonHledat"); }, 30000)) {
                scan->ButtonZavritClick();
                return;
            }
            status = Text(scan, "StatusBar1Panel0");
            auto* list = Child<QTreeWidget>(scan, "ListNalezene");
            rows = Rows(list);
            Render(scan, QStringLiteral("scan-window"));
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                if (list->topLevelItem(i)->text(0) == QStringLiteral("9"))
                    list->setCurrentItem(list->topLevelItem(i));
            Click(scan, "ButtonPrevzit");
        });
        Click(&dialog, "ButtonHledat");  // returns when the scan window has closed

        // The interface line names the device that is opened (here the variable's).
        QCOMPARE(interface, QStringLiteral("Standardní COM1 (protokol ORBIS-2) → ") +
                                QString::fromStdString(sim.Process().PtyLink()));
        QCOMPARE(rows, (QStringList{"3|9600 Bd|VELTA-AO v.1.03", "7|9600 Bd|?",
                                    "9|19200 Bd|VELTA-AO v.1.03"}));
        QVERIFY2(status.startsWith(QStringLiteral(" Hledání dokončeno, nalezeno modulů: 2, nečistá "
                                                  "odpověď na 1 adrese")),
                 qPrintable(status));
        QVERIFY(connecting.count() > 0 || connecting.wait(10000));
        QCOMPARE(Text(&dialog, "Edit1"), QStringLiteral("9"));
        QCOMPARE(Text(&dialog, "ComboBox1"), QStringLiteral("19200 Bd"));
        QCOMPARE(
            Text(&dialog, "Panel1"),
            QStringLiteral("Připojení úspěšně inicializováno. Připojen modul   VELTA-AO v.1.03"));
        QVERIFY(data.Connected);
        QCOMPARE(data.ModuleAddress, uint8_t{9});
        QCOMPARE(data.BaudRate, 19200u);
        // The program's copy of the module's own address and speed is the module's.
        QCOMPARE(data.Config.Address, uint8_t{9});
        QCOMPARE(data.Config.SpeedCode, uint8_t{5});
        sim.Disconnect(data);
    }

    // From the main menu: the connection dialog opens with the scan window over it.
    void menuItemOpensTheScanWindowOverTheConnectionDialog() {
        TempDir dir;
        TForm1 form(dir.File("W_velta.ini"));
        auto* item = Child<QAction>(&form, "HledatModuly1");
        QVERIFY(item);
        QCOMPARE(item->text(), QStringLiteral("&Hledat moduly na sběrnici…"));
        QString under;
        QList<bool> speeds;
        QString last;
        WhenModal<TFormHledani>([&](TFormHledani* scan) {
            for (int code = 0; code < 9; ++code)
                Child<QCheckBox>(scan, QStringLiteral("CheckBoxRychlost%1").arg(code).toUtf8())
                    ->setChecked(code == 4 || code == 5);
            Child<QLineEdit>(scan, "EditDo")->setText(QStringLiteral("12"));
            Click(scan, "ButtonZavrit");
            WhenModal<TFormPripojeni>([](TFormPripojeni* dialog) { Click(dialog, "Button2"); });
        });
        item->trigger();
        WhenModal<TFormHledani>([&](TFormHledani* scan) {
            for (int code = 0; code < 9; ++code)
                speeds << Child<QCheckBox>(scan,
                                           QStringLiteral("CheckBoxRychlost%1").arg(code).toUtf8())
                              ->isChecked();
            last = Text(scan, "EditDo");
            under = scan->parentWidget() ? scan->parentWidget()->objectName() : QString();
            Click(scan, "ButtonZavrit");
            WhenModal<TFormPripojeni>([](TFormPripojeni* dialog) { Click(dialog, "Button2"); });
        });
        item->trigger();
        QCOMPARE(under, QStringLiteral("FormPripojeni"));
        // Opened again in the same run, it keeps the speeds and range of the last scan.
        QCOMPARE(speeds,
                 (QList<bool>{false, false, false, false, true, true, false, false, false}));
        QCOMPARE(last, QStringLiteral("12"));
        QCOMPARE(form.PanelText(1), QStringLiteral(" Adresa  1"));
    }
};

VELTA_UI_TEST_MAIN(TestBusScan)
#include "tst_BusScan.moc"
