/*
 * Drives the main window as a person would and then reads what is left behind: the status panels,
 * the settings file and the state of the link. Opening a dialog blocks the test, so the work
 * inside it is done by handlers hung on dialogOpened, run by a zero timer and ended with reject;
 * OnDialog is the common form of this. Tests that need a module start SimOnCom1 before they
 * connect. After a window has closed, some send straight to the driver and expect 10, which shows
 * that the link was let go. The tool tip and manual tests look at other windows and at the
 * built-in resources.
 */
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QImage>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "UiSupport.h"
#include "base/Cp1250.h"
#include "base/Settings.h"
#include "connection/BusScanForm.h"
#include "connection/PripojeniForm.h"
#include "live/TrafficForm.h"
#include "shell/Help.h"
#include "shell/Hlavni.h"

namespace {

// Records the settings error instead of showing a message box.
class QuietForm1 : public TForm1 {
public:
    using TForm1::TForm1;
    // Stays empty unless saving or loading fails; aFailedSaveIsShownAndTheLinkStillCloses reads it
    // after closing.
    QString settingsError;

protected:
    void ShowSettingsError(const QString& text) override { settingsError = text; }
};

// Runs action on every dialog the main window opens, then closes it.
void OnDialog(TForm1& form, std::function<void(QDialog*)> action) {
    // The action is copied into both handlers, since it runs after OnDialog has returned; whatever
    // it captures by reference must outlive the dialogs. The connection lasts as long as the form,
    // so one call serves every later opening, and a second call would add a second action. A
    // QVERIFY that fails inside the action leaves only the action, so the dialog is still
    // rejected.
    QObject::connect(&form, &TForm1::dialogOpened, &form, [action](QDialog* dialog) {
        QTimer::singleShot(0, dialog, [dialog, action] {
            action(dialog);
            dialog->reject();
        });
    });
}

}  // namespace

class TestHlavni : public QObject {
    Q_OBJECT
private slots:
    void captionMenuAndInitialPanels() {
        TempDir dir;
        TForm1 form(dir.File("W_velta.ini"));
        QCOMPARE(form.windowTitle(), QStringLiteral(" VELTA (v.1.03)  -  nastavení modulu"));
        QCOMPARE(form.size(), QSize(600, 400));
        const std::pair<const char*, const char*> items[] = {
            {"Pipojen1", "&Připojení"},
            {"AdresaRychlost1", "Adresa, rychlost"},
            {"NastavAOUT1", "Analogové výstupy"},
            {"Kalibracevstupu1", "Kalibrace výstupů"},
            {"OkamAOUT2", "Analogové výstupy"},
            {"Statusregistr1", "Status registr"},
            {"Konec2", "&Konec"}};
        for (const auto& [name, text] : items) {
            auto* action = Child<QAction>(&form, name);
            QVERIFY(action);
            QCOMPARE(action->text(), QString::fromUtf8(text));
            // The & in a text makes an Alt mnemonic, which does not count as a shortcut, so this
            // holds for "&Konec" as well.
            QVERIFY(action->shortcut().isEmpty());
        }
        QCOMPARE(Child<QMenu>(&form, "Nastaven1")->title(), QStringLiteral("&Nastavení"));
        QCOMPARE(Child<QMenu>(&form, "Okamithodnoty1")->title(),
                 QStringLiteral("&Okamžité hodnoty"));
        QCOMPARE(form.PanelText(0), QStringLiteral(" Modul"));
        QCOMPARE(form.PanelText(1), QStringLiteral(" Adresa"));
        QCOMPARE(form.PanelText(2), QStringLiteral(" Rychlost"));
        QCOMPARE(form.PanelText(3), QString());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        Render(&form, QStringLiteral("main-window"));
    }

