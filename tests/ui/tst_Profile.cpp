/*
 * Tests saving a module's configuration to a JSON profile and restoring it, from the main menu
 * down to single bytes in a simulated module. Module supplies a connected simulator whose memory
 * is also a file, so a test can plant bytes, run TFormProfil and compare what the module holds
 * without using the link. A restore runs in a fixed order: read the file, compare it with the
 * module, show the table, write on request, read back and compare again. Other tests cover
 * unusable files, a missing link and the copy of the configuration in TData, which has to follow a
 * restore.
 */
#include <sys/stat.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMenu>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "UiSupport.h"
#include "config/NastavAOUTForm.h"
#include "config/Profile.h"
#include "config/ProfileForm.h"
#include "shell/Hlavni.h"

namespace {

// Opened as binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A module on COM1 with its memory in a file, and data connected to it.
struct Module {
    SimOnCom1 sim;
    TData data;
    std::string memory;

    bool Start() {
        // The path has to be set first, as it is passed to the simulator as an argument. Connect
        // is tried only if the simulator started.
        memory = sim.Dir().File("module.mem");
        return sim.Start({"--memory", memory}) && sim.Connect(data);
    }
    ~Module() { sim.Disconnect(data); }

    // Backs the module up into a profile file, as velta backup does.
    std::string Backup() {
        const std::string path = sim.Dir().File("profile.json");
        ConfigImage image;
        Profile profile;
        std::string error;
        // The three steps depend on each other and stop at the first failure, which gives an empty
        // path. Their results differ: the read and the save return 0 on success, MakeProfile
        // returns true.
        if (ReadConfigImage(sim.Session(), image) != 0 ||
            !MakeProfile(image, data.ModuleIdent, std::chrono::system_clock::now(), profile,
                         error) ||
            SaveProfile(profile, path, error) != 0)
            return {};
        return path;
    }
    // Changes the byte inside the simulator, behind the program's back: the configuration copy in
    // data does not follow and has to be set by hand where a test needs it to.
    void Mem(int address, int value) {
        sim.Command("mem " + std::to_string(address) + " " + std::to_string(value));
    }
};

// Each row must have an item in the given column, since the pointer is used without a check.
QStringList Column(QTableWidget* table, int column) {
    QStringList cells;
    for (int row = 0; row < table->rowCount(); ++row) cells << table->item(row, column)->text();
    return cells;
}

// Shows a restore dialog for path and waits for its comparison.
bool ShowRestore(TFormProfil& dialog, Module& m, const std::string& path) {
    dialog.SetSession(&m.sim.Session());
    dialog.SetData(&m.data);
    dialog.SetFile(TFormProfil::Mode::Restore, QString::fromStdString(path));
    return AndWait(&dialog, [&] { dialog.show(); });
}

// Answers the file dialogs with a fixed path.
class FormWithFile : public TForm1 {
public:
    using TForm1::TForm1;
    QString file;
    QList<bool> asked;

protected:
    QString ChooseProfileFile(bool save) override {
        asked << save;
        return file;
    }
    void ShowSettingsError(const QString&) override {}
};

}  // namespace

