/*
 * Builds fixed-position controls and adds the behaviour the windows share: a status panel that
 * resizes itself after painting, wrapped tool tips, and dialogs that run request sequences on a
 * session's worker. RunSequence locks the dialog and posts the job; the job's texts pass through
 * QueuedSink and the relay to a label on the window thread. Finish comes last through the same
 * queue, so it finds all texts shown, then unlocks the dialog or carries out a close that was
 * asked for meanwhile. The dialog's state flags belong to the window thread.
 */
#include "ui/FormKit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QStatusBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>
#include <algorithm>

#include "base/Text.h"
#include "ui/Text.h"

// Like the other Make functions, gives a control owned by its parent and placed without a layout.
// Nothing else would size it, so it takes its size from its text once; a longer text set later
// needs another adjustSize.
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

QCheckBox* MakeCheck(QWidget* parent, const QString& name, const QString& text, int x, int y) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->move(x, y);
    box->adjustSize();
    return box;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int x, int y,
                        int width, int height) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Inside a dialog Qt makes push buttons auto-default, so Enter in an edit would press one of
    // them.
    button->setAutoDefault(false);
    button->setGeometry(x, y, width, height);
    return button;
}

// The bar is placed from the dialog's present size, so call this after that size is set: in a
// dialog 300 high it stands at y 281.
QLabel* MakeDialogStatusBar(QWidget* dialog, int panelWidth, bool sizeGrip) {
    auto* bar = new QStatusBar(dialog);
    bar->setObjectName("StatusBar1");
    bar->setSizeGripEnabled(sizeGrip);
    const int height = 19;
    bar->setGeometry(0, dialog->height() - height, dialog->width(), height);
    auto* panel = new StatusPanel(bar);
    panel->setText(QStringLiteral(" "));
    panel->setObjectName("StatusBar1Panel0");
    // With the width fixed, a long text can only wrap, and Fit then has just the height to settle.
    panel->setFixedWidth(panelWidth);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bar->addWidget(panel);
    return panel;
}

