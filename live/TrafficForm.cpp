/*
 * Shows exchanges live in a table window, taken either from the program's own session or from a
 * listener on a serial line. Both sources fill the mutex-guarded Feed from outside the window's
 * thread; Drain empties it on a timer, decodes, logs, and moves the lines into history_, or into
 * held_ during a pause. The model stores pointers into history_, so a row has to go before its
 * line does. failures_ counts the failed lines in history_ and has to follow each addition and
 * drop. The window also exports its rows and saves its layout.
 */
#include "live/TrafficForm.h"

#include <QBrush>
#include <QCloseEvent>
#include <QColor>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "base/Dekl.h"
#include "base/Files.h"
#include "base/Settings.h"
#include "ui/FormKit.h"
#include "ui/Text.h"

namespace {

// This order is shared by kHeaders, the starting widths and the widths in the settings file. A new
// column goes before colCount and needs an entry in the first two; saved widths with the old count
// are then ignored.
enum Column {
    colTime,
    colLink,
    colRequest,
    colReply,
    colMeaning,
    colResult,
    colDuration,
    colCount
};

const char* const kHeaders[colCount] = {
    TrLater("Čas"),    TrLater("Rozhraní"), TrLater("Požadavek"), TrLater("Odpověď"),
    TrLater("Význam"), TrLater("Výsledek"), TrLater("Trvání")};

// FitColumns measures this same text, so the cross in front of a failure is included in the
// column's width.
QString ResultCell(const TrafficLine& l) {
    return l.failed ? QStringLiteral("✗ ") + Q(l.result) : Q(TrafficResultWord(l));
}

// Drained at most ten times a second: hours of polling stay cheap to show.
constexpr int kDrainMs = 100;
// A batch this large is shown by rebuilding the table rather than row by row.
constexpr size_t kRebuildBatch = 2000;

}  // namespace

int TrafficModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and a cell has no rows below it.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TrafficModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : colCount;
}

QVariant TrafficModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    // Reads the history's line directly, so the pointer has to be alive whenever the view may
    // repaint.
    const TrafficLine& l = *rows_[static_cast<size_t>(index.row())];
    // The tooltip repeats the cell, so a text cut off by a narrow column can still be read in
    // full.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
            case colTime:
                return Q(l.time);
            case colLink:
                return Q(l.link);
            case colRequest:
                return Q(l.request);
            case colReply:
                return Q(l.reply);
            case colMeaning:
                return Q(l.meaning);
            case colResult:
                return ResultCell(l);
            case colDuration:
                return Q(l.duration);
            default:
                return {};
        }
    }
    // Failure is tested first and colours the whole row; silence greys the result cell alone.
    if (l.failed && role == Qt::ForegroundRole) return QBrush(QColor(0xB0, 0x00, 0x00));
    if (l.silent && role == Qt::ForegroundRole && index.column() == colResult)
        return QBrush(QColor(0x70, 0x70, 0x70));
    if (l.failed && role == Qt::BackgroundRole) return QBrush(QColor(0xFF, 0xE4, 0xE1));
    if (role == Qt::TextAlignmentRole && index.column() == colDuration)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= colCount)
        return {};
    return QTr(kHeaders[section]);
}

// Called with an empty list it lets go of every pointer, which callers do before they drop or
// clear lines in the history.
void TrafficModel::Reset(std::vector<const TrafficLine*> lines) {
    beginResetModel();
    rows_.assign(lines.begin(), lines.end());
    endResetModel();
}

void TrafficModel::Append(const std::vector<const TrafficLine*>& lines) {
    if (lines.empty()) return;
    const int first = rowCount();
    // Qt wants the last row inclusive: 3 lines added to 5 rows are rows 5 to 7. An empty list
    // would give a last row before the first, hence the return above.
    beginInsertRows({}, first, first + static_cast<int>(lines.size()) - 1);
    rows_.insert(rows_.end(), lines.begin(), lines.end());
    endInsertRows();
}

void TrafficModel::RemoveFront(int count) {
    if (count <= 0) return;
    // count must not exceed the rows present. The remaining rows move up but keep pointing at the
    // same lines.
    beginRemoveRows({}, 0, count - 1);
    rows_.erase(rows_.begin(), rows_.begin() + count);
    endRemoveRows();
}