class TestProfile : public QObject {
    Q_OBJECT
private slots:
    // The table comes before any write; "Zapsat" writes only what differs in the scope shown.
    void restoreShowsTheDifferencesFirstThenWritesOnlyThem() {
        Module m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        const std::string profile = m.Backup();
        QVERIFY(!profile.empty());
        // Four changed bytes give five rows, because byte 1 holds two fields: 0x21 is range 1 (0 -
        // 10V) in the low four bits and format 2 (real) in the high four.
        m.Mem(1, 0x21);        // AOUT1: real, 0 - 10V
        m.Mem(72, 100);        // AOUT2 initial value 100 mV
        m.Mem(63, 9);          // address
        m.Mem(7680 + 128, 5);  // AOUT1 offset
        const std::string changed = ReadFile(m.memory);

        TFormProfil dialog;
        QVERIFY(ShowRestore(dialog, m, profile));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Obnovení konfigurace ze souboru"));
        auto* table = Child<QTableWidget>(&dialog, "Table1");
        QCOMPARE(Column(table, 0),
                 QStringList({"Adresa modulu", "AOUT1 rozsah", "AOUT1 formát dat",
                              "AOUT1 kalibrace: offset", "AOUT2 počáteční hodnota"}));
        QCOMPARE(Column(table, 1),
                 QStringList({"9", "0 - 10V", "Real, max. +/-10.000V", "5", "100 mV"}));
        QCOMPARE(Column(table, 2), QStringList({"1", "+/- 10V", "Bin, 0-65535", "0", "0 mV"}));
        QCOMPARE(Column(table, 3),
                 QStringList({"ne (viz volby níže)", "ano", "ano", "ne (viz volby níže)", "ano"}));
        // Five fields differ, but only bytes 1 and 72 are in the scope. The address and the
        // calibration are left out until they are chosen, which the last column says for each row.
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"),
                 QStringLiteral(" Modul se od souboru liší v 5 položkách; zapíše se 2 bajty."));
        QCOMPARE(ReadFile(m.memory), changed);  // nothing written yet
        QVERIFY(Child<QPushButton>(&dialog, "Button1")->isEnabled());