    // The dialogs open at the centre of the screen, the one that shows the main window (on a
    // desk of several screens), wherever the main window itself stands.
    void dialogsOpenAtTheCentreOfTheMainWindowsScreen() {
        TempDir dir;
        TForm1 form(dir.File("W_velta.ini"));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // In the corner, the window's centre and the screen's lie apart, so a dialog centred on
        // the wrong one is noticed.
        form.move(0, 0);
        QTRY_COMPARE(form.pos(), QPoint(0, 0));
        const QPoint centre = form.screen()->availableGeometry().center();
        // Guards the test itself: on a screen where both centres nearly met, either placing would
        // pass. For instance, a frameless 600 × 400 window at 0,0 has its centre at 299,199 and an
        // 800 × 600 screen at 399,299, which makes a distance of 200.
        QVERIFY((centre - form.frameGeometry().center()).manhattanLength() > 100);
        for (const char* item : {"AdresaRychlost1", "NastavAOUT1", "OkamAOUT2", "Statusregistr1"}) {
            QPoint opened;
            // Kept so that it can be dropped in the same turn: the handler writes to opened, which
            // ends with this pass of the loop.
            const auto connection =
                QObject::connect(&form, &TForm1::dialogOpened, &form, [&opened](QDialog* dialog) {
                    QTimer::singleShot(0, dialog, [dialog, &opened] {
                        opened = dialog->frameGeometry().center();
                        dialog->reject();
                    });
                });
            Child<QAction>(&form, item)->trigger();
            QObject::disconnect(connection);
            // The distance is the sum of both axes, so 4 px leave room for rounding and little
            // more. If no dialog came up, opened is still 0,0 and the check fails.
            QVERIFY2((opened - centre).manhattanLength() <= 4,
                     qPrintable(QStringLiteral("%1 at %2,%3, the screen's centre %4,%5")
                                    .arg(item)
                                    .arg(opened.x())
                                    .arg(opened.y())
                                    .arg(centre.x())
                                    .arg(centre.y())));
        }
    }

    // However narrow the main window is made, its status panels never run into each other.
    void statusPanelsNeverOverlap() {
        TempDir dir;
        TForm1 form(dir.File("W_velta.ini"));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // 200 px is only a request, as a window does not go below its minimum size. The panels are
        // therefore judged by the geometry they really get, once the layout has run.
        form.resize(200, 300);
        QCoreApplication::processEvents();
        QList<QLabel*> panels;
        for (int i = 0; i < 5; ++i)
            panels << Child<QLabel>(&form, QStringLiteral("StatusBar1Panel%1").arg(i).toUtf8());
        auto* bar = Child<QStatusBar>(&form, "StatusBar1");
        QTRY_VERIFY(bar->width() > 0);
        for (int i = 0; i < 5; ++i) {
            QVERIFY2(bar->rect().contains(panels[i]->geometry()),
                     qPrintable(panels[i]->objectName()));
            if (i > 0)
                QVERIFY2(!panels[i]->geometry().intersects(panels[i - 1]->geometry()),
                         qPrintable(panels[i]->objectName()));
        }
        // The first panel keeps its full width even now; it is not squeezed to make room for the
        // others.
        QCOMPARE(panels[0]->width(), 140);
        Render(&form, QStringLiteral("main-window-narrow"));
    }

