/*
 * Drives the installation window through its named widgets and checks what it shows, what it
 * writes to files and what ends up in the memory of simulated modules. The bus tests follow one
 * path: read the modules into a record, change what is on the simulated bus, check again, select
 * the row of the lost module, replace it. File choices, confirmations and the replacement dialog
 * are answered by callbacks, which see local variables that the tests change between presses. The
 * remaining tests need no bus: they cover the settings kept between two windows and the menu item.
 */
#include <QRadioButton>
#include <QTreeWidget>
#include <fstream>
#include <sstream>

#include "UiSupport.h"
#include "base/Cp1250.h"
#include "shell/Hlavni.h"
#include "site/InstalaceForm.h"

namespace {

// Puts the second column before the first, so a row with "chybí" in column 0 and "5" in column 1
// becomes "5:chybí". The rows keep their order, so comparing the list also checks the order of the
// addresses. An empty table gives an empty list.
QStringList States(QTreeWidget* table) {
    QStringList states;
    for (int i = 0; i < table->topLevelItemCount(); ++i)
        states << table->topLevelItem(i)->text(1) + ":" + table->topLevelItem(i)->text(0);
    return states;
}

// A file that cannot be opened gives an empty string rather than an error, so a test that compares
// two readings must first make sure that one of them has content.
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Qt Test runs each private slot as a test of its own, so every slot builds its own window and
// data and depends on no earlier one.
class TestInstalace : public QObject {
    Q_OBJECT
private slots:
    // The whole round on a line of two modules: saved from the bus into a file, one module
    // gone at the next visit, its factory-fresh replacement written from the record, the
    // result exported for a spreadsheet. Nothing of it waits on the window thread.
    void saveCheckReplaceAndExport() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start({"--module", "3:9600:unit=3", "--module", "5:9600:unit=5"}),
                 sim.Error().c_str());
        TempDir dir;
        TData data;
        TFormInstalace dialog;
        dialog.SetSession(&sim.Session());
        dialog.SetData(&data);
        // The chooser below holds a reference to this string. Assigning a path here before a press
        // decides which file the next save or export goes to.
        std::string chosen;
        dialog.SetFileChooser([&chosen](bool, const QString&) { return Q(chosen); });
        dialog.SetConfirmation([](const QString&) { return true; });
        dialog.show();
        auto* table = Child<QTreeWidget>(&dialog, "TableModuly");
        // The scan has to reach past address 5, or the second module would not get into the
        // record.
        Child<QLineEdit>(&dialog, "EditDo")->setText(QStringLiteral("8"));
        Child<QLineEdit>(&dialog, "EditNazev")->setText(QStringLiteral("Hala 1"));

        QVERIFY(ClickAndWait(&dialog, "ButtonZeSbernice", 30000));
        QCOMPARE(States(table), (QStringList{"3:v pořádku", "5:v pořádku"}));
        chosen = dir.File("site.json");
        Click(&dialog, "ButtonUlozit");
        // The file is loaded back instead of being compared as text, so the name and both modules
        // must survive the whole trip. LoadSite returns 0 on success and otherwise leaves its
        // reason in error.
        Site saved;
        std::string error;
        QVERIFY2(LoadSite(chosen, saved, error) == 0, error.c_str());
        QCOMPARE(saved.name, std::string("Hala 1"));
        QCOMPARE(saved.lines.at(0).modules.size(), size_t{2});

        // The module leaves the bus but stays in the record, which is why the check still shows a
        // row for address 5, now with the state "chybí".
        QCOMPARE(sim.Process().Command("bus remove 5"), std::string("ok"));
        QVERIFY(ClickAndWait(&dialog, "ButtonKontrola", 30000));
        QCOMPARE(States(table), (QStringList{"3:v pořádku", "5:chybí"}));
        // The button depends on the selected row: it is off until the row of the missing module
        // becomes current. Row 1 is address 5, as the comparison above has just shown.
        QVERIFY(!Child<QPushButton>(&dialog, "ButtonNahradit")->isEnabled());
        table->setCurrentItem(table->topLevelItem(1));
        QVERIFY(Child<QPushButton>(&dialog, "ButtonNahradit")->isEnabled());
        QVERIFY(Child<QListWidget>(&dialog, "ListRozdily")->count() > 0);
        Render(&dialog, QStringLiteral("site-window"));

