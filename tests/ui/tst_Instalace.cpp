#include <QTreeWidget>
#include <fstream>
#include <sstream>

#include "UiSupport.h"
#include "shell/Hlavni.h"
#include "site/InstalaceForm.h"

namespace {

QStringList States(QTreeWidget* table) {
    QStringList states;
    for (int i = 0; i < table->topLevelItemCount(); ++i)
        states << table->topLevelItem(i)->text(1) + ":" + table->topLevelItem(i)->text(0);
    return states;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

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
        std::string chosen;
        dialog.SetFileChooser([&chosen](bool, const QString&) { return Q(chosen); });
        dialog.SetConfirmation([](const QString&) { return true; });
        dialog.show();
        auto* table = Child<QTreeWidget>(&dialog, "TableModuly");
        Child<QLineEdit>(&dialog, "EditDo")->setText(QStringLiteral("8"));
        Child<QLineEdit>(&dialog, "EditNazev")->setText(QStringLiteral("Hala 1"));

        QVERIFY(ClickAndWait(&dialog, "ButtonZeSbernice", 30000));
        QCOMPARE(States(table), (QStringList{"3:v pořádku", "5:v pořádku"}));
        chosen = dir.File("site.json");
        Click(&dialog, "ButtonUlozit");
        Site saved;
        std::string error;
        QVERIFY2(LoadSite(chosen, saved, error) == 0, error.c_str());
        QCOMPARE(saved.name, std::string("Hala 1"));
        QCOMPARE(saved.lines.at(0).modules.size(), size_t{2});

        QCOMPARE(sim.Process().Command("bus remove 5"), std::string("ok"));
        QVERIFY(ClickAndWait(&dialog, "ButtonKontrola", 30000));
        QCOMPARE(States(table), (QStringList{"3:v pořádku", "5:chybí"}));
        QVERIFY(!Child<QPushButton>(&dialog, "ButtonNahradit")->isEnabled());
        table->setCurrentItem(table->topLevelItem(1));
        QVERIFY(Child<QPushButton>(&dialog, "ButtonNahradit")->isEnabled());
        QVERIFY(Child<QListWidget>(&dialog, "ListRozdily")->count() > 0);
        Render(&dialog, QStringLiteral("site-window"));

        QCOMPARE(sim.Process().Command("bus add 1:9600:factory:unit=50"), std::string("ok"));
        QVERIFY(ClickAndWait(&dialog, "ButtonNahradit", 30000));
        QVERIFY2(Text(&dialog, "StatusBar1Panel0").contains(QStringLiteral("Náhrada zapsána")),
                 qPrintable(Text(&dialog, "StatusBar1Panel0")));
        QCOMPARE(table->topLevelItem(1)->text(0), QStringLiteral("v pořádku"));
        QCOMPARE(sim.Process().Command("module 1 mem 63"), std::string("ok 5"));

        chosen = dir.File("check.csv");
        Click(&dialog, "ButtonExport");
        const std::string csv = FileText(chosen);
        QVERIFY(csv.rfind("\xEF\xBB\xBFstav;adresa;", 0) == 0);
        QVERIFY(csv.find("v pořádku;1;9600;;VELTA-AO;1.03;adresa 5, 9600 Bd") != std::string::npos);
    }

    // Servis → Instalace… opens the window over the main window, every control named.
    void theServisMenuOpensIt() {
        TempDir dir;
        TForm1 main(dir.File("W_velta.ini"));
        auto* item = Child<QAction>(&main, "Instalace1");
        QVERIFY(item);
        QCOMPARE(OpenedByMenu(main, "Instalace1"), QStringLiteral("Instalace"));
    }
};

VELTA_UI_TEST_MAIN(TestInstalace)
#include "tst_Instalace.moc"