        // Adds the module address to the scope, so three bytes are now to be written: 1, 63 and
        // 72.
        Child<QCheckBox>(&dialog, "CheckBox1")->setChecked(true);
        QCOMPARE(table->item(0, 3)->text(), QStringLiteral("ano"));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"),
                 QStringLiteral(" Modul se od souboru liší v 5 položkách; zapíše se 3 bajty."));
        Render(&dialog, QStringLiteral("profile-restore"));

        // Counted from here, so that the reads of the first comparison are left out.
        const int before = m.sim.Count();
        QVERIFY(ClickAndWait(&dialog, "Button1"));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"),
                 QStringLiteral(" Konfigurace obnovena: zapsáno a ověřeno 3 bajty."));
        // Three writes and their read-backs, then the fresh comparison's reads.
        QCOMPARE(m.sim.Count() - before, 3 * 2 + static_cast<int>(ProfileAddresses().size()));
        QCOMPARE(m.sim.Command("mem 1"), std::string("ok 0"));
        QCOMPARE(m.sim.Command("mem 72"), std::string("ok 0"));
        QCOMPARE(m.sim.Command("mem 63"), std::string("ok 1"));
        QCOMPARE(m.sim.Command("mem 7808"), std::string("ok 5"));  // calibration not chosen
        QCOMPARE(Column(table, 0), QStringList({"AOUT1 kalibrace: offset"}));
        // The calibration offset still differs but is not in the scope, so there is nothing left
        // to write.
        QVERIFY(!Child<QPushButton>(&dialog, "Button1")->isEnabled());
    }

    // The output dialog writes the program's copy of the configuration: after a restore that
    // copy is what the module holds, so "Zapsat" there keeps the restored bytes.
    void aRestoreIsNotUndoneByTheOutputDialog() {
        Module m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        // 0x13 is range 3 in the low four bits and format 1 in the high four. The initial value is
        // stored low byte first: 0x01F4 is 500.
        m.Mem(0, 0x13);   // AOUT0: integer, 0 - 5V
        m.Mem(64, 0xF4);  // AOUT0 initial value 500 mV
        m.Mem(65, 0x01);
        const std::string profile = m.Backup();
        QVERIFY(!profile.empty());
        m.Mem(0, 0);  // the module changed since, and the program's copy with it
        m.Mem(64, 0);
        m.Mem(65, 0);
        m.data.Config.Range[0] = 0;
        m.data.Config.Format[0] = 0;
        m.data.Config.InitialValue[0] = 0;
        {
            TFormProfil dialog;
            QVERIFY(ShowRestore(dialog, m, profile));
            QVERIFY(ClickAndWait(&dialog, "Button1"));
            QCOMPARE(Text(&dialog, "StatusBar1Panel0"),
                     QStringLiteral(" Konfigurace obnovena: zapsáno a ověřeno 3 bajty."));
        }
        // The restore must update the program's copy too. If it kept the zeros set above, the
        // output dialog would show 0 and write it over the restored value.
        QCOMPARE(int(m.data.Config.Range[0]), 3);
        QCOMPARE(int(m.data.Config.Format[0]), 1);
        QCOMPARE(m.data.Config.InitialValue[0], 500);
        TForm4 outputs;
        outputs.SetSession(&m.sim.Session());
        outputs.SetData(&m.data);
        outputs.show();
        QCOMPARE(Text(&outputs, "Edit1"), QStringLiteral("500"));
        QVERIFY(ClickAndWait(&outputs, "Button1"));
        // 19 is 0x13 and 244 is 0xF4, the bytes planted before the backup, now after a write by
        // the other dialog.
        QCOMPARE(m.sim.Command("mem 0"), std::string("ok 19"));
        QCOMPARE(m.sim.Command("mem 64"), std::string("ok 244"));
        QCOMPARE(m.sim.Command("mem 65"), std::string("ok 1"));
    }

    void aWriteThatDoesNotStickNamesTheField() {
        Module m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        const std::string profile = m.Backup();
        m.Mem(2, 0x12);
        // The module goes on answering but keeps 0x12 in byte 2, so only the read-back can show
        // that the write had no effect: 0 was written and 18 is read.
        m.sim.Command("fault ignore-write 2");
        TFormProfil dialog;
        QVERIFY(ShowRestore(dialog, m, profile));
        QVERIFY(ClickAndWait(&dialog, "Button1"));
        QCOMPARE(
            Text(&dialog, "StatusBar1Panel0"),
            QStringLiteral(" Ověření selhalo: AOUT2 rozsah (bajt 2): zapsáno 0, přečteno 18."));
        // The comparison is made afresh after the failure too. One unchanged byte gives two rows,
        // as it holds both range and format.
        QCOMPARE(Column(Child<QTableWidget>(&dialog, "Table1"), 0),
                 QStringList({"AOUT2 rozsah", "AOUT2 formát dat"}));
    }

    void aFileThatIsNotASoundProfileSendsNothing() {
        Module m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        // In turn: JSON cut off before a value, sound JSON with a version that is not accepted,
        // and a text in INI form.
        const struct {
            const char* content;
            const char* says;
        } cases[] = {
            {"{\"format\": \"velta-profile\", \"version\": 1, \"address\": ", "není platný JSON"},
            {"{\"format\": \"velta-profile\", \"version\": 3}", "verzi formátu 3"},
            {"[Připojení]\nRozhraní=COMx\n", "není platný JSON"},
        };
        for (const auto& c : cases) {
            const std::string path = m.sim.Dir().File("bad.json");
            // The temporary stream is closed at the end of this statement, so the content is on
            // disk before the dialog reads it. Opening it also empties the file left by the
            // previous case.
            std::ofstream(path, std::ios::binary) << c.content;
            const int before = m.sim.Count();
            TFormProfil dialog;
            dialog.SetSession(&m.sim.Session());
            dialog.SetData(&m.data);
            dialog.SetFile(TFormProfil::Mode::Restore, QString::fromStdString(path));
            dialog.show();
            // A short fixed wait lets the file be read and judged. Afterwards the dialog must be
            // idle with both buttons disabled, so that neither can start a transfer.
            QTest::qWait(50);
            QVERIFY2(Text(&dialog, "StatusBar1Panel0").contains(QString::fromUtf8(c.says)),
                     qPrintable(Text(&dialog, "StatusBar1Panel0")));
            QVERIFY(!dialog.Busy());
            QVERIFY(!Child<QPushButton>(&dialog, "Button1")->isEnabled());
            QVERIFY(!Child<QPushButton>(&dialog, "Button2")->isEnabled());
            QCOMPARE(Child<QTableWidget>(&dialog, "Table1")->rowCount(), 0);
            // The simulator's count has not moved, so the file was refused before any request went
            // to the module.
            QCOMPARE(m.sim.Count(), before);
        }
    }

    // A FIFO nobody writes into is read off the window thread: the window answers at once,
    // shows that it reads, and then says that nobody writes into the pipe; nothing is sent.
    void aFifoWithoutAWriterDoesNotFreezeTheWindow() {
        Module m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        const std::string path = m.sim.Dir().File("roura.json");
        QCOMPARE(mkfifo(path.c_str(), 0600), 0);
        const int before = m.sim.Count();
        TFormProfil dialog;
        dialog.SetSession(&m.sim.Session());
        dialog.SetData(&m.data);
        dialog.SetFile(TFormProfil::Mode::Restore, QString::fromStdString(path));
        // Connected before show(), so that the end of the reading cannot be missed.
        QSignalSpy finished(&dialog, &SessionDialog::sequenceFinished);
        dialog.show();
        // Checked right after show() returns: the reading has begun but does not hold up this
        // thread.
        QVERIFY(dialog.Busy());
        QVERIFY(Text(&dialog, "StatusBar1Panel0").startsWith(QStringLiteral(" Čtu soubor")));
        QVERIFY(finished.wait(10000));
        QVERIFY2(Text(&dialog, "StatusBar1Panel0").contains(QStringLiteral("nikdo nezapisuje")),
                 qPrintable(Text(&dialog, "StatusBar1Panel0")));
        QVERIFY(!Child<QPushButton>(&dialog, "Button2")->isEnabled());
        QCOMPARE(m.sim.Count(), before);
    }

    void withoutALinkNothingIsRead() {
        TempDir dir;
        Profile profile;
        std::string error;
        ConfigImage image;
        // MakeProfile has to accept this image, so that the file is sound and the message below
        // can come only from the missing link.
        for (uint16_t a : ProfileAddresses()) image[a] = 0;
        image[62] = 4;
        QVERIFY(MakeProfile(image, "VELTA-AO v.1.03", std::chrono::system_clock::now(), profile,
                            error));
        QCOMPARE(SaveProfile(profile, dir.File("p.json"), error), 0);
        TData data;
        // Both directions need the module, so each must stop with the same text and start no
        // sequence.
        for (auto mode : {TFormProfil::Mode::Restore, TFormProfil::Mode::Save}) {
            TFormProfil dialog;
            dialog.SetData(&data);
            dialog.SetFile(mode, QString::fromStdString(dir.File("p.json")));
            dialog.show();
            QCOMPARE(Text(&dialog, "StatusBar1Panel0"), QString::fromUtf8(kNoLinkText));
            QVERIFY(!dialog.Busy());
        }
    }

    void saveWritesTheFileAndShowsWhatItHolds() {
        Module m;
        QVERIFY2(m.Start(), m.sim.Error().c_str());
        // Range 1 in the low four bits, shown below as 0 - 10V, and format 3 in the high four.
        m.Mem(0, 0x31);
        const std::string path = m.sim.Dir().File("saved.json");
        TFormProfil dialog;
        dialog.SetSession(&m.sim.Session());
        dialog.SetData(&m.data);
        dialog.SetFile(TFormProfil::Mode::Save, QString::fromStdString(path));
        QVERIFY(AndWait(&dialog, [&] { dialog.show(); }));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Uložení konfigurace do souboru"));
        QCOMPARE(Text(&dialog, "StatusBar1Panel0"),
                 QStringLiteral(" Konfigurace uložena do souboru ") + QString::fromStdString(path) +
                     ".");
        auto* table = Child<QTableWidget>(&dialog, "Table1");
        // Two rows come before the outputs and each of the four outputs has seven, 30 in all, so
        // row 2 is the first one of AOUT0.
        QCOMPARE(table->rowCount(), 2 + 4 * 7);
        QCOMPARE(table->item(2, 0)->text(), QStringLiteral("AOUT0 rozsah"));
        QCOMPARE(table->item(2, 1)->text(), QStringLiteral("0 - 10V"));
        Render(&dialog, QStringLiteral("profile-save"));
        Profile saved;
        std::string error;
        // Loaded again from disk, so the check covers the file itself and not just the table. The
        // identification is kept without a version.
        QCOMPARE(LoadProfile(path, saved, error), 0);
        QCOMPARE(saved.identification, std::string("VELTA-AO"));
        QCOMPARE(int(saved.image.at(0)), 0x31);
    }

    // The file dialog of the menu speaks Czech as the rest of the program (Qt's own texts).
    void theFileDialogIsCzech() {
        TempDir dir;
        TForm1 form(dir.File("W_velta.ini"));
        form.show();
        QStringList buttons;
        QString title;
        // Queued before the click, because the click does not return while the modal file dialog
        // is open. The code runs inside that dialog's event loop, collects the texts and rejects
        // the dialog, which lets the click return.
        QTimer::singleShot(0, &form, [&] {
            QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()));
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            title = dialog->windowTitle();
            for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>()->buttons())
                buttons << b->text().remove(QLatin1Char('&'));
            Render(dialog, QStringLiteral("profile-file-dialog"));
            dialog->reject();
        });
        form.UlozitKonfiguraci1Click();
        QCOMPARE(title, QStringLiteral("Uložit konfiguraci do souboru"));
        // The order of the buttons depends on the platform's style, so they are sorted before the
        // comparison.
        buttons.sort();
        QCOMPARE(buttons, QStringList({QStringLiteral("Uložit"), QStringLiteral("Zrušit")}));
        form.close();
    }

    void theMainMenuOpensItWithTheChosenFile() {
        TempDir dir;
        FormWithFile form(dir.File("W_velta.ini"));
        QCOMPARE(Child<QAction>(&form, "UlozitKonfiguraci1")->text(),
                 QStringLiteral("&Uložit konfiguraci do souboru…"));
        QCOMPARE(Child<QAction>(&form, "ObnovitKonfiguraci1")->text(),
                 QStringLiteral("&Obnovit konfiguraci ze souboru…"));
        QVERIFY(Child<QMenu>(&form, "Servis1")
                    ->actions()
                    .contains(Child<QAction>(&form, "UlozitKonfiguraci1")));

        QList<QString> opened;
        // The title is taken when the dialog is announced. The rejection is queued, so that it
        // runs once the dialog has its event loop; without it the click below would not return. A
        // dialog of another class is recorded as "?" and fails the last comparison.
        QObject::connect(&form, &TForm1::dialogOpened, &form, [&opened](QDialog* dialog) {
            auto* profile = qobject_cast<TFormProfil*>(dialog);
            opened << (profile ? profile->windowTitle() : QStringLiteral("?"));
            QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
        });
        form.file.clear();  // the file dialog cancelled: no profile dialog
        form.UlozitKonfiguraci1Click();
        QVERIFY(opened.isEmpty());
        form.file = QString::fromStdString(dir.File("p.json"));
        form.UlozitKonfiguraci1Click();
        form.ObnovitKonfiguraci1Click();
        // The cancelled choice is recorded as well, hence two requests to save and one to restore,
        // but only two dialogs opened.
        QCOMPARE(form.asked, QList<bool>({true, true, false}));
        QCOMPARE(opened, QList<QString>({QStringLiteral("Uložení konfigurace do souboru"),
                                         QStringLiteral("Obnovení konfigurace ze souboru")}));
    }
};

VELTA_UI_TEST_MAIN(TestProfile)
#include "tst_Profile.moc"