TFormProvoz::TFormProvoz(ModuleSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session), feed_(std::make_shared<Feed>()) {
    setObjectName("FormProvoz");
    setWindowTitle(QTr("Monitor komunikace"));
    // Closing deletes the window, so it has to be created with new and must not be used after it
    // was closed.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1160, 440);

    model_ = new TrafficModel(this);
    TableProvoz = new QTableView(this);
    TableProvoz->setObjectName("TableProvoz");
    TableProvoz->setModel(model_);
    TableProvoz->setSelectionBehavior(QAbstractItemView::SelectRows);
    TableProvoz->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TableProvoz->setWordWrap(false);
    TableProvoz->verticalHeader()->hide();
    // Fixed row heights: a table of thousands of rows is laid out without measuring each.
    TableProvoz->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    TableProvoz->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    TableProvoz->horizontalHeader()->setStretchLastSection(false);
    const int widths[colCount] = {84, 130, 160, 112, 380, 220, 76};
    for (int c = 0; c < colCount; ++c) TableProvoz->setColumnWidth(c, widths[c]);
    // The meaning fills the room the others leave, but never gets narrower than a typical
    // meaning: a long error widens its own column, and the table scrolls sideways instead.
    meaningMinWidth_ =
        fontMetrics().horizontalAdvance(QTr("čtení konfigurace 62 (rychlost) → 4 (9600 Bd)")) + 24;
    TableProvoz->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The viewport is watched rather than the window, because its width also changes when a
    // vertical scroll bar appears.
    TableProvoz->viewport()->installEventFilter(this);
    connect(TableProvoz->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int section) {
                // FitMeaning resizes the meaning column itself; reacting to that column too would
                // call it again from within its own change.
                if (section != colMeaning) FitMeaning();
            });

    ButtonPauza = new QPushButton(QTr("Pozastavit"), this);
    ButtonPauza->setObjectName("ButtonPauza");
    ButtonVymazat = new QPushButton(QTr("Vymazat"), this);
    ButtonVymazat->setObjectName("ButtonVymazat");
    CheckJenChyby = new QCheckBox(QTr("Jen chyby"), this);
    CheckJenChyby->setObjectName("CheckJenChyby");
    ButtonUlozit = new QPushButton(QTr("Uložit…"), this);
    ButtonUlozit->setObjectName("ButtonUlozit");
    LabelPocet = new QLabel(this);
    LabelPocet->setObjectName("LabelPocet");
    LabelPocet->setTextInteractionFlags(Qt::TextSelectableByMouse);

    ComboZdroj = new QComboBox(this);
    ComboZdroj->setObjectName("ComboZdroj");
    ComboZdroj->addItems(
        {QTr("Výměny tohoto programu"), QTr("Poslech linky (jiný řídicí systém)")});
    EditZarizeni = new QLineEdit(this);
    EditZarizeni->setObjectName("EditZarizeni");
    EditZarizeni->setPlaceholderText(QStringLiteral("/dev/ttyUSB1"));
    EditZarizeni->setToolTip(
        QTr("Sériové zařízení druhého převodníku na lince; "
            "otevře se jen pro čtení, na linku nic nepošle."));
    ComboRychlost = new QComboBox(this);
    ComboRychlost->setObjectName("ComboRychlost");
    for (const uint32_t baud : kSpeedCodeBaud) ComboRychlost->addItem(QString::number(baud));
    ComboRychlost->setCurrentText(QStringLiteral("9600"));
    ComboProtokol = new QComboBox(this);
    ComboProtokol->setObjectName("ComboProtokol");
    ComboProtokol->addItems({QStringLiteral("ORBIS-2"), QStringLiteral("Modbus RTU")});
    ComboParita = new QComboBox(this);
    ComboParita->setObjectName("ComboParita");
    ComboParita->addItems({QTr("žádná"), QTr("sudá"), QTr("lichá")});
    ButtonPoslech = new QPushButton(QTr("Poslouchat"), this);
    ButtonPoslech->setObjectName("ButtonPoslech");
    CheckZaznam = new QCheckBox(QTr("Průběžný záznam do souboru"), this);
    CheckZaznam->setObjectName("CheckZaznam");
    LabelZdroj = new QLabel(this);
    LabelZdroj->setObjectName("LabelZdroj");
    LabelZdroj->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TableStatistika = new QTableWidget(0, 7, this);
    TableStatistika->setObjectName("TableStatistika");
    TableStatistika->setHorizontalHeaderLabels({QTr("Adresa"), QTr("Dotazy"), QTr("Odpovědi"),
                                                QTr("Bez odp."), QTr("Poškozené"),
                                                QTr("Průměr [ms]"), QTr("Nejdéle [ms]")});
    TableStatistika->verticalHeader()->hide();
    TableStatistika->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TableStatistika->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // As wide as its columns, the last one ("Nejdéle") included.
    TableStatistika->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    TableStatistika->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TableStatistika->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonPauza);
    buttons->addWidget(ButtonVymazat);
    buttons->addWidget(CheckJenChyby);
    buttons->addWidget(ButtonUlozit);
    buttons->addStretch(1);
    buttons->addWidget(LabelPocet);
    auto* source = new QHBoxLayout;
    source->addWidget(ComboZdroj);
    source->addWidget(EditZarizeni, 1);
    source->addWidget(ComboRychlost);
    source->addWidget(ComboProtokol);
    source->addWidget(ComboParita);
    source->addWidget(ButtonPoslech);
    source->addWidget(CheckZaznam);
    auto* tables = new QHBoxLayout;
    tables->addWidget(TableProvoz, 1);
    tables->addWidget(TableStatistika);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addLayout(source);
    layout->addWidget(LabelZdroj);
    layout->addLayout(tables, 1);

    connect(ButtonPauza, &QPushButton::clicked, this, &TFormProvoz::ButtonPauzaClick);
    connect(ButtonVymazat, &QPushButton::clicked, this, &TFormProvoz::ButtonVymazatClick);
    connect(CheckJenChyby, &QCheckBox::clicked, this, &TFormProvoz::CheckJenChybyClick);
    connect(ButtonUlozit, &QPushButton::clicked, this, &TFormProvoz::ButtonUlozitClick);
    connect(ComboZdroj, &QComboBox::currentIndexChanged, this, &TFormProvoz::ComboZdrojChange);
    connect(ButtonPoslech, &QPushButton::clicked, this, &TFormProvoz::ButtonPoslechClick);
    connect(CheckZaznam, &QCheckBox::clicked, this, &TFormProvoz::CheckZaznamClick);
    // Called by hand because the signal comes only with a change: it hides the listening controls
    // and records the starting source.
    ComboZdrojChange();
    connect(&drainTimer_, &QTimer::timeout, this, &TFormProvoz::Drain);
    drainTimer_.start(kDrainMs);

    // The tap runs on the session's worker: it only queues the record. The feed is shared so
    // that it outlives the window for a call that is in progress while the window closes.
    std::shared_ptr<Feed> feed = feed_;
    // Copied out so that the callback captures no pointer to the window.
    const size_t bound = history_.Capacity();
    token_ = session_.Subscribe([feed, bound](const TrafficRecord& record) {
        std::lock_guard<std::mutex> lock(feed->mutex);
        // If the window's thread is held up, the queue stops growing at the history's capacity and
        // loses its oldest record, which the history would have dropped anyway.
        if (feed->records.size() >= bound) feed->records.erase(feed->records.begin());
        feed->records.push_back(record);
    });
    ShowCount();
}

