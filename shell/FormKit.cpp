/*
 * Builds controls at fixed positions and runs a dialog's jobs on its session's worker while the
 * window stays responsive. RunSequence marks the dialog busy and posts the job; its status texts
 * and, last, Finish come back through OnWindowThread as queued calls, so labels are changed on the
 * window thread. A close asked for meanwhile is only noted, and Finish carries it out. The
 * destructor waits for the worker, since the posted job uses the dialog.
 */
#include "shell/FormKit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int x, int y, int width) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(x, y, width, 21);
    return edit;
}

QComboBox* MakeCombo(QWidget* parent, const char* name, int x, int y, int width,
                     const QStringList& items) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->addItems(items);
    combo->setGeometry(x, y, width, 21);
    return combo;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int x, int y,
                        int width, int height) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // An auto-default button in a dialog could be pressed by Enter in a text field.
    button->setAutoDefault(false);
    button->setGeometry(x, y, width, height);
    return button;
}

QLabel* MakeDialogStatusBar(QWidget* dialog, int panelWidth, bool sizeGrip) {
    auto* bar = new QStatusBar(dialog);
    bar->setObjectName("StatusBar1");
    bar->setSizeGripEnabled(sizeGrip);
    const int height = 19;
    // Taken from the dialog's size at this moment and not adjusted later, so the dialog must have
    // its final size first.
    bar->setGeometry(0, dialog->height() - height, dialog->width(), height);
    auto* panel = new QLabel(QStringLiteral(" "), bar);
    panel->setObjectName("StatusBar1Panel0");
    panel->setFixedWidth(panelWidth);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bar->addWidget(panel);
    return panel;
}

void FixDialogSize(QWidget* dialog, int width, int height) {
    dialog->setFixedSize(width, height);
    // Qt hides a visible window when its flags change, so this belongs before the dialog is shown.
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
}

void CenterOnScreen(QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    window->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void LabelSink::Status(const std::string& text) { label_->setText(Q(text)); }

namespace {

// Runs on the worker: hands each text to the window thread.
class QueuedSink : public StatusSink {
public:
    QueuedSink(std::function<void(std::function<void()>)> post, QLabel* label)
        : post_(std::move(post)), label_(label) {}
    void Status(const std::string& text) override {
        // The sink lives on the job's stack and may be gone when the queued call runs, so the
        // lambda takes copies of the label pointer and the text, not this.
        QLabel* label = label_;
        post_([label, text] { label->setText(Q(text)); });
    }

private:
    std::function<void(std::function<void()>)> post_;
    QLabel* label_;
};

}  // namespace

SessionDialog::SessionDialog(QWidget* owner) : QDialog(owner) {}

SessionDialog::~SessionDialog() { WaitForSequence(); }

void SessionDialog::WaitForSequence() {
    // What the job still hands over is dropped with this object.
    if (busy_) Session().WaitIdle();
}

ModuleSession& SessionDialog::Session() {
    if (session_) return *session_;
    if (!ownSession_) ownSession_ = std::make_unique<ModuleSession>();
    return *ownSession_;
}

void SessionDialog::OnWindowThread(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

bool SessionDialog::RunSequence(QLabel* status, std::function<void(StatusSink&)> job,
                                std::function<void()> done) {
    if (busy_) return false;
    busy_ = true;
    SetBusy(true);
    Session().Post([this, status, job = std::move(job), done = std::move(done)] {
        QueuedSink sink([this](std::function<void()> fn) { OnWindowThread(std::move(fn)); },
                        status);
        job(sink);
        // Queued calls run in the order they were posted, so Finish, posted after the job returns,
        // follows the last status text.
        OnWindowThread([this, done] { Finish(done); });
    });
    return true;
}

void SessionDialog::Finish(const std::function<void()>& done) {
    // Cleared first, so that done can start the next sequence; busy_ is then true again, the
    // buttons stay disabled and a pending close waits for that sequence's Finish.
    busy_ = false;
    if (done) done();
    if (!busy_ && !closePending_) SetBusy(false);
    emit sequenceFinished();
    if (closePending_ && !busy_) {
        closePending_ = false;
        setWindowTitle(caption_);
        QDialog::reject();
    }
}

void SessionDialog::SetBusy(bool busy) {
    for (QPushButton* button : findChildren<QPushButton*>()) button->setEnabled(!busy);
}

// Escape and the title bar's close button come here too. During a sequence the first request only
// changes the caption and notes the close; later ones do nothing.
void SessionDialog::reject() {
    if (!busy_) {
        QDialog::reject();
        return;
    }
    if (closePending_) return;
    closePending_ = true;
    caption_ = windowTitle();
    setWindowTitle(caption_ + QString::fromUtf8(kFinishingCaption));
}

void ApplyProgramFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    QApplication::setFont(font);
}