StatusPanel::StatusPanel(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    // An error text can be selected and copied (for a support e-mail).
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// How far the panel's right edge lies past the window's, in pixels; negative while it is inside. A
// panel 402 wide at x 2 in a window 400 wide gives 4. A panel that is itself the window gives 0.
int StatusPanel::Overhang() const {
    const QWidget* window = this->window();
    if (!window || window == this) return 0;
    return mapTo(window, QPoint(width(), 0)).x() - window->width();
}

int StatusPanel::NeededHeight() const {
    // From the font, not from heightForWidth, which a fixed height skews. One line fits the
    // panel as it was made; each further line adds a line's height.
    const int base = baseHeight_ < 0 ? height() : baseHeight_;
    const QRect inside = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QFontMetrics metrics = fontMetrics();
    // The rectangle is tall enough for any number of lines, and its width is at least 1, so a very
    // narrow panel still gives a usable one.
    const QRect text = metrics.boundingRect(QRect(0, 0, std::max(1, inside.width()), 100000),
                                            Qt::TextWordWrap | int(alignment()), this->text());
    // Rounds to the nearest whole line, since the measured height need not be an exact multiple of
    // the spacing. With a spacing of 13, a height of 37 gives (37 + 6) / 13 = 3 lines, and a base
    // of 19 becomes 19 + 2 * 13 = 45. An empty text counts as one line.
    const int lines =
        std::max(1, (text.height() + metrics.lineSpacing() / 2) / metrics.lineSpacing());
    return base + (lines - 1) * metrics.lineSpacing();
}

bool StatusPanel::Fit() {
    // Recorded once, before anything is resized; a later, shorter text brings the panel back to
    // this height.
    if (baseHeight_ < 0) baseHeight_ = height();
    // A panel as wide as its window sticks out past the edge by the status bar's margin: the
    // text wraps before that edge.
    const int overhang = Overhang();
    // Must come before NeededHeight, which wraps the text inside the contents rectangle that this
    // margin narrows.
    if (overhang > 0 && contentsMargins().right() != overhang)
        setContentsMargins(0, 0, overhang, 0);
    const int want = NeededHeight();
    int delta = want - height();
    if (delta == 0) return false;
    QWidget* parent = parentWidget();
    QWidget* window = this->window();
    if (auto* bar = qobject_cast<QStatusBar*>(parent)) {
        // The bar stays at the bottom: it and its window grow by the same amount.
        setFixedHeight(want);
        bar->setGeometry(bar->x(), bar->y(), bar->width(), bar->height() + delta);
    } else {
        // Growth within the reserved room moves nothing; only what goes beyond it pushes the
        // controls below (and the window) down.
        const int roomBottom = room_ >= 0 ? room_ : y() + baseHeight_ - 1;
        // Pixels that stick out past the reserved room. A panel at y 100 with room down to 150
        // that wants 71 reaches 170, so over is 20.
        const int over = std::max(0, y() + want - 1 - roomBottom);
        // Only the difference from the earlier push is applied, so repeated fits do not add up. If
        // the text then shrinks to 45, over is 0 and shift is -20, which moves everything back.
        const int shift = over - pushed_;
        setGeometry(x(), y(), width(), want);
        if (parent && shift != 0)
            for (QObject* o : parent->children()) {
                // The controls are compared where they stand now, already pushed by pushed_, so
                // the same ones move back that moved down. Child dialogs are also children of the
                // parent, and isWindow keeps them in place.
                auto* w = qobject_cast<QWidget*>(o);
                if (w && w != this && !w->isWindow() && w->y() > roomBottom + pushed_)
                    w->move(w->x(), w->y() + shift);
            }
        pushed_ = over;
        // The window grows only by what was pushed; growth inside the room leaves it alone.
        delta = shift;
    }
    if (window && window != this && delta != 0) {
        // A window of fixed height ignores a plain resize, so its limits have to move with it.
        if (window->minimumHeight() == window->maximumHeight())
            window->setFixedHeight(window->height() + delta);
        else
            window->resize(window->width(), window->height() + delta);
    }
    return true;
}

// Tests both the height the text needs and whether the text area, in window coordinates, lies
// inside the window.
bool StatusPanel::ShowsWholeText() const {
    const QWidget* window = this->window();
    const QRect text = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QRect inWindow(mapTo(window, text.topLeft()), text.size());
    return NeededHeight() <= height() && window->rect().contains(inWindow);
}

void StatusPanel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    // One Fit is already waiting; further paints need not queue another.
    if (fitting_) return;
    const int overhang = Overhang();
    // These are the values Fit sets, so the paint that follows a fit normally stops here and the
    // two do not chase each other.
    if (NeededHeight() == height() && (overhang <= 0 || contentsMargins().right() == overhang))
        return;
    // Not while painting: the new size is set once this paint is over.
    fitting_ = true;
    // With the panel as context, Qt drops the call if the panel is destroyed first. The flag is
    // cleared before Fit, so that a paint caused by the new size may ask for another.
    QTimer::singleShot(0, this, [this] {
        fitting_ = false;
        Fit();
    });
}

// Call it before the dialog is shown, because changing the window flags hides a visible window.
void FixDialogSize(QWidget* dialog, int width, int height) {
    dialog->setFixedSize(width, height);
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
}

void CenterOnScreen(QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    // Half the frame is taken from the centre of the area left free by task bars. For an area of
    // 1920 by 1040 at the origin and a frame of 400 by 300, the corner lands at 759, 369.
    window->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void CenterOnOwnersScreen(QWidget* dialog) {
    QWidget* owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    // A hidden owner does not tell where the user works, so the dialog then falls back to its own
    // screen.
    const QScreen* screen = owner && owner->isVisible() ? owner->screen() : nullptr;
    if (!screen) {
        CenterOnScreen(dialog);
        return;
    }
    const QRect area = screen->availableGeometry();
    const QRect frame = dialog->frameGeometry();
    dialog->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

namespace {

// Shows a long plain tip wrapped, for widgets and for the cells of item views alike.
class ToolTipWrapper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sits on the application and sees the events of its widgets, so the cheap test
        // comes first. False leaves an event to Qt's usual handling.
        if (event->type() != QEvent::ToolTip) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return false;
        auto* help = static_cast<QHelpEvent*>(event);
        QString text;
        QRect area;
        // In an item view the event reaches the viewport, not the view, and its position is
        // already in the coordinates that indexAt expects.
        if (auto* view = qobject_cast<QAbstractItemView*>(widget->parentWidget());
            view && view->viewport() == widget) {
            const QModelIndex index = view->indexAt(help->pos());
            if (!index.isValid()) return false;
            text = index.data(Qt::ToolTipRole).toString();
            area = view->visualRect(index);
        } else {
            text = widget->toolTip();
            area = widget->rect();
        }
        const QString wrapped = text.isEmpty() ? text : WrappedToolTip(text, QToolTip::font());
        if (wrapped == text) return false;  // short or rich: Qt shows it as it is
        // Qt hides the tip when the pointer leaves area, so moving to another cell ends the tip of
        // this one.
        QToolTip::showText(help->globalPos(), wrapped, widget, area);
        return true;
    }
};

}  // namespace