TFormProvoz::~TFormProvoz() {
    // Both sources are cut off before the members go. A callback still running writes into the
    // Feed it shares, not into the window.
    session_.Unsubscribe(token_);
    listen_.Stop();
}

namespace {

constexpr const char* kLayoutSection = "Monitor komunikace";
constexpr const char* kPlaceKey = "Okno";
constexpr const char* kColumnsKey = "Sloupce";

// "a,b,c" as numbers; empty when any part is not a number.
std::vector<int> Numbers(const std::string& text) {
    std::vector<int> out;
    for (const QString& part : Q(text).split(QLatin1Char(','))) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        // One bad part rejects the whole list, so the remaining numbers cannot slip to the wrong
        // column. Empty text ends here too, since it splits into one empty part.
        if (!ok) return {};
        out.push_back(n);
    }
    return out;
}

std::string Joined(const std::vector<int>& numbers) {
    std::string out;
    for (int n : numbers) out += (out.empty() ? "" : ",") + std::to_string(n);
    return out;
}

// No value means the file could not be opened, which differs from a file that is empty.
std::optional<std::string> FileBytes(const std::string& path) {
    QFile file(Q(path));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll().toStdString();
}

}  // namespace

void TFormProvoz::SetSettingsPath(const std::string& path) {
    settingsPath_ = path;
    LoadLayout();
}

