// Small helpers the windows share: controls placed at fixed positions with their names,
// text conversions, and the dialog base that runs request sequences off the window thread.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/StatusSink.h"
#include "base/Text.h"
#include "link/ModuleSession.h"

inline QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string S(const QString& s) { return s.toUtf8().toStdString(); }

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y);
QLineEdit* MakeEdit(QWidget* parent, const char* name, int x, int y, int width);
QComboBox* MakeCombo(QWidget* parent, const char* name, int x, int y, int width,
                     const QStringList& items);
QCheckBox* MakeCheck(QWidget* parent, const QString& name, const QString& text, int x, int y);
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int x, int y,
                        int width = 75, int height = 25);

// A status text area of a fixed width that shows every text whole: a text that does not fit
// on one line wraps, and the area grows in height (with its status bar and its window, and
// whatever stands below it moves down); a shorter text gives the room back. The fitting runs
// whenever the panel is painted, so any setText is covered.
class StatusPanel : public QLabel {
    Q_OBJECT
public:
    explicit StatusPanel(QWidget* parent = nullptr);
    // Makes the panel as tall as its text needs (at least its first height); gives true when
    // it changed.
    bool Fit();
    // True when the whole text is visible inside the panel and the panel inside its window.
    bool ShowsWholeText() const;
    // A panel among other controls may grow down to bottom (in its parent's coordinates)
    // without moving anything: the room reserved for longer texts. Only beyond it do the
    // controls below and the window move.
    void SetRoomBelow(int bottom) { room_ = bottom; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int NeededHeight() const;
    int Overhang() const;
    int baseHeight_ = -1;
    int room_ = -1;
    int pushed_ = 0;  // how far the controls below the room were moved
    bool fitting_ = false;
};

// A status bar along the bottom of a fixed-size dialog with one text panel; gives the panel.
QLabel* MakeDialogStatusBar(QWidget* dialog, int panelWidth, bool sizeGrip = false);

// The program's font: the platform's sans font at 8 points, the size the windows are laid
// out for. Set once on the application before the first window.
void ApplyProgramFont();

// Qt's own texts (file dialogs, standard buttons, context menus) in the language of the
// program's texts (TextLanguage()): loads Qt's translation when the system has it (Debian's
// qt6-translations-l10n). Gives false when it is missing; the texts then stay Qt's English.
bool ApplyProgramLanguage();

// Gives a dialog a fixed client size and the system menu without resizing.
void FixDialogSize(QWidget* dialog, int width, int height);
void CenterOnScreen(QWidget* window);
// Centres a dialog on the screen of the window it belongs to (the main window), so that on
// several screens it opens where the technician works; without one, on its own screen.
void CenterOnOwnersScreen(QWidget* dialog);

// Tool tips wider than this wrap into lines instead of running across the screen.
inline constexpr int kToolTipMaxWidth = 420;
// Installs, once, the application-wide filter that shows long plain tool tips (of any widget,
// and of the cells of item views) in lines at most kToolTipMaxWidth wide.
void ApplyToolTipWrapping();
// A long plain text broken into lines at most kToolTipMaxWidth wide (between words); a short or
// rich text as it is.
QString WrappedToolTip(const QString& text, const QFont& font);

// Shows each text in a label at once; for the window thread's own texts.
class LabelSink : public StatusSink {
public:
    explicit LabelSink(QLabel* label) : label_(label) {}
    void Status(const std::string& text) override;

private:
    QLabel* label_;
};

// Hands work from the session's worker to the window thread for one dialog. It outlives the
// dialog as long as a job holds it, and runs what it is handed only while the dialog lives,
// so a job never touches a window that is gone: it holds the relay, not the window.
class WindowRelay : public QObject {
    Q_OBJECT
public:
    explicit WindowRelay(QWidget* window) : window_(window) {}
    // From any thread: runs fn on the window thread, after everything handed over before it,
    // if the window still exists then.
    void Post(std::function<void()> fn);

private:
    QPointer<QWidget> window_;  // read on the window thread only
};

// A dialog that talks to the module through the module session. A request sequence runs as
// one job on the session's worker; its status texts come back through queued calls, in
// order, and the dialog's buttons are off until it has ended. Closing during a sequence
// lets it finish (a half-written configuration is worse than a wait), says so in the
// caption, and closes when it has ended. A job holds the dialog's relay, never the dialog.
class SessionDialog : public QDialog {
    Q_OBJECT
public:
    explicit SessionDialog(QWidget* owner);
    ~SessionDialog() override;

    // The program's session; without one the dialog makes its own, which has no link.
    virtual void SetSession(ModuleSession* session) { session_ = session; }
    ModuleSession& Session();
    bool Busy() const { return busy_; }
    // Closing was asked for while a sequence ran; the dialog closes at its end.
    bool ClosePending() const { return closePending_; }

    void reject() override;

signals:
    // A sequence has ended and its results are shown.
    void sequenceFinished();

protected:
    // Runs job on the worker with a sink whose texts reach status in order; done then runs
    // on the window thread. Refused (false) while another sequence of this dialog runs.
    bool RunSequence(QLabel* status, std::function<void(StatusSink&)> job,
                     std::function<void()> done = {});
    // What a job captures to reach the window (see WindowRelay).
    std::shared_ptr<WindowRelay> Relay() const { return relay_; }
    // While the dialog exists (also from the worker): runs fn on the window thread later,
    // after everything handed over before it. A job that may outlive the dialog uses Relay().
    void OnWindowThread(std::function<void()> fn) { relay_->Post(std::move(fn)); }
    // The guard before a sequence: false without the shared record or while a sequence runs,
    // and false with the no-link text in panel when record has no link.
    bool ReadyForModule(const TData* record, QLabel* panel);
    // Disables or enables the dialog's buttons around a sequence, and locks its entries
    // (edits, lists, check boxes) so that nothing typed meanwhile is lost or overwritten.
    virtual void SetBusy(bool busy);
    // Locks the entries that are enabled now; unlocking enables those again and gives the
    // focus back to the one that had it.
    void LockEntries(bool lock);
    // Finishes a sequence on the window thread; waits for it when the dialog goes.
    void WaitForSequence();

private:
    void Finish(const std::function<void()>& done);

    ModuleSession* session_ = nullptr;
    std::unique_ptr<ModuleSession> ownSession_;
    std::shared_ptr<WindowRelay> relay_;
    bool busy_ = false;
    bool closePending_ = false;
    QString caption_;
    std::vector<QPointer<QWidget>> locked_;
    QPointer<QWidget> lockedFocus_;
};

inline constexpr const char* kFinishingCaption = TrLater(" – dokončuje se komunikace s modulem");
