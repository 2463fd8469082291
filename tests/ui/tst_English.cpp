// Every window in English: nothing a person reads keeps a Czech letter (the language menu's
// "Čeština", a language's own name, aside), and each window is rendered beside the Czech
// renderings as <name>-en.png. The catalogues are the build's (build/locale).
#include <QAbstractButton>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeWidget>

#include "base/Text.h"
#include "tests/support/CzechLetters.h"
#include "tests/ui/UiSupport.h"
#include "ui/Text.h"

namespace {

// The language menu names each language in its own words.
bool OwnName(const QObject* o) { return o->objectName() == QStringLiteral("JazykCestina1"); }

// Walks the menu depth first: each action gives its text and tip, and a submenu is entered through
// the action that carries it. An action that OwnName lets pass is skipped before its submenu could
// be entered. A submenu's title usually comes in twice, from the action and from the menu, which
// does not matter to a search.
void MenuTexts(const QMenu* menu, QStringList& texts) {
    texts << menu->title();
    for (QAction* a : menu->actions()) {
        if (OwnName(a)) continue;
        texts << a->text() << a->toolTip();
        if (a->menu()) MenuTexts(a->menu(), texts);
    }
}

// Everything a window shows in words: titles, labels, buttons, entries, lists, tables, tips.
QStringList Texts(QWidget* window) {
    QStringList texts{window->windowTitle()};
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    // findChildren gives descendants only, so the window itself is put in front to have its own
    // tips read.
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        // isVisibleTo asks whether a widget would show if the window did, so this also works
        // before the window is on screen. Explicitly hidden widgets and hidden pages are left out;
        // the window itself is read in any case.
        if (!w->isVisibleTo(window) && w != window) continue;
        texts << w->toolTip() << w->statusTip();
        if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
        if (auto* e = qobject_cast<QLineEdit*>(w)) texts << e->text() << e->placeholderText();
        if (auto* g = qobject_cast<QGroupBox*>(w)) texts << g->title();
        if (auto* p = qobject_cast<QPlainTextEdit*>(w)) texts << p->toPlainText();
        // The entries are taken from the box itself, because the list that drops down is not
        // visible while closed and the test above would skip it.
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
        if (auto* t = qobject_cast<QTableWidget*>(w)) {
            // Headers and cells that never got an item are null, hence the checks here and below.
            for (int c = 0; c < t->columnCount(); ++c)
                if (auto* h = t->horizontalHeaderItem(c)) texts << h->text();
            for (int r = 0; r < t->rowCount(); ++r)
                for (int c = 0; c < t->columnCount(); ++c)
                    if (auto* i = t->item(r, c)) texts << i->text() << i->toolTip();
        }
        if (auto* t = qobject_cast<QTreeWidget*>(w)) {
            for (int c = 0; c < t->columnCount(); ++c) texts << t->headerItem()->text(c);
            for (int r = 0; r < t->topLevelItemCount(); ++r)
                for (int c = 0; c < t->columnCount(); ++c)
                    texts << t->topLevelItem(r)->text(c) << t->topLevelItem(r)->toolTip(c);
        }
        // Other views are read through their model. A header is an item view too, so a table's
        // visible header brings the same model in again; repeats are harmless here.
        if (auto* v = qobject_cast<QAbstractItemView*>(w);
            v && v->model() && !qobject_cast<QTableWidget*>(w) && !qobject_cast<QTreeWidget*>(w)) {
            const QAbstractItemModel* m = v->model();
            for (int c = 0; c < m->columnCount(); ++c)
                texts << m->headerData(c, Qt::Horizontal).toString();
            for (int r = 0; r < m->rowCount(); ++r)
                for (int c = 0; c < m->columnCount(); ++c)
                    texts << m->data(m->index(r, c)).toString()
                          << m->data(m->index(r, c), Qt::ToolTipRole).toString();
        }
        // Closed menus are not visible widgets either, so they are reached through the bar's
        // actions.
        if (auto* bar = qobject_cast<QMenuBar*>(w))
            for (QAction* a : bar->actions()) {
                texts << a->text();
                if (a->menu()) MenuTexts(a->menu(), texts);
            }
    }
    return texts;
}

// Notes the first Czech letter in what the window shows, then renders it.
QStringList gProblems;
// Problems are collected in gProblems instead of being asserted, because this runs inside timer
// handlers, where a failed QVERIFY would leave only the handler. The texts are joined one to a
// line, so the note can quote the line at fault. The picture is rendered either way.
void CheckEnglish(QWidget* window, const QString& name) {
    const std::string all = Texts(window).join(QLatin1Char('\n')).toStdString();
    if (const std::string czech = FirstCzechLine(all); !czech.empty())
        gProblems << name + QStringLiteral(": ") + QString::fromStdString(czech);
    Render(window, name + QStringLiteral("-en"));
}

// The main window that saves profiles to and reads them from one file of the test.
class EnglishForm1 : public TForm1 {
public:
    using TForm1::TForm1;
    // Has to be set before the profile items are triggered; saving and reading get the same path,
    // as ChooseProfileFile ignores its flag.
    QString profile;

protected:
    QString ChooseProfileFile(bool) override { return profile; }
    // A settings error counts as a problem and fails the test at its end, with no message box to
    // hold it up.
    void ShowSettingsError(const QString& text) override { gProblems << text; }
};

}  // namespace