void TFormProvoz::LoadLayout() {
    const auto bytes = FileBytes(settingsPath_);
    // Without a readable file the size and widths from the constructor stay.
    if (!bytes) return;
    const auto place = Numbers(ini::ReadValue(*bytes, kLayoutSection, kPlaceKey).value_or(""));
    // The order is x, y, width, height, as SaveLayout writes it. An incomplete entry, or a size
    // below 200 by 120, is ignored as a whole, position included.
    if (place.size() == 4 && place[2] >= 200 && place[3] >= 120) {
        resize(place[2], place[3]);
        move(place[0], place[1]);
    }
    const auto widths = Numbers(ini::ReadValue(*bytes, kLayoutSection, kColumnsKey).value_or(""));
    // The meaning column is skipped because FitMeaning computes its width; it is still saved, so
    // that the other entries keep their positions. Widths under 16 are ignored, which keeps a
    // column from coming back nearly invisible.
    if (widths.size() == colCount)
        for (int c = 0; c < colCount; ++c)
            if (c != colMeaning && widths[static_cast<size_t>(c)] >= 16)
                TableProvoz->setColumnWidth(c, widths[static_cast<size_t>(c)]);
}

int TFormProvoz::SaveLayout() {
    // Without a path there is nowhere to save, and that counts as success.
    if (settingsPath_.empty()) return 0;
    // The place as move() takes it (the frame's corner), so that it does not creep by the
    // frame's width from one run to the next.
    const std::string place = Joined({pos().x(), pos().y(), width(), height()});
    std::vector<int> widths;
    for (int c = 0; c < colCount; ++c) widths.push_back(TableProvoz->columnWidth(c));
    const std::string columns = Joined(widths);
    // Only what changed is written: the rest of the file keeps every byte.
    const auto bytes = FileBytes(settingsPath_);
    // A file that cannot be read counts as empty, so both values differ from it and are written.
    const std::string file = bytes.value_or(std::string());
    int err = 0;
    if (ini::ReadValue(file, kLayoutSection, kPlaceKey) != place)
        err = ini::UpdateValue(settingsPath_, kLayoutSection, kPlaceKey, place);
    // Skipped after a failed first write, so the code returned is that of the first failure.
    if (err == 0 && ini::ReadValue(file, kLayoutSection, kColumnsKey) != columns)
        err = ini::UpdateValue(settingsPath_, kLayoutSection, kColumnsKey, columns);
    return err;
}

void TFormProvoz::closeEvent(QCloseEvent* event) {
    SaveLayout();
    QWidget::closeEvent(event);
}

// Applies to lines decoded from now on; lines already in the history keep their link text.
void TFormProvoz::SetLinkName(uint8_t kind, const std::string& name) {
    linkKind_ = kind;
    linkName_ = name;
}

TrafficLine TFormProvoz::Decode(const TrafficRecord& record) {
    // One decoder serves the whole life of the window, because it has to remember the modes from
    // earlier records.
    TrafficLine line = decoder_.Decode(record);
    // The port itself ("COM3"), not only its kind.
    if (!linkName_.empty() && record.kind == linkKind_)
        line.link = TrF("{1}, adresa {2}", linkName_, record.address);
    return line;
}