QString WrappedToolTip(const QString& text, const QFont& font) {
    if (Qt::mightBeRichText(text)) return text;
    const QFontMetrics metrics(font);
    if (metrics.horizontalAdvance(text) <= kToolTipMaxWidth) return text;
    // Breaks between words, each line as long as the width allows; the text's own breaks stay.
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString& word : paragraph.split(QLatin1Char(' '))) {
            const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            // Breaks only a line that already holds something: a single word wider than the limit
            // stays whole on its own line.
            if (!line.isEmpty() && metrics.horizontalAdvance(longer) > kToolTipMaxWidth) {
                lines << line;
                line = word;
            } else {
                line = longer;
            }
        }
        // Adds what is left of the paragraph; an empty paragraph gives an empty line, so blank
        // lines in the text survive.
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

void ApplyToolTipWrapping() {
    static ToolTipWrapper* wrapper = nullptr;
    if (wrapper) return;
    // The application owns the filter, so it must exist before the first call.
    wrapper = new ToolTipWrapper(qApp);
    qApp->installEventFilter(wrapper);
}

void LabelSink::Status(const std::string& text) { label_->setText(Q(text)); }

// The call is queued to the thread the relay lives in, so the relay has to be created on the
// window thread. Calls to one receiver run in the order they were posted.
void WindowRelay::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(
        this,
        [this, fn = std::move(fn)] {
            // Tested when the call runs, not when it is posted, since the window may close in
            // between.
            if (window_) fn();
        },
        Qt::QueuedConnection);
}

namespace {

// Runs on the worker: hands each text to the window thread through the relay.
class QueuedSink : public StatusSink {
public:
    QueuedSink(std::shared_ptr<WindowRelay> relay, QLabel* label)
        : relay_(std::move(relay)), label_(label) {}
    // The queued call takes copies of the label pointer and the text, and not the sink: the sink
    // is a local of the job and may be gone before the window thread gets to it.
    void Status(const std::string& text) override {
        QLabel* label = label_;  // a child of the window: alive while the window is
        relay_->Post([label, text] { label->setText(Q(text)); });
    }

private:
    std::shared_ptr<WindowRelay> relay_;
    QLabel* label_;
};

}  // namespace

// The relay receives the dialog only as the window to watch, not as its QObject parent; otherwise
// the dialog's end would delete a relay that a job still holds.
SessionDialog::SessionDialog(QWidget* owner)
    : QDialog(owner),
      // Deleted later on the window thread, by whichever of the dialog and its jobs lets go last.
      relay_(new WindowRelay(this), [](WindowRelay* relay) { relay->deleteLater(); }) {}

// A job still running holds the relay, not the dialog, so the dialog need not wait for it.
SessionDialog::~SessionDialog() = default;

// This does not clear busy_ itself; Finish does that when its queued call runs.
void SessionDialog::WaitForSequence() {
    if (busy_) Session().WaitIdle();
}

// A session set from outside comes first. The dialog's own is made at the first need and goes with
// the dialog.
ModuleSession& SessionDialog::Session() {
    if (session_) return *session_;
    if (!ownSession_) ownSession_ = std::make_unique<ModuleSession>();
    return *ownSession_;
}

bool SessionDialog::ReadyForModule(const TData* record, QLabel* panel) {
    // Refuses without a message; only a missing link puts a text in the panel.
    if (record == nullptr || busy_) return false;
    if (!HasLink(*record)) {
        panel->setText(QString::fromUtf8(Tr(kNoLinkText)));
        return false;
    }
    return true;
}

