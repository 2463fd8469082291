#include <QCheckBox>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "UiSupport.h"
#include "base/Cp1250.h"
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

// Only 9600 Bd, addresses 1 to last, not ending at the first module.
void ChooseScan9600(QWidget* scan, int last) {
    for (int code = 0; code < 9; ++code)
        Child<QCheckBox>(scan, QStringLiteral("CheckBoxRychlost%1").arg(code).toUtf8())
            ->setChecked(code == 4);
    Child<QLineEdit>(scan, "EditOd")->setText(QStringLiteral("1"));
    Child<QLineEdit>(scan, "EditDo")->setText(QString::number(last));
    Child<QCheckBox>(scan, "CheckBoxPrvni")->setChecked(false);
}

// Clicks a button that starts a scan and waits for its end; true when watched was off while it
// ran (and the scan ended).
bool OffWhileItRuns(SessionDialog* scan, const char* button, QWidget* watched) {
    bool off = false;
    const bool ended = AndWait(
        scan,
        [&] {
            Click(scan, button);
            off = !watched->isEnabled();
        },
        30000);
    return ended && off;
}

QStringList Rows(QTreeWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        rows << item->text(0) + "|" + item->text(1) + "|" + item->text(3);
    }
    return rows;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
        Qt::WindowModality modality = Qt::NonModal;
        WhenModal<TFormHledani>([&](TFormHledani* scan) {
            modality = scan->windowModality();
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

        // Modal to the dialog, not to the program: the help and the monitor stay usable.
        QCOMPARE(modality, Qt::WindowModal);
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

    // The interface line shows a converter's long stable name whole, above the speeds.
    void theInterfaceLineShowsALongDeviceWhole() {
        unsetenv("VELTA_COM1");
        TData data;
        LinkTarget chosen;
        chosen.kind = itCom;
        chosen.params[0] = 1;
        chosen.device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
        TFormHledani scan;
        scan.SetData(&data);
        scan.SetInterface(chosen, -1);
        scan.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scan));
        auto* line = scan.findChild<StatusPanel*>(QStringLiteral("LabelRozhraniText"));
        QVERIFY(line);
        QVERIFY(line->text().endsWith(QString::fromStdString(chosen.device)));
        QTRY_VERIFY(line->ShowsWholeText());
        QVERIFY(line->geometry().bottom() < Child<QWidget>(&scan, "CheckBoxRychlost0")->y());
        Render(&scan, QStringLiteral("scan-window-long-device"));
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

    // The speeds, parities, range and allowance outlive the program in W_velta.ini: a section
    // of their own at the end, every byte before it as it was.
    void keepsItsChoicesInTheSettingsFile() {
        TempDir dir;
        const std::string path = dir.File("W_velta.ini");
        const std::string before = Utf8ToCp1250(
            "; nastavení\r\n[Připojení]\r\nTyp=1\r\n\r\n[Porty]\r\nCOM1=/dev/ttyUSB0\r\n");
        std::ofstream(path, std::ios::binary) << before;
        LinkTarget modbus;
        modbus.kind = itModbusCom;
        modbus.params[0] = 1;
        TFormHledani::SetSettingsPath(path);
        {
            TFormHledani scan;
            scan.SetInterface(modbus, 0);
            scan.show();
            for (int code = 0; code < 9; ++code)
                Child<QCheckBox>(&scan, QStringLiteral("CheckBoxRychlost%1").arg(code).toUtf8())
                    ->setChecked(code == 5 || code == 8);
            Child<QCheckBox>(&scan, "CheckBoxParita0")->setChecked(false);  // sudá
            Child<QCheckBox>(&scan, "CheckBoxParita1")->setChecked(true);   // lichá
            Child<QCheckBox>(&scan, "CheckBoxParita2")->setChecked(true);   // žádná
            Child<QLineEdit>(&scan, "EditOd")->setText(QStringLiteral("5"));
            Child<QLineEdit>(&scan, "EditDo")->setText(QStringLiteral("40"));
            Child<QLineEdit>(&scan, "EditRezerva")->setText(QStringLiteral("25"));
            Child<QCheckBox>(&scan, "CheckBoxPrvni")->setChecked(true);
            Click(&scan, "ButtonZavrit");
        }
        std::ifstream in(path, std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        QVERIFY2(after.rfind(before, 0) == 0, after.c_str());
        QCOMPARE(QString::fromStdString(Cp1250ToUtf8(after.substr(before.size()))),
                 QStringLiteral("\r\n[Hledání]\r\nRychlosti=19200,115200\r\nAdresy od=5\r\n"
                                "Adresy do=40\r\nRezerva ms=25\r\nSkončit u prvního=1\r\n"
                                "Parity=lichá,žádná\r\n"));

        // The next run reads the file (a path set anew forgets what this run kept).
        TFormHledani::SetSettingsPath({});
        TFormHledani::SetSettingsPath(path);
        TFormHledani scan;
        scan.SetInterface(modbus, 0);
        scan.show();
        QString speeds, parities;
        for (int code = 0; code < 9; ++code)
            speeds +=
                Child<QCheckBox>(&scan, QStringLiteral("CheckBoxRychlost%1").arg(code).toUtf8())
                        ->isChecked()
                    ? "1"
                    : "0";
        for (int i = 0; i < 3; ++i)
            parities += Child<QCheckBox>(&scan, QStringLiteral("CheckBoxParita%1").arg(i).toUtf8())
                                ->isChecked()
                            ? "1"
                            : "0";
        QCOMPARE(speeds, QStringLiteral("000001001"));
        QCOMPARE(parities, QStringLiteral("011"));
        QCOMPARE(Text(&scan, "EditOd"), QStringLiteral("5"));
        QCOMPARE(Text(&scan, "EditDo"), QStringLiteral("40"));
        QCOMPARE(Text(&scan, "EditRezerva"), QStringLiteral("25"));
        QVERIFY(Child<QCheckBox>(&scan, "CheckBoxPrvni")->isChecked());
        scan.ButtonZavritClick();
        TFormHledani::SetSettingsPath({});
    }

    // Stop, then "Pokračovat": the rest of the addresses at the same speed, the modules found
    // before kept in the table, each found once; the progress goes on to its end.
    void continuesAfterStopKeepingWhatItFound() {
        TFormHledani::SetSettingsPath({});
        DialogOnModule<TFormHledani> m;
        // No link: the scan opens COM1 itself.
        QVERIFY2(m.sim.Start({"--wire-timing", "--module", "3:9600", "--module", "110:9600"}),
                 m.sim.Error().c_str());
        LinkTarget com1;
        com1.kind = itCom;
        com1.params[0] = 1;
        TFormHledani& scan = m.Open();
        scan.SetInterface(com1, -1);
        scan.FormShow();
        auto* pokracovat = Child<QPushButton>(&scan, "ButtonPokracovat");
        QVERIFY(pokracovat);
        QCOMPARE(pokracovat->text(), QStringLiteral("Pokračovat"));
        QVERIFY(!pokracovat->isEnabled());
        ChooseScan9600(&scan, 120);
        auto* list = Child<QTreeWidget>(&scan, "ListNalezene");
        // Stop as soon as the first module is in the table, far before the second.
        const auto scanAndStopAtTheFirst = [&] {
            return AndWait(
                &scan,
                [&] {
                    Click(&scan, "ButtonHledat");
                    QTRY_VERIFY_WITH_TIMEOUT(list->topLevelItemCount() == 1, 20000);
                    Click(&scan, "ButtonStop");
                },
                30000);
        };
        QVERIFY(scanAndStopAtTheFirst());
        QVERIFY2(Text(&scan, "StatusBar1Panel0")
                     .startsWith(QStringLiteral(" Hledání zastaveno, nalezeno modulů: 1")),
                 qPrintable(Text(&scan, "StatusBar1Panel0")));
        auto* progress = Child<QProgressBar>(&scan, "ProgressBar1");
        QVERIFY(progress->value() < progress->maximum());
        QVERIFY(pokracovat->isEnabled());

        // A changed entry makes it a new scan; Hledat offers it again.
        Child<QLineEdit>(&scan, "EditDo")->setText(QStringLiteral("120"));
        QVERIFY2(pokracovat->isEnabled(), "set by the program, not typed");
        QTest::keyClick(Child<QLineEdit>(&scan, "EditRezerva"), Qt::Key_0);
        QVERIFY(!pokracovat->isEnabled());
        QTest::keyClick(Child<QLineEdit>(&scan, "EditRezerva"), Qt::Key_Backspace);
        QVERIFY(scanAndStopAtTheFirst());
        QVERIFY(pokracovat->isEnabled());
        const int stoppedAt = progress->value();

        // The table holds a module, yet nothing is exported while the scan goes on.
        auto* exportButton = Child<QPushButton>(&scan, "ButtonExport");
        QVERIFY(exportButton->isEnabled());
        QVERIFY(OffWhileItRuns(&scan, "ButtonPokracovat", exportButton));
        QCOMPARE(Rows(list),
                 (QStringList{"3|9600 Bd|VELTA-AO v.1.03", "110|9600 Bd|VELTA-AO v.1.03"}));
        QVERIFY2(Text(&scan, "StatusBar1Panel0")
                     .startsWith(QStringLiteral(" Hledání dokončeno, nalezeno modulů: 2 (")),
                 qPrintable(Text(&scan, "StatusBar1Panel0")));
        QVERIFY(stoppedAt > 0);
        QCOMPARE(progress->maximum(), 120);
        QCOMPARE(progress->value(), 120);
        QVERIFY(!pokracovat->isEnabled());
        Render(&scan, QStringLiteral("scan-window-continued"));
    }

    // Export: off until a scan has filled the table and while one runs; a name ending in .html
    // gets the printable page, any other the spreadsheet with a row per module of the table
    // (the unclean answer too); a file that cannot be written is said and nothing changes.
    void exportsWhatItFound() {
        TFormHledani::SetSettingsPath({});
        DialogOnModule<TFormHledani> m;
        QVERIFY2(m.sim.Start({"--wire-timing", "--module", "3:9600", "--module", "5:9600",
                              "--module", "5:9600"}),
                 m.sim.Error().c_str());
        LinkTarget com1;
        com1.kind = itCom;
        com1.params[0] = 1;
        TFormHledani& scan = m.Open();
        scan.SetInterface(com1, -1);
        scan.FormShow();
        TempDir dir;
        QString chosen;
        QStringList filters;
        scan.SetFileChooser([&](bool save, const QString& filter) {
            filters << filter;
            return save ? chosen : QString();
        });
        auto* exportButton = Child<QPushButton>(&scan, "ButtonExport");
        QVERIFY(exportButton);
        QCOMPARE(exportButton->text(), QStringLiteral("Export…"));
        QVERIFY(!exportButton->isEnabled());
        ChooseScan9600(&scan, 6);
        QVERIFY(OffWhileItRuns(&scan, "ButtonHledat", exportButton));
        QCOMPARE(Rows(Child<QTreeWidget>(&scan, "ListNalezene")),
                 (QStringList{"3|9600 Bd|VELTA-AO v.1.03", "5|9600 Bd|?"}));
        QVERIFY(exportButton->isEnabled());

        chosen = QString::fromStdString(dir.File("moduly.csv"));
        Click(&scan, "ButtonExport");
        QCOMPARE(filters,
                 QStringList{QStringLiteral("Tabulka CSV (*.csv);;Stránka HTML k tisku (*.html)")});
        QCOMPARE(Text(&scan, "StatusBar1Panel0"),
                 QStringLiteral(" Nalezené moduly uloženy do ") + chosen + QStringLiteral("."));
        const std::string csv = FileText(dir.File("moduly.csv"));
        QVERIFY(csv.rfind("\xEF\xBB\xBF", 0) == 0);
        QStringList lines = QString::fromStdString(csv.substr(3)).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.takeLast(), QString());
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0].split(';'), (QStringList{"adresa", "rychlost [Bd]", "parita", "stav",
                                                   "identifikace", "firmware", "chyba"}));
        QCOMPARE(lines[1].split(';'),
                 (QStringList{"3", "9600", QString(), "odpovídá", "VELTA-AO", "1.03", QString()}));
        QCOMPARE(lines[2].split(';').mid(0, 4),
                 (QStringList{"5", "9600", QString(), QStringLiteral("nečistá odpověď")}));

        chosen = QString::fromStdString(dir.File("moduly.html"));
        Click(&scan, "ButtonExport");
        const QString html = QString::fromStdString(FileText(dir.File("moduly.html")));
        QVERIFY2(html.contains(QStringLiteral("<html")), qPrintable(html));
        QVERIFY(html.contains(QStringLiteral("VELTA-AO")));
        QVERIFY(html.contains(QStringLiteral("1.03")));
        QVERIFY(html.contains(QStringLiteral("Rozhraní: Standardní COM1")));
        QVERIFY(!html.contains(QStringLiteral("adresa;")));

        // Into a folder that is not there: said, and no file anywhere.
        chosen = QString::fromStdString(dir.File("chybí/moduly.csv"));
        Click(&scan, "ButtonExport");
        QVERIFY2(Text(&scan, "StatusBar1Panel0")
                     .startsWith(QStringLiteral(" Nelze zapsat soubor ") + chosen +
                                 QStringLiteral(": ")),
                 qPrintable(Text(&scan, "StatusBar1Panel0")));
        QVERIFY(!std::filesystem::exists(dir.File("chybí")));
        // Cancelled: nothing is said.
        const QString before = Text(&scan, "StatusBar1Panel0");
        chosen.clear();
        Click(&scan, "ButtonExport");
        QCOMPARE(Text(&scan, "StatusBar1Panel0"), before);
    }
};

VELTA_UI_TEST_MAIN(TestBusScan)
#include "tst_BusScan.moc"