void TFormProvoz::Drain() {
    std::vector<TrafficRecord> records;
    std::vector<TrafficLine> lines;
    std::string ended;
    {
        // The lock covers just three swaps. Decoding, logging and drawing come after it, so the
        // threads that fill the feed hardly wait.
        std::lock_guard<std::mutex> lock(feed_->mutex);
        records.swap(feed_->records);
        lines.swap(feed_->heard);
        ended.swap(feed_->ended);
    }
    if (!ended.empty()) {
        // Frees the controls and leaves the label alone, so the reason can be written next. The
        // swap emptied the feed's text, so an end is reported once.
        StopListening();
        LabelZdroj->setText(QTrF("Poslech skončil: {1}", Q(ended)));
    }
    // Lines left over after a stop bring the statistics up to date one last time.
    if (listen_.Running() || !lines.empty()) ShowStatistics();
    // One source at a time: while listening, the program's own exchanges are not shown, and
    // lines heard before the switch back are not shown among them.
    if (ComboZdroj->currentIndex() == 0) {
        lines.clear();
        for (const TrafficRecord& r : records) lines.push_back(Decode(r));
    }
    // How late the converter hands bytes on decides how long a reply is waited for, so a
    // technician wondering about slow exchanges sees it where the exchanges are.
    for (const TrafficRecord& r : records)
        if (r.margin && r.margin != margin_) {
            // Kept while listening as well; ShowMargin decides whether the label may show it, and
            // switching back to the program's own exchanges calls it again.
            margin_ = r.margin;
            ShowMargin();
        }
    if (lines.empty()) return;
    // Comes before the pause check: a pause holds back the table, while the file goes on receiving
    // lines.
    if (log_.IsOpen()) {
        for (const TrafficLine& line : lines)
            if (log_.Write(line) != 0) {
                // The error text is fetched before the log is closed. setChecked does not emit
                // clicked, so CheckZaznamClick does not run and overwrite it.
                LabelZdroj->setText(Q(log_.Error()));
                log_.Close();
                CheckZaznam->setChecked(false);
                break;
            }
    }
    if (paused_) {
        // Held lines stay out of the history, so the rows on screen do not move during a pause.
        // Past the capacity the oldest go: with 10000 allowed and 10050 held, the first 50 are
        // erased.
        for (TrafficLine& line : lines) held_.push_back(std::move(line));
        if (held_.size() > history_.Capacity())
            held_.erase(held_.begin(),
                        held_.end() - static_cast<std::ptrdiff_t>(history_.Capacity()));
        return;
    }
    QScrollBar* bar = TableProvoz->verticalScrollBar();
    // Read before rows are added, because the maximum grows with them. The view follows new lines
    // if it was at the end; a user who scrolled up stays there.
    const bool atEnd = bar->value() >= bar->maximum();
    const bool failuresOnly = CheckJenChyby->isChecked();
    if (lines.size() >= kRebuildBatch) {
        model_->Reset({});  // no row may point at a line the history drops
        for (TrafficLine& line : lines) {
            if (history_.Size() == history_.Capacity()) failures_ -= history_.At(0).failed;
            failures_ += line.failed;
            history_.Add(std::move(line));
        }
        Rebuild();
    } else {
        // New rows are gathered and inserted in one step. When the history is full they are
        // flushed first, so the model is complete when its front row is compared with the line
        // about to go.
        std::vector<const TrafficLine*> added;
        for (TrafficLine& line : lines) {
            if (history_.Size() == history_.Capacity()) {
                // The oldest line leaves the history: its row goes first, if it is shown.
                model_->Append(added);
                added.clear();
                const TrafficLine* gone = &history_.At(0);
                // Rows keep the history's order, so the oldest line can only be the front row.
                // With the failures filter on it may not be shown at all, and then no row is
                // removed.
                if (!model_->Rows().empty() && model_->Rows().front() == gone)
                    model_->RemoveFront(1);
                // The pointer is still good here: the line leaves the history in the Add that
                // follows.
                failures_ -= gone->failed;
            }
            failures_ += line.failed;
            history_.Add(std::move(line));
            // The row needs the address inside the history, since the local line has been moved
            // from. It stays valid while other lines come and go.
            const TrafficLine* now = &history_.At(history_.Size() - 1);
            if (!failuresOnly || now->failed) added.push_back(now);
        }
        model_->Append(added);
    }
    // The lines were moved from, but the vector still has its length, which is the number of
    // newest lines to measure.
    FitColumns(lines.size());
    if (atEnd) TableProvoz->scrollToBottom();
    ShowCount();
}