bool SessionDialog::RunSequence(QLabel* status, std::function<void(StatusSink&)> job,
                                std::function<void()> done) {
    if (busy_) return false;
    // Set before the job is posted, so a second start is refused even if the worker has not begun.
    busy_ = true;
    SetBusy(true);
    // dialog is dereferenced only in what the relay runs, which is only while the window lives.
    Session().Post(
        [relay = relay_, dialog = this, status, job = std::move(job), done = std::move(done)] {
            // Lives only as long as this job, so the job must not keep the reference it gets.
            QueuedSink sink(relay, status);
            job(sink);
            // Posted after the job has returned, behind all its status texts. If the dialog is
            // gone by then, neither Finish nor done runs.
            relay->Post([dialog, done] { dialog->Finish(done); });
        });
    return true;
}

void SessionDialog::Finish(const std::function<void()>& done) {
    // Cleared before done, which may start the next sequence through RunSequence. busy_ is then
    // true again, so the controls stay locked and a waiting close is put off until that sequence
    // ends.
    busy_ = false;
    if (done) done();
    if (!busy_ && !closePending_) SetBusy(false);
    emit sequenceFinished();
    // busy_ is tested again because a receiver of sequenceFinished may have started another
    // sequence.
    if (closePending_ && !busy_) {
        closePending_ = false;
        setWindowTitle(caption_);
        QDialog::reject();
    }
}

void SessionDialog::SetBusy(bool busy) {
    // Push buttons are all switched on again, whatever their state was before; only the entries
    // have theirs remembered. A dialog that keeps a button off for its own reasons must set it
    // again afterwards.
    for (QPushButton* button : findChildren<QPushButton*>()) button->setEnabled(!busy);
    LockEntries(busy);
}

void SessionDialog::LockEntries(bool lock) {
    if (lock) {
        // A sequence started from done locks again before anything was unlocked. The first list
        // and focus must stay, since by now the entries are disabled and a new pass would find
        // none of them.
        if (!locked_.empty()) return;
        // Read before the loop, because Qt takes the focus away from a widget it disables.
        QWidget* focus = focusWidget();
        lockedFocus_ = focus;
        for (QWidget* w : findChildren<QWidget*>()) {
            const bool entry = qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                               qobject_cast<QAbstractButton*>(w);
            // Push buttons belong to SetBusy. An entry that is already off is left out, so that
            // unlocking does not switch it on.
            if (!entry || qobject_cast<QPushButton*>(w) || !w->isEnabled()) continue;
            // An editable list's own edit goes with its list.
            if (qobject_cast<QComboBox*>(w->parentWidget())) continue;
            w->setEnabled(false);
            locked_.emplace_back(w);
        }
        return;
    }
    // A widget deleted during the sequence leaves a null pointer here and is passed over.
    for (const QPointer<QWidget>& w : locked_)
        if (w) w->setEnabled(true);
    locked_.clear();
    // SetBusy enables the push buttons before it unlocks the entries, so a button can take the
    // focus back too.
    if (lockedFocus_ && lockedFocus_->isEnabled()) lockedFocus_->setFocus(Qt::OtherFocusReason);
    lockedFocus_.clear();
}

void SessionDialog::reject() {
    if (!busy_) {
        QDialog::reject();
        return;
    }
    // A second request must not get further: it would save the lengthened title as caption_, and
    // Finish would restore the wrong one.
    if (closePending_) return;
    closePending_ = true;
    caption_ = windowTitle();
    setWindowTitle(caption_ + QTr(kFinishingCaption));
}

bool ApplyProgramLanguage() {
    auto* translator = new QTranslator(qApp);
    const QLocale locale = TextLanguage() == Language::English
                               ? QLocale(QLocale::English, QLocale::UnitedStates)
                               : QLocale(QLocale::Czech, QLocale::CzechRepublic);
    // Qt tries the full locale name first and then shorter ones, for example qtbase_cs_CZ and then
    // qtbase_cs.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // The translator is a child of the application and would otherwise stay in memory unused
        // until exit.
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

// Keeps the family of the system font and changes only its size.
void ApplyProgramFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    QApplication::setFont(font);
}