class TestEnglish : public QObject {
    Q_OBJECT
private slots:
    void everyWindowSpeaksEnglish() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start({"--ident", "VELTA-AO", "--fw", "1.03", "--meter-tcp", "127.0.0.1:0"}),
                 sim.Error().c_str());
        TempDir dir;
        EnglishForm1 form(dir.File("W_velta.ini"));
        form.profile = QString::fromStdString(dir.File("module.json"));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        CheckEnglish(&form, QStringLiteral("main-window"));

        QString opened;
        // The connection dialog connects, so that the others have a module to talk to.
        QObject::connect(&form, &TForm1::dialogOpened, &form, [](QDialog* dialog) {
            // The zero timer fires once the dialog's event loop runs, while Pipojen1Click is still
            // waiting. With the dialog as its context, it is dropped if the dialog goes first.
            QTimer::singleShot(0, dialog, [dialog] {
                CheckEnglish(dialog, QStringLiteral("connection-dialog"));
                // A failure is only noted, so that reject is still reached and the call that
                // opened the dialog can return.
                if (!ClickAndWait(qobject_cast<SessionDialog*>(dialog), "Button1"))
                    gProblems << QStringLiteral("the connection dialog did not finish");
                CheckEnglish(dialog, QStringLiteral("connection-dialog-connected"));
                dialog->reject();
            });
        });
        form.Pipojen1Click();
        QVERIFY(form.Data()->Connected);
        CheckEnglish(&form, QStringLiteral("main-window-connected"));
        // The English words take more room: every status panel still shows its text whole.
        for (int i = 0; i < 3; ++i) {
            auto* panel = Child<QLabel>(&form, QStringLiteral("StatusBar1Panel%1").arg(i).toUtf8());
            const QFontMetrics metrics = panel->fontMetrics();
            // Half an x is added for the indent a framed QLabel keeps beside its text. The
            // division is whole: an x of 7 px adds 3, so a text of 130 px needs 133.
            QVERIFY2(metrics.horizontalAdvance(panel->text()) +
                             metrics.horizontalAdvance(QLatin1Char('x')) / 2 <=
                         panel->contentsRect().width(),
                     qPrintable(panel->text()));
        }

        // Each dialog once its opening exchanges are over, then closed.
        QObject::disconnect(&form, &TForm1::dialogOpened, nullptr, nullptr);
        // The earlier handler has to be gone by now, or each dialog would also be clicked and
        // rejected as if it were the connection dialog.
        QObject::connect(&form, &TForm1::dialogOpened, &form, [&opened](QDialog* dialog) {
            QTimer::singleShot(0, dialog, [dialog, &opened] {
                if (auto* session = qobject_cast<SessionDialog*>(dialog);
                    session && session->Busy()) {
                    // Only a busy session is waited for, since an idle one may have sent its
                    // signal already. After ten seconds the dialog is checked as it then stands.
                    QSignalSpy finished(session, &SessionDialog::sequenceFinished);
                    finished.wait(10000);
                }
                opened = dialog->objectName();
                CheckEnglish(dialog, dialog->objectName());
                dialog->reject();
            });
        });
        // The scan window opens over the connection dialog, out of the main window's sight.
        auto* scanWatch = new QTimer(&form);
        // Looks every 20 ms at whichever modal window is in front and ignores all but FormHledani.
        // The timer stops before the check, so a tick during it cannot start a second one.
        QObject::connect(scanWatch, &QTimer::timeout, scanWatch, [scanWatch] {
            auto* scan = qobject_cast<SessionDialog*>(QApplication::activeModalWidget());
            if (!scan || scan->objectName() != QStringLiteral("FormHledani")) return;
            scanWatch->stop();
            CheckEnglish(scan, QStringLiteral("scan-window"));
            scan->reject();
        });
        scanWatch->start(20);
        for (const char* item :
             {"AdresaRychlost1", "NastavAOUT1", "Kalibracevstupu1", "OkamAOUT2", "Statusregistr1",
              "HledatModuly1", "Instalace1", "KalibraceMeridlem1", "UlozitKonfiguraci1",
              "ObnovitKonfiguraci1"}) {
            // Cleared each time, so that a name left by the item before cannot pass for this one;
            // still empty after the trigger means no dialog was handled.
            opened.clear();
            Child<QAction>(&form, item)->trigger();
            QVERIFY2(!opened.isEmpty(), item);
        }

        // Only finding the scan window stops the timer, so an idle timer proves that window was
        // checked.
        QVERIFY(!scanWatch->isActive());
        form.MonitorKomunikace1Click();
        QWidget* monitor = form.TrafficMonitor();
        QVERIFY(monitor);
        QVERIFY(QTest::qWaitForWindowExposed(monitor));
        CheckEnglish(monitor, QStringLiteral("traffic-monitor"));
        monitor->close();
        QVERIFY2(gProblems.isEmpty(), qPrintable(gProblems.join(QLatin1Char('\n'))));
    }

    // Qt's own texts come from Qt's English (no Czech translator), and numbers take a point.
    void numbersAndQtsOwnTexts() {
        QCOMPARE(QDecimal(QStringLiteral("1.25")), QStringLiteral("1.25"));
        QCOMPARE(QString::fromStdString(Decimal(0.5, 2)), QStringLiteral("0.50"));
        // translate gives back the source text when no translator knows it, so an unchanged word
        // shows that none has replaced it.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Language, font and tips are settled before qExec, because the windows are built inside the
    // tests.
    UseTextLanguage(Language::English, VELTA_LOCALE_DIR);
    ApplyProgramFont();
    ApplyProgramLanguage();
    ApplyToolTipWrapping();
    TestEnglish test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_English.moc"