// The result and duration columns widen to their longest text so far (never narrower), so
// that a failure's text and a long duration are not cut; the newest lines are measured.
void TFormProvoz::FitColumns(size_t newest) {
    const QFontMetrics metrics(TableProvoz->font());
    const int pad = 2 * TableProvoz->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
    const size_t size = history_.Size();
    for (size_t i = size - std::min(newest, size); i < size; ++i) {
        const TrafficLine& l = history_.At(i);
        for (const auto& [column, text] : {std::pair<int, QString>{colResult, ResultCell(l)},
                                           {colDuration, Q(l.duration)},
                                           {colLink, Q(l.link)}}) {
            const int want = metrics.horizontalAdvance(text) + pad;
            if (want > TableProvoz->columnWidth(column)) TableProvoz->setColumnWidth(column, want);
        }
    }
    FitMeaning();
}

void TFormProvoz::FitMeaning() {
    int others = 0;
    for (int c = 0; c < colCount; ++c)
        if (c != colMeaning) others += TableProvoz->columnWidth(c);
    // With the starting widths the other columns take 782, so a viewport of 1200 leaves 418 for
    // the meaning, unless meaningMinWidth_ is larger.
    const int want = std::max(meaningMinWidth_, TableProvoz->viewport()->width() - others);
    if (TableProvoz->columnWidth(colMeaning) != want) TableProvoz->setColumnWidth(colMeaning, want);
}

bool TFormProvoz::eventFilter(QObject* watched, QEvent* event) {
    if (watched == TableProvoz->viewport() && event->type() == QEvent::Resize) FitMeaning();
    // The resize is observed and not consumed, so the table still handles it.
    return QWidget::eventFilter(watched, event);
}

// Leaves scrolling and the count to the caller. Any earlier rows are replaced, so it also suits a
// model that was emptied first.
void TFormProvoz::Rebuild() {
    const auto shown = history_.Shown(CheckJenChyby->isChecked());
    model_->Reset(std::vector<const TrafficLine*>(shown.begin(), shown.end()));
}

void TFormProvoz::ShowCount() {
    // Held lines are not in these numbers; they are counted when the pause ends.
    LabelPocet->setText(QTr("Výměn: %1, z toho chyb: %2%3")
                            .arg(history_.Size())
                            .arg(failures_)
                            .arg(paused_ ? QTr(" (pozastaveno)") : QString()));
}

void TFormProvoz::ButtonPauzaClick() {
    if (!paused_) {
        paused_ = true;
        ButtonPauza->setText(QTr("Pokračovat"));
        ShowCount();
        return;
    }
    paused_ = false;
    ButtonPauza->setText(QTr("Pozastavit"));
    // Taken before held_ is cleared, because FitColumns needs the number of lines that were added.
    const size_t resumed = held_.size();
    model_->Reset({});  // no row may point at a line the history drops
    for (TrafficLine& line : held_) {
        if (history_.Size() == history_.Capacity()) failures_ -= history_.At(0).failed;
        failures_ += line.failed;
        history_.Add(std::move(line));
    }
    held_.clear();
    Rebuild();
    FitColumns(resumed);
    // Continuing goes to the newest line, wherever the view stood during the pause.
    TableProvoz->scrollToBottom();
    ShowCount();
}

void TFormProvoz::ButtonVymazatClick() {
    // The model goes first, since clearing the history destroys the lines its rows point at. The
    // modes the decoder has learned are kept, so later output writes are still explained.
    model_->Reset({});
    history_.Clear();
    held_.clear();
    failures_ = 0;
    ShowCount();
}

void TFormProvoz::CheckJenChybyClick() {
    Rebuild();
    TableProvoz->scrollToBottom();
}

void TFormProvoz::ButtonUlozitClick() {
    QString filter;
    const QString path = QFileDialog::getSaveFileName(
        this, QTr("Uložit záznam komunikace"), QStringLiteral("komunikace.txt"),
        QStringLiteral("Text (*.txt);;CSV (*.csv)"), &filter);
    if (path.isEmpty()) return;
    // Either sign is enough: a name ending in .csv gives CSV even with the text filter chosen.
    SaveTo(path, filter.startsWith(QStringLiteral("CSV")) || path.endsWith(QStringLiteral(".csv")));
}