        // The replacement answers at address 1 and 9600 Bd. No answer for the replacement dialog
        // is set in this test, so the window has to manage with the confirmation alone.
        QCOMPARE(sim.Process().Command("bus add 1:9600:factory:unit=50"), std::string("ok"));
        QVERIFY(ClickAndWait(&dialog, "ButtonNahradit", 30000));
        QVERIFY2(Text(&dialog, "StatusBar1Panel0").contains(QStringLiteral("Náhrada zapsána")),
                 qPrintable(Text(&dialog, "StatusBar1Panel0")));
        QCOMPARE(table->topLevelItem(1)->text(0), QStringLiteral("v pořádku"));
        // Cell 63 holds the module's address. It already reads 5, yet the module is still spoken
        // to as 1, because a written address takes effect only after the supply is switched off
        // and on.
        QCOMPARE(sim.Process().Command("module 1 mem 63"), std::string("ok 5"));

        chosen = dir.File("check.csv");
        Click(&dialog, "ButtonExport");
        const std::string csv = FileText(chosen);
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // "starts with" test. The three bytes are the UTF-8 byte order mark, by which spreadsheets
        // recognise the encoding; the heading must follow it directly.
        QVERIFY(csv.rfind("\xEF\xBB\xBFstav;adresa;", 0) == 0);
        // The row carries both addresses: 1 is where the replacement answers now, and "adresa 5"
        // is what has been written into it for the next power-up.
        QVERIFY(csv.find("v pořádku;1;9600;;VELTA-AO;1.03;adresa 5, 9600 Bd") != std::string::npos);
    }

    // An export proposes a name of its own beside the record; aimed at the record itself (as
    // Enter and "Ano" in the file dialog would), it is refused and the record keeps every byte.
    void anExportNeverWritesOverTheRecord() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start({"--module", "3:9600:unit=3"}), sim.Error().c_str());
        TempDir dir;
        TData data;
        TFormInstalace dialog;
        dialog.SetSession(&sim.Session());
        dialog.SetData(&data);
        std::string chosen;
        QString proposed;
        // This chooser also takes the name the window proposes. It notes the name but still
        // returns the test's own choice, so the export can be aimed at a file the window would not
        // have offered.
        dialog.SetFileChooser([&](bool, const QString&, const QString& offered) {
            proposed = offered;
            return Q(chosen);
        });
        dialog.show();
        Child<QLineEdit>(&dialog, "EditDo")->setText(QStringLiteral("4"));
        QVERIFY(ClickAndWait(&dialog, "ButtonZeSbernice", 30000));
        const std::string record = dir.File("hala1.json");
        chosen = record;
        Click(&dialog, "ButtonUlozit");
        // The bytes are kept for the two comparisons below. The search for "velta-site" proves
        // that a real record was read; without it, two unreadable files would compare equal as
        // empty strings.
        const std::string bytes = FileText(record);
        QVERIFY(bytes.find("\"velta-site\"") != std::string::npos);
        QVERIFY(ClickAndWait(&dialog, "ButtonKontrola", 30000));

        // The chosen path has not changed since the save, so this export is aimed straight at the
        // record.
        Click(&dialog, "ButtonExport");
        QCOMPARE(proposed, Q(dir.File("hala1-kontrola.csv")));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"),
                 Q(" Soubor " + record + " je soubor instalace; export jej nepřepíše."));
        QCOMPARE(FileText(record), bytes);

        // Taking the proposed name this time shows that the refusal concerned the target and not
        // the export as such.
        chosen = proposed.toStdString();
        Click(&dialog, "ButtonExport");
        QVERIFY(FileText(chosen).rfind("\xEF\xBB\xBFstav;adresa;", 0) == 0);
        QCOMPARE(FileText(record), bytes);
    }

    // The record file and the scan choices come back in the next window, from a section of
    // their own at the end of W_velta.ini; what the file held before keeps every byte.
    void theFileAndChoicesAreKeptForTheNextWindow() {
        TempDir dir;
        const std::string ini = dir.File("W_velta.ini");
        // The old content has a non-ASCII section name in code page 1250 and CRLF line ends, so
        // rewriting it in another encoding or with other line ends would change its bytes. The
        // stream below is binary to keep the CRLF as given, and being a temporary it closes the
        // file before a window opens it.
        const std::string before = Utf8ToCp1250("[Připojení]\r\nAdresa=7\r\n");
        std::ofstream(ini, std::ios::binary) << before;
        // The record is built in code, so this test needs neither a simulator nor a session.
        Site site;
        site.name = "Hala 1";
        site.taken = "2026-12-17T13:03:27Z";
        site.lines.emplace_back();
        std::string error;
        const std::string record = dir.File("hala1.json");
        QVERIFY2(SaveSite(site, record, error) == 0, error.c_str());
        TData data;
        {
            // This window is destroyed at the end of the block, before the file is examined and
            // the second window is built.
            TFormInstalace dialog;
            dialog.SetData(&data);
            dialog.SetSettingsPath(ini);
            dialog.SetFileChooser([&](bool, const QString&) { return Q(record); });
            dialog.show();
            Click(&dialog, "ButtonOtevrit");
            QCOMPARE(dialog.FilePath(), Q(record));
            // All nine boxes are set, on or off, so the result does not depend on which ones a new
            // window ticks by itself.
            for (int code = 0; code < 9; ++code)
                Child<QCheckBox>(&dialog, QStringLiteral("CheckBoxRychlost%1").arg(code).toUtf8())
                    ->setChecked(code == 5 || code == 8);
            Child<QLineEdit>(&dialog, "EditOd")->setText(QStringLiteral("3"));
            Child<QLineEdit>(&dialog, "EditDo")->setText(QStringLiteral("20"));
            Click(&dialog, "ButtonZavrit");
        }
        const std::string after = FileText(ini);
        QVERIFY(after.rfind(before, 0) == 0);
        // The search starts behind the old content, so a section inserted before or inside it
        // would not count.
        QVERIFY(after.find(Utf8ToCp1250("[Instalace]"), before.size()) != std::string::npos);

        // Nothing is pressed in this window and it gets no file chooser: the path, the loaded
        // record and the scan choices must be there once it is shown.
        TFormInstalace again;
        again.SetData(&data);
        again.SetSettingsPath(ini);
        again.show();
        QCOMPARE(again.FilePath(), Q(record));
        QCOMPARE(again.CurrentSite().name, std::string("Hala 1"));
        QCOMPARE(Text(&again, "LabelSouborText"), Q(record));
        for (int code = 0; code < 9; ++code)
            QCOMPARE(
                Child<QCheckBox>(&again, QStringLiteral("CheckBoxRychlost%1").arg(code).toUtf8())
                    ->isChecked(),
                code == 5 || code == 8);
        QCOMPARE(Text(&again, "EditOd"), QStringLiteral("3"));
        QCOMPARE(Text(&again, "EditDo"), QStringLiteral("20"));
        // The record's time as a person reads it, not as the file stores it.
        QVERIFY2(!Text(&again, "StatusBar1Panel0").contains(QStringLiteral("T13:03")),
                 qPrintable(Text(&again, "StatusBar1Panel0")));
    }

    // "Nahradit…" takes the new module from the place the user names (here a used one at
    // address 7, 19200 Bd), or refuses in the engine's own words when nothing answers there.
    void theReplacementComesFromTheChosenPlace() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start({"--module", "3:9600:unit=3", "--module", "5:9600:unit=5"}),
                 sim.Error().c_str());
        TData data;
        TFormInstalace dialog;
        dialog.SetSession(&sim.Session());
        dialog.SetData(&data);
        dialog.show();
        auto* table = Child<QTreeWidget>(&dialog, "TableModuly");
        Child<QLineEdit>(&dialog, "EditDo")->setText(QStringLiteral("8"));
        QVERIFY(ClickAndWait(&dialog, "ButtonZeSbernice", 30000));
        QCOMPARE(sim.Process().Command("bus remove 5"), std::string("ok"));
        QVERIFY(ClickAndWait(&dialog, "ButtonKontrola", 30000));
        QCOMPARE(States(table), (QStringList{"3:v pořádku", "5:chybí"}));
        table->setCurrentItem(table->topLevelItem(1));

        QString question;
        // Sets how the next replacement dialog is answered. The address and speed are captured by
        // copy because the answer runs after this lambda has returned; question is captured by
        // reference so that the test can read the text afterwards. Returning true accepts the
        // dialog.
        auto place = [&](const QString& address, int speedCode) {
            dialog.SetReplaceAnswer([&, address, speedCode](TFormNahradit& source) {
                source.EditAdresa->setText(address);
                source.ComboRychlost->setCurrentIndex(speedCode);
                question = source.Question();
                return true;
            });
        };
        // No module answers at address 9, so the replacement must end with the refusal and write
        // nothing.
        place(QStringLiteral("9"), 4);
        QVERIFY(ClickAndWait(&dialog, "ButtonNahradit", 30000));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"),
                 QStringLiteral(
                     " Na místě adresa 9, 9600 Bd neodpovídá žádný modul; nic nebylo zapsáno."));

        // The second attempt follows without a new check or selection: the refusal has to leave
        // the row current and the button usable.
        QCOMPARE(sim.Process().Command("bus add 7:19200:unit=50"), std::string("ok"));
        place(QStringLiteral("7"), 5);
        QVERIFY(ClickAndWait(&dialog, "ButtonNahradit", 30000));
        QVERIFY(question.contains(QStringLiteral("adresa 7, 19200 Bd")));
        QVERIFY2(Text(&dialog, "StatusBar1Panel0").contains(QStringLiteral("Náhrada zapsána")),
                 qPrintable(Text(&dialog, "StatusBar1Panel0")));
        QCOMPARE(sim.Process().Command("module 7 mem 63"), std::string("ok 5"));
    }

    // "Najít…": the one module away from the recorded places is found by a scan of the
    // window's speeds and addresses, and takes the record.
    void theReplacementCanBeFound() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start({"--module", "3:9600:unit=3", "--module", "5:9600:unit=5"}),
                 sim.Error().c_str());
        TData data;
        TFormInstalace dialog;
        dialog.SetSession(&sim.Session());
        dialog.SetData(&data);
        dialog.show();
        auto* table = Child<QTreeWidget>(&dialog, "TableModuly");
        Child<QLineEdit>(&dialog, "EditDo")->setText(QStringLiteral("12"));
        // Codes 4 and 5 are 9600 and 19200 Bd. The first finds the two recorded modules, the
        // second the replacement.
        for (int code = 0; code < 9; ++code)
            Child<QCheckBox>(&dialog, QStringLiteral("CheckBoxRychlost%1").arg(code).toUtf8())
                ->setChecked(code == 4 || code == 5);
        QVERIFY(ClickAndWait(&dialog, "ButtonZeSbernice", 30000));
        QCOMPARE(sim.Process().Command("bus remove 5"), std::string("ok"));
        // Address 11 lies below the limit of 12 and its speed is ticked, so the scan can reach it.
        // With address 5 gone and address 3 in the record, it is the one candidate left.
        QCOMPARE(sim.Process().Command("bus add 11:19200:unit=51"), std::string("ok"));
        QVERIFY(ClickAndWait(&dialog, "ButtonKontrola", 30000));
        table->setCurrentItem(table->topLevelItem(1));
        // No address or speed is filled in here; choosing the search is the whole answer.
        dialog.SetReplaceAnswer([](TFormNahradit& source) {
            source.RadioHledat->setChecked(true);
            return true;
        });
        QVERIFY(ClickAndWait(&dialog, "ButtonNahradit", 60000));
        QVERIFY2(Text(&dialog, "StatusBar1Panel0").contains(QStringLiteral("Náhrada zapsána")),
                 qPrintable(Text(&dialog, "StatusBar1Panel0")));
        QCOMPARE(sim.Process().Command("module 11 mem 63"), std::string("ok 5"));
    }

    // Servis → Instalace… opens the window over the main window, every control named.
    void theServisMenuOpensIt() {
        TempDir dir;
        // The settings path points into a temporary directory, so the main window does not work
        // with a user's own W_velta.ini.
        TForm1 main(dir.File("W_velta.ini"));
        auto* item = Child<QAction>(&main, "Instalace1");
        QVERIFY(item);
        QCOMPARE(OpenedByMenu(main, "Instalace1"), QStringLiteral("Instalace"));
    }
};

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included here,
// after the definition.
VELTA_UI_TEST_MAIN(TestInstalace)
#include "tst_Instalace.moc"