    // A long plain tip wraps into lines instead of running across the screen, for a widget and
    // for a cell of a table alike; a short one stays as it is.
    void longToolTipsWrap() {
        TFormHledani scan;
        scan.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scan));
        auto* button = Child<QPushButton>(&scan, "ButtonPokracovat");
        const QFontMetrics metrics(QToolTip::font());
        // Guards the test: a tip that fits the limit would pass without being wrapped at all.
        QVERIFY(metrics.horizontalAdvance(button->toolTip()) > kToolTipMaxWidth);
        // Sends the event that a resting mouse would cause and measures the tip that appears. Qt
        // offers no way to get at the tip's widget, so it is looked up among the top-level windows
        // by its class name. When no tip is shown the result is -1, which the checks for more than
        // 0 catch.
        auto tipWidth = [](QWidget* at, const QPoint& pos) {
            QHelpEvent help(QEvent::ToolTip, pos, at->mapToGlobal(pos));
            QCoreApplication::sendEvent(at, &help);
            QWidget* tip = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
            const int width = tip ? tip->width() : -1;
            QToolTip::hideText();
            return width;
        };
        const int buttonTip = tipWidth(button, button->rect().center());
        // The limit applies to the text; the 80 px on top are for the margins the tip adds around
        // it.
        QVERIFY2(buttonTip > 0 && buttonTip <= kToolTipMaxWidth + 80,
                 qPrintable(QString::number(buttonTip)));

        QTreeWidget table;
        table.setColumnCount(1);
        auto* item = new QTreeWidgetItem(&table);
        item->setText(0, QStringLiteral("7"));
        item->setToolTip(0, button->toolTip() + QStringLiteral(" ") + button->toolTip());
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        // An item view gets its mouse and tip events on the viewport, and visualItemRect is given
        // in the viewport's coordinates, so both must be used together.
        const int cellTip = tipWidth(table.viewport(), table.visualItemRect(item).center());
        QVERIFY2(cellTip > 0 && cellTip <= kToolTipMaxWidth + 80,
                 qPrintable(QString::number(cellTip)));

        // The function itself is checked as well, line by line and without margins, since the
        // width of a shown tip does not tell where the lines break.
        const QString wrapped = WrappedToolTip(button->toolTip(), QToolTip::font());
        QVERIFY(wrapped.count(QLatin1Char('\n')) >= 1);
        for (const QString& line : wrapped.split(QLatin1Char('\n')))
            QVERIFY2(metrics.horizontalAdvance(line) <= kToolTipMaxWidth, qPrintable(line));
        // simplified turns each line break into a single space, so "a b\nc" and "a b c" compare
        // equal and only the words count.
        QCOMPARE(wrapped.simplified(), button->toolTip().simplified());  // the same words
        QCOMPARE(WrappedToolTip(QStringLiteral("krátký tip"), QToolTip::font()),
                 QStringLiteral("krátký tip"));
        // Rich text comes back untouched, tags and all.
        QCOMPARE(WrappedToolTip(QStringLiteral("<b>a</b>"), QToolTip::font()),
                 QStringLiteral("<b>a</b>"));
    }

    void panelsAfterTheConnectionDialogEvenOnCancel() {
        TempDir dir;
        // The file is written as the program keeps it, in code page 1250 with CRLF. 7 and 19200
        // differ from the 1 and 9600 that the panels show without a settings file, so they can
        // only have come from here.
        std::ofstream(dir.File("W_velta.ini"), std::ios::binary)
            << Utf8ToCp1250("[Připojení]\r\nRozhraní=COMx\r\nAdresa=7\r\nRychlost=19200\r\n");
        TForm1 form(dir.File("W_velta.ini"));
        QCOMPARE(form.PanelText(1), QStringLiteral(" Adresa"));  // not shown before the dialog
        // An empty action makes OnDialog do nothing but cancel.
        OnDialog(form, [](QDialog*) {});
        form.Pipojen1Click();
        // Nothing was connected, so the module panel has its label and no name, while address and
        // speed come from the settings.
        QCOMPARE(form.PanelText(0), QStringLiteral(" Modul  "));
        QCOMPARE(form.PanelText(1), QStringLiteral(" Adresa  7"));
        QCOMPARE(form.PanelText(2), QStringLiteral(" Rychlost  19200Bd"));
    }

    void eachOpeningIsAFreshDialog() {
        TempDir dir;
        TForm1 form(dir.File("W_velta.ini"));
        // The pointers are only counted and never followed: a dialog may be gone by then, and a
        // new one may even get the same address. That the second is fresh is told by its text, 1
        // and not the 99 typed into the first.
        std::vector<QDialog*> seen;
        QString shownSecondTime;
        OnDialog(form, [&](QDialog* dialog) {
            auto* edit = Child<QLineEdit>(dialog, "Edit1");
            if (seen.empty())
                edit->setText(QStringLiteral("99"));  // typed, never stored
            else
                shownSecondTime = edit->text();
            seen.push_back(dialog);
        });
        form.Pipojen1Click();
        form.Pipojen1Click();
        QCOMPARE(seen.size(), size_t{2});
        QCOMPARE(shownSecondTime, QStringLiteral("1"));
    }

    void connectingShowsTheModuleAndClosingSavesThenCloses() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start({"--ident", "VELTA-AO", "--fw", "1.03"}), sim.Error().c_str());
        TempDir dir;
        const std::string ini = dir.File("W_velta.ini");
        {
            TForm1 form(ini);
            // The click does not wait for the connection, so reject comes while it is still being
            // made; the panels below show that it is completed all the same.
            OnDialog(form, [](QDialog* dialog) { Click(dialog, "Button1"); });
            form.Pipojen1Click();
            QCOMPARE(form.PanelText(0), QStringLiteral(" Modul  VELTA-AO v.1.03"));
            QCOMPARE(form.PanelText(1), QStringLiteral(" Adresa  1"));
            QCOMPARE(form.PanelText(2), QStringLiteral(" Rychlost  9600Bd"));
            QVERIFY(form.Data()->Connected);
            form.show();
            Render(&form, QStringLiteral("main-window-connected"));
            Child<QAction>(&form, "Konec2")->trigger();
            // Data is already null while the form object still exists: closing frees the record,
            // not the destructor.
            QVERIFY(!form.Data());  // the record is gone with the window
        }
        // The settings reached the file, and the link is closed: nothing is bound any more.
        TData loaded;
        // Set to something else first, so that the 1 below must have been read from the file and
        // is not simply what a new TData holds.
        loaded.ComPort = 9;
        QVERIFY(LoadSettings(loaded, ini));
        QCOMPARE(loaded.ComPort, uint8_t{1});
        // The message goes straight to the driver, past any window or session, so the answer tells
        // about the link alone.
        MessageBuffer request{}, reply{};
        uint32_t d1 = 0, error = 0;
        QCOMPARE(DrvSend(itCom, 1, request, reply, d1, error), 10);
    }

    // The last panel shows the link as it is; a failed attempt leaves no old module shown.
    // The panels' texts can be selected for copying.
    void theLinkPanelFollowsTheConnection() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start({"--ident", "VELTA-AO", "--fw", "1.03"}), sim.Error().c_str());
        TempDir dir;
        QuietForm1 form(dir.File("W_velta.ini"));
        // Captured by reference, so the one handler types 1 at the first opening and 77 at the
        // second.
        QString address = QStringLiteral("1");
        OnDialog(form, [&address](QDialog* dialog) {
            Child<QLineEdit>(dialog, "Edit1")->setText(address);
            // Thirty seconds leave room for the attempt at address 77, which can end only after
            // the module has failed to answer.
            QVERIFY(ClickAndWait(qobject_cast<SessionDialog*>(dialog), "Button1", 30000));
        });
        form.Pipojen1Click();
        QCOMPARE(form.PanelText(0), QStringLiteral(" Modul  VELTA-AO v.1.03"));
        QCOMPARE(form.PanelText(4),
                 QStringLiteral(" COM1 → ") + QString::fromStdString(sim.Process().PtyLink()));
        form.show();
        Render(&form, QStringLiteral("main-window-link"));
        address = QStringLiteral("77");  // no module answers there
        form.Pipojen1Click();
        QVERIFY(!form.Data()->Connected);
        // The module's name from the first connection must be gone, although the window is the
        // same and was connected until now.
        QCOMPARE(form.PanelText(0), QStringLiteral(" Modul  "));
        QCOMPARE(form.PanelText(4), QStringLiteral(" odpojeno"));
        for (int i = 0; i <= 4; ++i) {
            auto* panel =
                Child<QLabel>(&form, qPrintable(QStringLiteral("StatusBar1Panel%1").arg(i)));
            QVERIFY(panel->textInteractionFlags() & Qt::TextSelectableByMouse);
        }
        form.close();
    }

    // A job still running on the session when the window is closed: the window stays until
    // it has ended, then saves the settings and closes the link.
    void closingWaitsForTheSession() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start(), sim.Error().c_str());
        TempDir dir;
        const std::string ini = dir.File("W_velta.ini");
        QuietForm1 form(ini);
        OnDialog(form, [](QDialog* dialog) { Click(dialog, "Button1"); });
        form.Pipojen1Click();  // closed by OnDialog while connecting: it waited
        QVERIFY(form.Data()->Connected);
        form.show();
        // Atomic because the job runs on the session's thread while the test goes on here. The job
        // holds both by reference and spins until release is set, so it cannot end before the
        // checks between.
        std::atomic<bool> release{false};
        std::atomic<bool> ended{false};
        form.Session().Post([&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ended = true;
        });
        // The first close is refused and returns at once. The record, the window and the missing
        // file show that nothing was saved or freed while the job ran.
        form.close();
        QVERIFY(form.Data());  // not yet
        QVERIFY(form.isVisible());
        QVERIFY(!QFileInfo::exists(QString::fromStdString(ini)));
        release = true;
        // The waiting macro keeps the event loop going, in which the put-off closing is carried
        // out. Once the record is gone, the job must have ended and the file must exist.
        QTRY_VERIFY_WITH_TIMEOUT(!form.Data(), 5000);
        QVERIFY(ended);
        QVERIFY(QFileInfo::exists(QString::fromStdString(ini)));
        MessageBuffer request{}, reply{};
        uint32_t d1 = 0, error = 0;
        QCOMPARE(DrvSend(itCom, 1, request, reply, d1, error), 10);
    }

    // Every exchange happens inside a dialog: the monitor must answer while one is open, and
    // it keeps its place, size and column widths for the next time.
    void theMonitorWorksBesideADialogAndKeepsItsLayout() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start(), sim.Error().c_str());
        TempDir dir;
        const std::string ini = dir.File("W_velta.ini");
        {
            // The form lives in its own block, so it is closed and destroyed before the file is
            // read.
            QuietForm1 form(ini);
            form.show();
            form.MonitorKomunikace1Click();
            auto* monitor = qobject_cast<TFormProvoz*>(form.TrafficMonitor());
            QVERIFY(monitor);
            QVERIFY(QTest::qWaitForWindowExposed(monitor));
            monitor->move(40, 50);
            monitor->resize(1200, 300);
            // An odd width like 123 is unlikely to be a default, so finding it again means it was
            // stored.
            monitor->TableProvoz->setColumnWidth(3, 123);
            bool clicked = false, modal = false;
            OnDialog(form, [&](QDialog* dialog) {
                // A window-modal dialog blocks its own parents only, which is what leaves the
                // monitor free to take clicks.
                modal = dialog->windowModality() == Qt::WindowModal;
                // The exchanges of a connection, while the dialog is open.
                QVERIFY(ClickAndWait(qobject_cast<SessionDialog*>(dialog), "Button1"));
                // The rows may arrive a little after the dialog has finished, so they are waited
                // for.
                QTRY_VERIFY(monitor->Model()->rowCount() > 0);
                // Through the window, as the window system delivers a click: a window that a
                // modal dialog blocks drops it.
                QTest::mouseClick(
                    monitor->windowHandle(), Qt::LeftButton, {},
                    monitor->ButtonPauza->mapTo(monitor, monitor->ButtonPauza->rect().center()));
                clicked = monitor->Paused();
                // Both windows in one picture, the dialog beside the monitor.
                const QPixmap left = dialog->grab(), right = monitor->grab();
                // The picture is as high as the taller window, with a strip of 16 px between the
                // two.
                QPixmap both(left.width() + 16 + right.width(),
                             std::max(left.height(), right.height()));
                both.fill(Qt::darkGray);
                QPainter painter(&both);
                painter.drawPixmap(0, 0, left);
                painter.drawPixmap(left.width() + 16, 0, right);
                painter.end();
                QDir().mkpath(QStringLiteral(VELTA_SCREENSHOT_DIR));
                both.save(QStringLiteral(VELTA_SCREENSHOT_DIR "/monitor-beside-dialog.png"));
            });
            form.Pipojen1Click();
            // Both flags start false and are set only inside the dialog, so these checks also
            // prove that it opened.
            QVERIFY(modal);
            QVERIFY(clicked);
            QCOMPARE(monitor->ButtonPauza->text(), QStringLiteral("Pokračovat"));
            form.close();
        }
        // Read as raw bytes, since the headings are compared in code page 1250, as they are
        // stored. The window's value holds x, y, width and height. If the connection's section
        // were missing, find would give npos, which no position exceeds, and the order check would
        // fail too.
        std::ifstream in(ini, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        QCOMPARE(QString::fromStdString(
                     ini::ReadValue(bytes, "Monitor komunikace", "Okno").value_or("")),
                 QStringLiteral("40,50,1200,300"));
        // The connection's keys stay first; the monitor's section comes after them.
        QVERIFY(bytes.find("[Monitor komunikace]") > bytes.find(Utf8ToCp1250("[Připojení]")));
        // A new form on the same file stands for the next run of the program; what it shows can
        // only come from what the first one stored.
        QuietForm1 again(ini);
        again.MonitorKomunikace1Click();
        auto* monitor = qobject_cast<TFormProvoz*>(again.TrafficMonitor());
        QCOMPARE(monitor->size(), QSize(1200, 300));
        QCOMPARE(monitor->pos(), QPoint(40, 50));  // no creep by the frame from run to run
        QCOMPARE(monitor->TableProvoz->columnWidth(3), 123);
        again.close();
    }

    // F1 opens the manual at the section of the window in use, also from a modal dialog, in a
    // window the dialog does not block, with the section's picture loaded; English when chosen.
    void f1ShowsTheSectionOfTheWindowInUse() {
        TempDir dir;
        QuietForm1 form(dir.File("W_velta.ini"));
        form.show();
        QTest::keyClick(&form, Qt::Key_F1);
        QTextBrowser* help = nullptr;
        // The manual is a top-level window of its own, so it is found by its object name. The
        // pointer is kept, and the later F1 presses are checked on it, so the test relies on the
        // same window being used again.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("FormNapoveda") && w->isVisible())
                help = qobject_cast<QTextBrowser*>(w);
        QVERIFY(help);
        QCOMPARE(help->windowTitle(), QStringLiteral("Nápověda – Hlavní okno"));
        QCOMPARE(help->source().fragment(), QStringLiteral("Form1"));
        QVERIFY(help->toPlainText().contains(QStringLiteral("Obsah")));
        QString inDialog;
        bool pictureShown = false;
        OnDialog(form, [&](QDialog* dialog) {
            // The key goes to an entry field inside the dialog, as when someone is typing there;
            // the section must still be the dialog's.
            QTest::keyClick(Child<QWidget>(dialog, "Edit1"), Qt::Key_F1);
            inDialog = help->windowTitle();
            // Asks the document for the picture just as drawing it would, so a broken path gives
            // an invalid or null image.
            const QVariant picture = help->document()->resource(
                QTextDocument::ImageResource, QUrl(QStringLiteral("img/connection-com.png")));
            pictureShown = picture.isValid() && !picture.value<QImage>().isNull();
        });
        form.Pipojen1Click();
        QCOMPARE(inDialog, QStringLiteral("Nápověda – Připojení"));
        QCOMPARE(help->source().fragment(), QStringLiteral("FormPripojeni"));
        QVERIFY(pictureShown);

        // The language is shared by the whole program, so Czech is restored right after the key
        // press and before any check can leave the test early. The page already shown stays
        // English.
        SetHelpLanguage(QStringLiteral("en"));
        QTest::keyClick(&form, Qt::Key_F1);
        SetHelpLanguage(QStringLiteral("cs"));
        QCOMPARE(help->windowTitle(), QStringLiteral("Help – Main window"));
        QVERIFY(help->toPlainText().contains(QStringLiteral("Contents")));
        // No picture is wider than the window, the traffic monitor's (1160 px) included.
        int pictures = 0;
        // Pictures are found as fragments with an image format, which means walking every block
        // and every fragment in it.
        for (QTextBlock block = help->document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat()) {
                    ++pictures;
                    const QTextImageFormat image = it.fragment().charFormat().toImageFormat();
                    const QImage natural =
                        help->document()
                            ->resource(QTextDocument::ImageResource, QUrl(image.name()))
                            .value<QImage>();
                    // A width of 0 means none was set and the picture is drawn in its natural
                    // size. One of 1160 px then counts as 1160, while the same picture set to 700
                    // counts as 700.
                    const double shown = image.width() > 0 ? image.width() : natural.width();
                    QVERIFY2(shown <= HelpPictureWidth(help), qPrintable(image.name()));
                }
        // Without this, a page with no pictures would pass the loop above unchecked.
        QVERIFY(pictures > 5);
        help->close();
        form.close();
    }

    // Both manuals have a section for every window, and every picture they show is there.
    void theManualHasEveryWindowInBothLanguages() {
        // The object names of the windows; a new window with help needs its name here and a
        // section in both manuals.
        const QStringList windows = {"Form1",       "FormPripojeni",        "Form12",
                                     "Form4",       "FormKalibraceVystupu", "Form3",
                                     "Form15",      "FormHledani",          "FormProvoz",
                                     "FormProfil",  "FormInstalace",        "FormKalibraceMeridlem",
                                     "FormNahradit"};
        for (const QString& language : {QStringLiteral("cs"), QStringLiteral("en")}) {
            QFile file(QStringLiteral(":/manual/%1.html").arg(language));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString html = QString::fromUtf8(file.readAll());
            // An empty heading means that the manual has no section under the window's anchor.
            for (const QString& window : windows)
                QVERIFY2(!HelpHeading(html, HelpAnchor(window)).isEmpty(),
                         qPrintable(language + ": " + window));
            // Captures what stands between the quotes of src, and matches only where src is the
            // first attribute of the tag.
            const QRegularExpression image(QStringLiteral("<img src=\"([^\"]+)\""));
            int pictures = 0;
            for (auto it = image.globalMatch(html); it.hasNext(); ++pictures) {
                const QString name = it.next().captured(1);
                // A picture that is missing from the resources or cannot be decoded loads as a
                // null image.
                QVERIFY2(!QImage(QStringLiteral(":/manual/") + name).isNull(),
                         qPrintable(language + ": " + name));
            }
            QVERIFY(pictures > 0);
        }
    }

    void aFailedSaveIsShownAndTheLinkStillCloses() {
        SimOnCom1 sim;
        QVERIFY2(sim.Start(), sim.Error().c_str());
        QuietForm1 form("/proc/W_velta.ini");  // nobody can write there
        OnDialog(form, [](QDialog* dialog) { Click(dialog, "Button1"); });
        form.Pipojen1Click();
        QVERIFY(form.Data()->Connected);
        // Closing goes through although the save fails: the error is handed to ShowSettingsError
        // with the path in it, and the driver's 10 below shows that the link was still released.
        form.close();
        QVERIFY(form.settingsError.contains(QStringLiteral("/proc/W_velta.ini")));
        MessageBuffer request{}, reply{};
        uint32_t d1 = 0, error = 0;
        QCOMPARE(DrvSend(itCom, 1, request, reply, d1, error), 10);
    }
};

VELTA_UI_TEST_MAIN(TestHlavni)
#include "tst_Hlavni.moc"