bool TFormProvoz::SaveTo(const QString& path, bool csv) {
    // Asked before the file is opened, because opening with Truncate already empties an existing
    // file.
    if (const std::string refusal = ExportRefusalText(S(path)); !refusal.empty()) {
        LabelPocet->setText(Q(refusal));
        return false;
    }
    std::string text = csv ? std::string(kUtf8Bom) + TrafficSheetHeader() + "\n" : std::string();
    // Exports the rows of the model, so the failures filter applies and lines held by a pause are
    // left out.
    for (const TrafficLine* line : model_->Rows())
        text += (csv ? TrafficSheetRow(*line) : TrafficText(*line)) + "\n";
    QFile file(path);
    // A short write counts as a failure. QFile buffers what it is given, so a full disk may show
    // up only in flush, which is why its result is checked too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.flush()) {
        LabelPocet->setText(QTr("Soubor %1 nelze uložit: %2").arg(path, file.errorString()));
        return false;
    }
    LabelPocet->setText(QTr("Uloženo do %1").arg(path));
    return true;
}

void TFormProvoz::ComboZdrojChange() {
    const bool listen = ComboZdroj->currentIndex() == 1;
    // One source at a time: the other source's lines go, with what is still on its way.
    if (source_ >= 0 && source_ != ComboZdroj->currentIndex()) {
        {
            // The lock is needed because a source may be adding to the feed at this moment.
            std::lock_guard<std::mutex> lock(feed_->mutex);
            feed_->records.clear();
            feed_->heard.clear();
        }
        // Used for its effect: it empties table, history and held lines together and sets the
        // failure count to 0.
        ButtonVymazatClick();
    }
    source_ = ComboZdroj->currentIndex();
    for (QWidget* w : std::initializer_list<QWidget*>{EditZarizeni, ComboRychlost, ComboProtokol,
                                                      ComboParita, ButtonPoslech})
        w->setVisible(listen);
    TableStatistika->setVisible(listen);
    if (!listen) StopListening();
    if (listen)
        LabelZdroj->setText(
            QTr("Zvolte zařízení a rychlost linky a stiskněte "
                "Poslouchat; na linku se nic neposílá."));
    else
        ShowMargin();
}

void TFormProvoz::ShowMargin() {
    // The label also carries the listener's messages, and a new margin must not replace one of
    // them.
    if (ComboZdroj->currentIndex() != 0) return;
    LabelZdroj->setText(margin_ ? QTrF("Zpoždění převodníku: {1}", Q(DeliveryMarginText(*margin_)))
                                : QString());
}

// Writes no text, so each caller can say why listening ended. It is also reached from the
// constructor, before anything was started.
void TFormProvoz::StopListening() {
    listen_.Stop();
    ButtonPoslech->setText(QTr("Poslouchat"));
    for (QWidget* w : std::initializer_list<QWidget*>{EditZarizeni, ComboRychlost, ComboProtokol,
                                                      ComboParita, ComboZdroj})
        w->setEnabled(true);
}

void TFormProvoz::ButtonPoslechClick() {
    // One button starts and stops; whether the listener is running decides which.
    if (listen_.Running()) {
        StopListening();
        LabelZdroj->setText(QTr("Poslech ukončen."));
        return;
    }
    ListenMonitorOptions options;
    options.device = S(EditZarizeni->text().trimmed());
    if (options.device.empty()) {
        LabelZdroj->setText(QTr("Zadejte sériové zařízení, na kterém poslouchat."));
        EditZarizeni->setFocus();
        return;
    }
    options.settings.protocol =
        ComboProtokol->currentIndex() == 1 ? ListenProtocol::Modbus : ListenProtocol::Orbis;
    options.settings.baud = ComboRychlost->currentText().toUInt();
    const ListenParity parities[] = {ListenParity::None, ListenParity::Even, ListenParity::Odd};
    // The array follows the order of the items in ComboParita. A combo without a selection reports
    // -1, which the clamp turns into no parity.
    options.parity = parities[std::clamp(ComboParita->currentIndex(), 0, 2)];
    // Lines and the end come from the listening thread; the drain timer shows them.
    std::shared_ptr<Feed> feed = feed_;
    const size_t bound = history_.Capacity();
    std::string error;
    const int code = listen_.Start(
        options,
        [feed, bound](const TrafficLine& line) {
            std::lock_guard<std::mutex> lock(feed->mutex);
            if (feed->heard.size() >= bound) feed->heard.erase(feed->heard.begin());
            feed->heard.push_back(line);
        },
        [feed](const std::string& why) {
            std::lock_guard<std::mutex> lock(feed->mutex);
            // Drain takes an empty text as no news, so the end is noticed only when why says
            // something.
            feed->ended = why;
        },
        &error);
    // A failed start leaves the entries enabled, so that they can be changed and tried again.
    if (code != 0) {
        LabelZdroj->setText(Q(error));
        return;
    }
    ButtonPoslech->setText(QTr("Ukončit poslech"));
    // The options were copied at the start, so later edits would have no effect. Locking
    // ComboZdroj keeps the source from being switched while the listener runs.
    for (QWidget* w : std::initializer_list<QWidget*>{EditZarizeni, ComboRychlost, ComboProtokol,
                                                      ComboParita, ComboZdroj})
        w->setEnabled(false);
    LabelZdroj->setText(QTr("Poslouchám na %1, %2 Bd.")
                            .arg(EditZarizeni->text().trimmed(), ComboRychlost->currentText()));
    ShowStatistics();
}

void TFormProvoz::ShowStatistics() {
    const auto stats = listen_.Stats();
    // Rows are reused from one refresh to the next; this adds missing ones and removes those
    // beyond the addresses heard.
    TableStatistika->setRowCount(static_cast<int>(stats.size()));
    int row = 0;
    for (const auto& [address, st] : stats) {
        const QString cells[] = {
            QString::number(address), QString::number(st.requests), QString::number(st.answers),
            QString::number(st.missing), QString::number(st.damaged),
            // An address that never answered has no reply time.
            st.answers == 0 ? QStringLiteral("–")
                            : QDecimal(QString::number(st.MeanReply().count(), 'f', 1)),
            st.answers == 0
                ? QStringLiteral("–")
                : QDecimal(QString::number(
                      std::chrono::duration<double, std::milli>(st.replyWorst).count(), 'f', 1))};
        for (int c = 0; c < 7; ++c) {
            auto* item = TableStatistika->item(row, c);
            // Items are created once and owned by the table; later refreshes only change their
            // text, which keeps a call on every drain cheap.
            if (item == nullptr) {
                item = new QTableWidgetItem;
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                TableStatistika->setItem(row, c, item);
            }
            item->setText(cells[c]);
        }
        ++row;
    }
}

// Empty when the dialog is cancelled, which CheckZaznamClick takes as leaving the log off.
QString TFormProvoz::ChooseLogFile() {
    return QFileDialog::getSaveFileName(this, QTr("Průběžný záznam komunikace"),
                                        QStringLiteral("komunikace.csv"),
                                        QStringLiteral("CSV (*.csv);;Text (*.txt *.log)"));
}

void TFormProvoz::CheckZaznamClick() {
    // The box has already changed when clicked arrives, so an unchecked box means the log is to
    // end.
    if (!CheckZaznam->isChecked()) {
        log_.Close();
        logPath_.clear();
        LabelZdroj->setText(QTr("Průběžný záznam ukončen."));
        return;
    }
    const QString path = ChooseLogFile();
    if (path.isEmpty()) {
        CheckZaznam->setChecked(false);
        return;
    }
    TrafficLogSettings settings;
    settings.path = S(path);
    // Any ending other than .csv, in upper or lower case, gives the text format.
    settings.format = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive) ? LogFormat::Csv
                                                                                 : LogFormat::Text;
    if (log_.Open(settings) != 0) {
        LabelZdroj->setText(Q(log_.Error()));
        CheckZaznam->setChecked(false);
        return;
    }
    // Asked from the log rather than taken from the dialog, because the log starts a new file for
    // each day and may write under another name.
    logPath_ = log_.CurrentPath();
    LabelZdroj->setText(
        QTr("Každý řádek se zapisuje do %1 (nový soubor každý den).").arg(Q(logPath_)));
}
