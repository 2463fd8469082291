/*
 * Keeps a record of the modules on one or more lines, checks it against the bus and writes a
 * replacement for a module that no longer answers. The main window works on three shared fields:
 * the record, the index of the chosen line and the outcome of the last run, from which the table
 * and the buttons are redrawn. Each bus task first collects its settings, then gives RunSequence a
 * work function that gets copies and a closing function that takes the result into the fields.
 * Every run has its own stop flag, and a small dialog asks where the new module is.
 */
#include "site/InstalaceForm.h"

#include <QBrush>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QShowEvent>
#include <algorithm>

#include "base/Files.h"
#include "base/InterfaceKind.h"
#include "base/Plural.h"
#include "base/Settings.h"
#include "base/TimeText.h"
#include "connection/BusScanForm.h"
#include "connection/Pripojeni.h"
#include "site/SiteExport.h"
#include "ui/Text.h"

namespace {

// The layout is in fixed pixels. Controls at the right edge are placed from kWidth, but the
// vertical positions are plain numbers, so a new row means moving everything below it and raising
// kHeight: the last button stands at 566.
constexpr int kWidth = 640;
constexpr int kHeight = 610;

// The state's colour in the table, as on the exported page.
QColor StateColour(SiteState state) {
    // Has no default case, so a compiler that checks enumerations can point out a state added
    // without a colour.
    switch (state) {
        case SiteState::Ok:
            return QColor(0xd8, 0xf0, 0xd8);
        case SiteState::Changed:
            return QColor(0xff, 0xf0, 0xb0);
        case SiteState::Missing:
            return QColor(0xf8, 0xc8, 0xc8);
        case SiteState::Moved:
            return QColor(0xd0, 0xe0, 0xff);
        case SiteState::New:
            return QColor(0xe8, 0xd8, 0xf8);
        case SiteState::Unclean:
            return QColor(0xff, 0xd8, 0xa8);
    }
    // Reached only by a value that none of the cases names.
    return QColor(Qt::white);
}

std::string Now() { return Rfc3339Time(std::chrono::system_clock::now()); }

// The extension the chosen filter names ("Tabulka CSV (*.csv)" gives ".csv").
QString FilterExtension(const QString& filter) {
    // Expects one pattern in parentheses. In "Tabulka CSV (*.csv)" the bracket is at 12 and the
    // closing one at 18, so mid(14, 4) returns ".csv". A filter for all files, "(*)", has no "(*."
    // and gives an empty string, which leaves the name without an extension.
    const qsizetype star = filter.indexOf(QStringLiteral("(*."));
    const qsizetype close = filter.indexOf(QLatin1Char(')'), star);
    return star < 0 || close < 0 ? QString() : filter.mid(star + 2, close - star - 2);
}

// The kind is stored in the record as a word. One that KindOfCliWord does not know counts as not
// Modbus, so the parity choice stays hidden for it.
bool IsModbusLine(const SiteLine& line) {
    const auto kind = KindOfCliWord(line.interface.kind);
    return kind && IsModbus(*kind);
}

}  // namespace

// Asks where the replacement module is: at a place typed in, or to be searched for. Nothing is
// written from here; the caller fetches the choice with Entries() once the dialog has been
// accepted. The parity controls are built in either case and merely hidden on a line that is not
// Modbus.
TFormNahradit::TFormNahradit(QWidget* owner, const SiteModule& record, bool modbus)
    : QDialog(owner), record_(record), modbus_(modbus) {
    setObjectName("FormNahradit");
    setWindowTitle(QTr("Nahradit modul"));
    constexpr int width = 460;
    RadioMisto = new QRadioButton(QTr("Nový modul na místě"), this);
    RadioMisto->setObjectName("RadioMisto");
    RadioMisto->move(16, 14);
    RadioMisto->adjustSize();
    LabelAdresa = MakeLabel(this, "LabelAdresa", QTr("Adresa"), 40, 44);
    EditAdresa = MakeEdit(this, "EditAdresa", 110, 40, 60);
    LabelRychlost = MakeLabel(this, "LabelRychlost", QTr("Rychlost"), 190, 44);
    QStringList speeds;
    // Filled in the order of the speed table, so the position in the list is the speed code
    // itself; Entries() relies on that.
    for (const uint32_t baud : kSpeedCodeBaud) speeds << QStringLiteral("%1 Bd").arg(baud);
    ComboRychlost = MakeCombo(this, "ComboRychlost", 250, 40, 110, speeds);
    LabelParita = MakeLabel(this, "LabelParita", QTr("Parita"), 40, 72);
    // Null when the recorded code is not a known parity. The first choice then appears without the
    // parity in brackets.
    const ParityInfo* recorded = ParityWithCode(record.parityCode);
    // Position 0 means "as in the record", which moves the real parities one place down: the first
    // entry of kParities stands at position 1. Entries() takes the one off again.
    QStringList parities{
        QTrF("jako v záznamu{1}",
             (recorded ? QStringLiteral(" (%1)").arg(QTr(recorded->czech)) : QString()))};
    for (const ParityInfo& p : kParities) parities << QTr(p.czech);
    ComboParita = MakeCombo(this, "ComboParita", 110, 68, 180, parities);
    LabelParita->setVisible(modbus);
    ComboParita->setVisible(modbus);
    RadioHledat =
        new QRadioButton(QTr("Najít jediný modul, který není na žádném zaznamenaném místě"), this);
    RadioHledat->setObjectName("RadioHledat");
    RadioHledat->move(16, 100);
    RadioHledat->adjustSize();
    LabelOtazka = MakeLabel(this, "LabelOtazka", QString(), 16, 132);
    LabelOtazka->setWordWrap(true);
    LabelOtazka->setGeometry(16, 132, width - 32, 64);
    LabelOtazka->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LabelChyba = MakeLabel(this, "LabelChyba", QString(), 16, 200);
    LabelChyba->setFixedWidth(width - 32);
    LabelChyba->setStyleSheet(QStringLiteral("color: #b00000;"));
    ButtonZapsat = MakeButton(this, "ButtonZapsat", QTr("Zapsat"), width - 186, 224);
    ButtonZrusit = MakeButton(this, "ButtonZrusit", QTr("Zrušit"), width - 91, 224);
    ButtonZapsat->setDefault(true);
    FixDialogSize(this, width, 262);

    // The starting values are set before the signals are connected, so they trigger nothing, and
    // ShowQuestion() is called once by hand at the end.
    RadioMisto->setChecked(true);
    EditAdresa->setText(QStringLiteral("1"));
    ComboRychlost->setCurrentIndex(4);  // 9600 Bd: a module from the factory
    ComboParita->setCurrentIndex(0);
    connect(ButtonZapsat, &QPushButton::clicked, this, &TFormNahradit::accept);
    connect(ButtonZrusit, &QPushButton::clicked, this, &TFormNahradit::reject);
    // Choosing one button clears the other, so a single click runs ShowQuestion() twice with the
    // same final result.
    for (QRadioButton* r : {RadioMisto, RadioHledat})
        connect(r, &QRadioButton::toggled, this, &TFormNahradit::ShowQuestion);
    connect(EditAdresa, &QLineEdit::textChanged, this, &TFormNahradit::ShowQuestion);
    connect(ComboRychlost, &QComboBox::currentIndexChanged, this, &TFormNahradit::ShowQuestion);
    connect(ComboParita, &QComboBox::currentIndexChanged, this, &TFormNahradit::ShowQuestion);
    ShowQuestion();
}

// Hands the choices over unchecked: the address stays text and is judged by TakeReplaceSource. The
// parity position counts from 0 within kParities, and -1 stands for "as in the record" or for a
// line without parity. The list's second item, position 1, therefore becomes 0.
ReplaceEntries TFormNahradit::Entries() const {
    ReplaceEntries e;
    e.find = RadioHledat->isChecked();
    e.address = S(EditAdresa->text().trimmed());
    e.speedCode = ComboRychlost->currentIndex();
    e.parityPosition = modbus_ ? ComboParita->currentIndex() - 1 : -1;
    return e;
}

// Runs after every change and shows either the reason the entries are refused or the question to
// be confirmed, never both. It uses the same TakeReplaceSource as accept(), so the text on view
// and the decision on the button agree.
void TFormNahradit::ShowQuestion() {
    const bool place = RadioMisto->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{EditAdresa, ComboRychlost, ComboParita})
        w->setEnabled(place);
    ReplaceSource source;
    // The scan settings of the main window are not known here, so default ones are passed. The
    // source built from them serves only for the wording and is thrown away; the main window
    // builds the real one.
    const std::string refusal = TakeReplaceSource(Entries(), ScanOptions{}, source);
    LabelChyba->setText(Q(refusal).trimmed());
    LabelOtazka->setText(refusal.empty() ? Q(ReplaceQuestion(source, record_, modbus_))
                                         : QString());
}

// Overrides the dialog's own accept, which the default button reaches by the Enter key as well.
// Refused entries keep the dialog open with the reason shown, so a caller that sees Accepted has
// entries that passed this check.
void TFormNahradit::accept() {
    ReplaceSource source;
    const std::string refusal = TakeReplaceSource(Entries(), ScanOptions{}, source);
    if (!refusal.empty()) {
        LabelChyba->setText(Q(refusal).trimmed());
        EditAdresa->setFocus();
        return;
    }
    QDialog::accept();
}

// Builds the window and connects its signals, but reads neither the settings nor the connection.
// SetSettingsPath() and FormShow() do that later, and they overwrite the starting values set at
// the end here.
TFormInstalace::TFormInstalace(QWidget* owner) : SessionDialog(owner) {
    setObjectName("FormInstalace");
    setWindowTitle(QTr("Instalace"));
    FixDialogSize(this, kWidth, kHeight);

    LabelSoubor = MakeLabel(this, "LabelSoubor", QTr("Soubor"), 16, 16);
    LabelSouborText = MakeLabel(this, "LabelSouborText", QTr("(neuložen)"), 120, 16);
    // 640 - 136 - 180 leaves 324 pixels. Starting at 120 the path ends at 444, just short of the
    // open button at 454.
    LabelSouborText->setFixedWidth(kWidth - 136 - 180);
    LabelSouborText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ButtonOtevrit = MakeButton(this, "ButtonOtevrit", QTr("Otevřít…"), kWidth - 186, 12);
    ButtonUlozit = MakeButton(this, "ButtonUlozit", QTr("Uložit…"), kWidth - 101, 12);
    LabelNazev = MakeLabel(this, "LabelNazev", QTr("Název"), 16, 46);
    EditNazev = MakeEdit(this, "EditNazev", 120, 42, 200);
    LabelPoznamka = MakeLabel(this, "LabelPoznamka", QTr("Poznámka"), 336, 46);
    EditPoznamka = MakeEdit(this, "EditPoznamka", 400, 42, kWidth - 416);
    LabelLinka = MakeLabel(this, "LabelLinka", QTr("Linka"), 16, 76);
    ComboLinka = MakeCombo(this, "ComboLinka", 120, 72, kWidth - 136, {});

    LabelRychlosti = MakeLabel(this, "LabelRychlosti", QTr("Rychlosti"), 16, 106);
    // Five boxes to a row: code 7 falls in column 2 of row 1, at x = 288 and y = 126. The index in
    // the array is the speed code, which the loops that set the boxes count on.
    for (int code = 0; code < 9; ++code) {
        const int column = code % 5, row = code / 5;
        CheckBoxRychlost[static_cast<size_t>(code)] =
            MakeCheck(this, QStringLiteral("CheckBoxRychlost%1").arg(code),
                      QStringLiteral("%1 Bd").arg(kSpeedCodeBaud[static_cast<size_t>(code)]),
                      120 + column * 84, 104 + row * 22);
    }
    // The index is the position in kParities, not the driver's parity code; FormShow() translates
    // between the two.
    for (int i = 0; i < 3; ++i)
        CheckBoxParita[static_cast<size_t>(i)] = MakeCheck(
            this, QStringLiteral("CheckBoxParita%1").arg(i),
            QTrF("parita {1}", Tr(kParities[static_cast<size_t>(i)].czech)), 120 + i * 110, 150);
    LabelAdresy = MakeLabel(this, "LabelAdresy", QTr("Adresy od"), 16, 178);
    EditOd = MakeEdit(this, "EditOd", 120, 174, 50);
    LabelAdresyDo = MakeLabel(this, "LabelAdresyDo", QTr("do"), 178, 178);
    EditDo = MakeEdit(this, "EditDo", 200, 174, 50);
    CheckBoxUplna = MakeCheck(this, "CheckBoxUplna",
                              QTr("Při kontrole hledat i nové a přesunuté moduly"), 270, 176);

    ButtonZeSbernice =
        MakeButton(this, "ButtonZeSbernice", QTr("Uložit ze sběrnice"), 16, 206, 120);
    ButtonKontrola = MakeButton(this, "ButtonKontrola", QTr("Zkontrolovat"), 144, 206, 100);
    ButtonNahradit = MakeButton(this, "ButtonNahradit", QTr("Nahradit…"), 252, 206, 90);
    ButtonExport = MakeButton(this, "ButtonExport", QStringLiteral("Export…"), 350, 206, 80);
    ButtonStop = MakeButton(this, "ButtonStop", QStringLiteral("Stop"), 438, 206);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(16, 240, kWidth - 32, 18);
    // A range of 0 to 1 shows an empty bar. With 0 to 0 the progress bar would run as a busy
    // indicator before anything has started.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    LabelPrubeh = MakeLabel(this, "LabelPrubeh", QString(), 16, 262);
    LabelPrubeh->setFixedWidth(kWidth - 32);

    LabelModuly = MakeLabel(this, "LabelModuly", QTr("Moduly"), 16, 286);
    TableModuly = new QTreeWidget(this);
    TableModuly->setObjectName("TableModuly");
    TableModuly->setGeometry(16, 304, kWidth - 32, 160);
    TableModuly->setRootIsDecorated(false);
    TableModuly->setHeaderLabels(
        {QTr("Stav"), QTr("Adresa"), QTr("Rychlost"), QTr("Parita"), QTr("Modul"), QTr("Záznam")});
    TableModuly->setColumnWidth(0, 110);
    TableModuly->setColumnWidth(1, 55);
    TableModuly->setColumnWidth(2, 80);
    TableModuly->setColumnWidth(3, 60);
    TableModuly->setColumnWidth(4, 130);
    LabelRozdily = MakeLabel(this, "LabelRozdily", QTr("Rozdíly zvoleného modulu"), 16, 470);
    ListRozdily = new QListWidget(this);
    ListRozdily->setObjectName("ListRozdily");
    ListRozdily->setGeometry(16, 488, kWidth - 32, 70);
    ButtonZavrit = MakeButton(this, "ButtonZavrit", QTr("Zavřít"), kWidth - 91, 566);
    Panel1 = MakeDialogStatusBar(this, kWidth - 8);

    connect(ButtonOtevrit, &QPushButton::clicked, this, &TFormInstalace::ButtonOtevritClick);
    connect(ButtonUlozit, &QPushButton::clicked, this, &TFormInstalace::ButtonUlozitClick);
    connect(ButtonZeSbernice, &QPushButton::clicked, this, &TFormInstalace::ButtonZeSberniceClick);
    connect(ButtonKontrola, &QPushButton::clicked, this, &TFormInstalace::ButtonKontrolaClick);
    connect(ButtonNahradit, &QPushButton::clicked, this, &TFormInstalace::ButtonNahraditClick);
    connect(ButtonExport, &QPushButton::clicked, this, &TFormInstalace::ButtonExportClick);
    connect(ButtonStop, &QPushButton::clicked, this, &TFormInstalace::ButtonStopClick);
    connect(ButtonZavrit, &QPushButton::clicked, this, &TFormInstalace::ButtonZavritClick);
    // Both the list of differences and the replace button depend on the selected row, so they are
    // refreshed together.
    connect(TableModuly, &QTreeWidget::itemSelectionChanged, this, [this] {
        ShowDifferences();
        UpdateButtons();
    });
    // The list may end with an item for a line not yet recorded. Its index lies past the recorded
    // lines and becomes -1: with two recorded lines, index 2 gives -1. The outcome is dropped
    // because its findings refer to modules of the line chosen before.
    connect(ComboLinka, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (Busy() || index < 0 || index == lineIndex_) return;
        lineIndex_ = index < static_cast<int>(site_.lines.size()) ? index : -1;
        shown_ = SiteOutcome{};
        ShowFindings();
    });

    // Without stored settings only speed code 4 is ticked and addresses 1 to 255 are searched.
    for (size_t code = 0; code < 9; ++code) CheckBoxRychlost[code]->setChecked(code == 4);
    EditOd->setText(QStringLiteral("1"));
    EditDo->setText(QStringLiteral("255"));
    ButtonStop->setEnabled(false);
    EditOd->setToolTip(QTr("Nejnižší adresa, kterou hledání zkouší (0 až 255)"));
    EditDo->setToolTip(QTr("Nejvyšší adresa, kterou hledání zkouší (0 až 255)"));
}

// Spontaneous events come from the window system, for instance when a minimised window is
// restored. Leaving them out keeps FormShow() from resetting the parity boxes and the message
// while the user is working.
void TFormInstalace::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

// Brings the window in line with the current connection each time the program shows it. data_ may
// be null, in which case the parity boxes are hidden and no item for a new line is offered.
void TFormInstalace::FormShow() {
    const bool modbus = data_ && IsModbus(data_->InterfaceType);
    for (size_t i = 0; i < 3; ++i) {
        CheckBoxParita[i]->setVisible(modbus);
        // The parities of the last Modbus RTU run, else the one the link is set to.
        const bool remembered = std::find(rememberedParities_.begin(), rememberedParities_.end(),
                                          kParities[i].driverCode) != rememberedParities_.end();
        // Two kinds of number meet here: the remembered list holds driver codes, while the
        // connection's Parity is compared with the position in kParities.
        CheckBoxParita[i]->setChecked(rememberedParities_.empty()
                                          ? data_ && static_cast<int>(i) == data_->Parity
                                          : remembered);
    }
    ShowLine();
    // Set before the remembered file is opened, so that OpenRecord() can replace it with its own
    // message. The file is opened only while the window holds neither lines nor a path, so showing
    // the window again does not discard a record that has not been saved.
    Panel1->setText(QTr(" Otevřete soubor instalace, nebo uložte moduly ze sběrnice."));
    // The record of the last visit, as it was left.
    if (site_.lines.empty() && path_.isEmpty() && !rememberedFile_.isEmpty())
        OpenRecord(rememberedFile_);
}

// A chooser function, if one is set, answers instead of the file dialog, the one with three
// arguments first. Its answer is returned unchanged; only a name from the save dialog gets an
// extension added. An empty result means the choice was cancelled, and callers stop on it.
QString TFormInstalace::Choose(bool save, const QString& filter, const QString& proposed) {
    if (chooser3_) return chooser3_(save, filter, proposed);
    if (chooser_) return chooser_(save, filter);
    if (!save)
        return QFileDialog::getOpenFileName(this, QTr("Otevřít soubor instalace"), path_, filter);
    QString selected;
    QString path = QFileDialog::getSaveFileName(
        this, QTr("Uložit"), proposed.isEmpty() ? path_ : proposed, filter, &selected);
    // A name without an extension gets the chosen filter's.
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty()) path += FilterExtension(selected);
    return path;
}

// Null while no recorded line is chosen. The pointer leads into site_.lines and is lost when that
// vector changes, so the bus tasks take a copy of the line.
const SiteLine* TFormInstalace::Line() const {
    if (lineIndex_ < 0 || lineIndex_ >= static_cast<int>(site_.lines.size())) return nullptr;
    return &site_.lines[static_cast<size_t>(lineIndex_)];
}

// Rebuilds the list of lines from the record and goes on to the table. Callers set lineIndex_ and
// shown_ first, as both are read here.
void TFormInstalace::ShowLine() {
    // Clearing and filling the list changes its current index. Without the blocker the handler
    // would take that for a choice by the user and throw away lineIndex_ and the outcome.
    const QSignalBlocker block(ComboLinka);
    ComboLinka->clear();
    for (size_t k = 0; k < site_.lines.size(); ++k)
        ComboLinka->addItem(QStringLiteral("%1: ").arg(k + 1) +
                            Q(SiteInterfaceText(site_.lines[k].interface)) +
                            QStringLiteral(" (%1)").arg(site_.lines[k].modules.size()));
    // Always added last, so that its index equals the number of recorded lines, which the handler
    // reads as "no recorded line".
    if (data_ && (site_.lines.empty() || lineIndex_ < 0))
        ComboLinka->addItem(QTrF("nová linka: {1}", Q(SiteInterfaceText(SiteInterfaceOf(*data_)))));
    // With no recorded line chosen the last item is selected. An empty list gives 0 - 1 = -1,
    // which means no selection.
    ComboLinka->setCurrentIndex(lineIndex_ >= 0 ? lineIndex_ : ComboLinka->count() - 1);
    LabelSouborText->setText(path_.isEmpty() ? QTr("(neuložen)") : path_);
    ShowFindings();
}

// After a check, row n of the table is entry n of shown_.findings, and the selection is looked up
// by that number. Sorting the table or leaving a row out would tie the buttons and the differences
// to the wrong module.
void TFormInstalace::ShowFindings() {
    TableModuly->clear();
    ListRozdily->clear();
    if (shown_.findings.empty()) {
        // Not checked yet: the record as it stands.
        if (const SiteLine* line = Line())
            for (const SiteModule& m : line->modules) {
                // Created with the table as its parent, the item is appended and owned by it; the
                // clear() above deletes it.
                auto* item = new QTreeWidgetItem(TableModuly);
                item->setText(0, QTr("zaznamenán"));
                item->setText(1, QString::number(m.address));
                item->setText(2, QStringLiteral("%1 Bd").arg(m.baud));
                item->setText(3, Q(ParityText(m.parityCode)));
                item->setText(4, Q(m.identification + " v." + m.firmware));
            }
    } else {
        for (const SiteFinding& f : shown_.findings) AddRow(f);
    }
    UpdateButtons();
}

void TFormInstalace::AddRow(const SiteFinding& f) {
    auto* item = new QTreeWidgetItem(TableModuly);
    item->setText(0, QString::fromUtf8(SiteStateText(f.state)));
    item->setBackground(0, QBrush(StateColour(f.state)));
    item->setText(1, QString::number(f.address));
    item->setText(2, QStringLiteral("%1 Bd").arg(f.baud));
    item->setText(3, Q(ParityText(f.parityCode)));
    // Without an identification the cell stays blank instead of showing a bare " v.".
    if (!f.identification.empty()) item->setText(4, Q(f.identification + " v." + f.firmware));
    const SiteLine* line = Line();
    // record is the module's index in the chosen line, and a negative one means the finding has no
    // recorded counterpart. The last column then stays empty.
    if (line && f.record >= 0 && f.record < static_cast<int>(line->modules.size())) {
        const SiteModule& m = line->modules[static_cast<size_t>(f.record)];
        item->setText(5, Q(PlaceText(m.address, m.baud, m.parityCode)));
    }
    if (f.state == SiteState::Unclean) item->setToolTip(0, Q(f.error));
}

void TFormInstalace::ShowDifferences() {
    ListRozdily->clear();
    // With no current item the index is -1. Before a check the findings are empty, so rows that
    // only show the record are turned away by the upper bound.
    const int row = TableModuly->indexOfTopLevelItem(TableModuly->currentItem());
    if (row < 0 || row >= static_cast<int>(shown_.findings.size())) return;
    const SiteFinding& f = shown_.findings[static_cast<size_t>(row)];
    for (const std::string& d : FindingDifferenceLines(f)) ListRozdily->addItem(Q(d));
    if (f.state == SiteState::Unclean) ListRozdily->addItem(Q(f.error));
    if (f.state == SiteState::Missing)
        ListRozdily->addItem(
            QTr("Modul neodpovídá na zaznamenaném místě. Vadný modul "
                "lze nahradit novým tlačítkem Nahradit…"));
}

// Derives the buttons from the line, the findings and the selected row, so it has to run after
// each change to any of them. Replacing is offered only for a row whose module is missing.
void TFormInstalace::UpdateButtons() {
    const bool busy = Busy();
    const bool hasLine = Line() != nullptr;
    ButtonKontrola->setEnabled(!busy && hasLine);
    ButtonExport->setEnabled(!busy && !shown_.findings.empty());
    const int row = TableModuly->indexOfTopLevelItem(TableModuly->currentItem());
    ButtonNahradit->setEnabled(
        !busy && hasLine && row >= 0 && row < static_cast<int>(shown_.findings.size()) &&
        shown_.findings[static_cast<size_t>(row)].state == SiteState::Missing);
}

void TFormInstalace::ButtonOtevritClick() {
    if (Busy()) return;
    const QString path = Choose(false, QTr("Soubor instalace (*.json);;Všechny soubory (*)"));
    if (path.isEmpty()) return;
    // Only a file that could be read is remembered, so a failed attempt does not become the record
    // opened at the next visit.
    if (OpenRecord(path)) Remember();
}

// Loads into a local record first. If that fails, the record on view, its path and its findings
// stay as they were and only the message changes.
bool TFormInstalace::OpenRecord(const QString& path) {
    Site loaded;
    std::string error;
    if (LoadSite(S(path), loaded, error) != 0) {
        Panel1->setText(QStringLiteral(" ") + Q(error));
        return false;
    }
    site_ = std::move(loaded);
    path_ = path;
    EditNazev->setText(Q(site_.name));
    EditPoznamka->setText(Q(site_.note));
    // Begins with the first line, then prefers one whose interface is that of the current
    // connection. The loop does not stop at a match, so the last of several wins.
    lineIndex_ = site_.lines.empty() ? -1 : 0;
    if (data_)
        for (size_t k = 0; k < site_.lines.size(); ++k)
            if (SameInterface(site_.lines[k].interface, SiteInterfaceOf(*data_)))
                lineIndex_ = static_cast<int>(k);
    // The old findings index modules of the previous record and must not be matched with the new
    // one.
    shown_ = SiteOutcome{};
    ShowLine();
    Panel1->setText(
        QTrF(" Otevřen záznam ze dne {1}; stiskněte Zkontrolovat.", Q(ReadableTime(site_.taken))));
    return true;
}

void TFormInstalace::ButtonUlozitClick() {
    if (Busy()) return;
    if (site_.lines.empty()) {
        Panel1->setText(QTr(" Záznam je prázdný: nejdřív uložte moduly ze sběrnice."));
        return;
    }
    const QString path = Choose(true, QTr("Soubor instalace (*.json)"),
                                path_.isEmpty() ? QStringLiteral("instalace.json") : path_);
    if (path.isEmpty()) return;
    // The name and the note reach the record only here; until then they live in the edit fields.
    // path_ changes only once the file is written, so a failed save keeps the former path.
    site_.name = S(EditNazev->text());
    site_.note = S(EditPoznamka->text());
    std::string error;
    if (SaveSite(site_, S(path), error) != 0) {
        Panel1->setText(QStringLiteral(" ") + Q(error));
        return;
    }
    path_ = path;
    LabelSouborText->setText(path_);
    Panel1->setText(QTr(" Soubor instalace uložen."));
    Remember();
}

// Turns the search fields into scan settings. On a refusal the reason goes to the status bar and
// the caller just returns.
bool TFormInstalace::ReadScan(ScanOptions& scan) {
    const std::string refusal =
        TakeScanEntries(ScanEntriesOf(EditOd, EditDo, CheckBoxRychlost, CheckBoxParita,
                                      data_ && IsModbus(data_->InterfaceType)),
                        scan);
    if (!refusal.empty()) Panel1->setText(Q(refusal));
    return refusal.empty();
}

// Collects the connection's present settings in restore and the target for the work in open. The
// target is the chosen recorded line, or the current connection if newLine is set or no line is
// chosen.
bool TFormInstalace::LinkOptions(SiteLinkOptions& link, bool newLine) {
    if (!data_) return false;
    link.restore = LinkSettingsOf(*data_);
    std::string error;
    const SiteInterface chosen = Line() && !newLine ? Line()->interface : SiteInterfaceOf(*data_);
    if (SiteLinkTarget(*data_, chosen, link.open, error) != 0) {
        Panel1->setText(QStringLiteral(" ") + Q(error));
        return false;
    }
    return true;
}

SiteCallbacks TFormInstalace::Callbacks() {
    SiteCallbacks callbacks;
    // The progress value arrives as a reference, so it is copied into the posted function, which
    // may run after the original is gone. The widgets are touched only in that posted function.
    callbacks.progress = [this, relay = Relay()](const SiteProgress& p) {
        relay->Post([this, p] { ShowProgress(p); });
    };
    return callbacks;
}

void TFormInstalace::ShowProgress(const SiteProgress& p) {
    // A total of 0 would give the range 0 to 0 and turn the bar into a busy indicator, so at least
    // 1 is used.
    ProgressBar1->setRange(0, std::max(1, p.total));
    ProgressBar1->setValue(p.done);
    QString text = Q(p.step);
    // The remaining time is shown only between the first step and the last.
    if (p.done > 0 && p.done < p.total) text += QTrF(", zbývá asi {1}", Q(DurationText(p.left)));
    LabelPrubeh->setText(text);
}

void TFormInstalace::ButtonZeSberniceClick() {
    if (Busy() || !data_) return;
    ScanOptions scan;
    SiteLinkOptions link;
    // Whatever can refuse comes before Remember() and the start of the run, so a refusal leaves no
    // trace but its message.
    if (!ReadScan(scan)) return;
    // What is saved is the line of this connection; a recorded line with its interface is
    // replaced, any other kept.
    if (!LinkOptions(link, true)) return;
    link.allowanceMs = scan.allowanceMs;
    Remember();
    // A new flag for every run: a stop asked of an earlier run cannot end this one. It is shared,
    // so the work keeps it alive by itself.
    stop_ = std::make_shared<std::atomic<bool>>(false);
    auto outcome = std::make_shared<SiteOutcome>();
    auto line = std::make_shared<SiteLine>();
    line->interface = SiteInterfaceOf(*data_);
    // The work function reads no field of the window. It gets its settings by value and hands its
    // result over through line and outcome, which the closing function then takes into the record.
    RunSequence(
        Panel1,
        [&session = Session(), link, scan, line, outcome, callbacks = Callbacks(),
         stop = stop_](StatusSink& sink) {
            sink.Status(Tr(" Probíhá hledání a čtení modulů…"));
            *outcome = SaveSiteLine(session, link, scan, *line, callbacks, *stop);
        },
        [this, line, outcome] {
            ProgressBar1->setValue(ProgressBar1->maximum());
            LabelPrubeh->clear();
            // A failed or stopped run returns before the record is touched, so modules read only
            // in part never replace a complete line.
            if (!outcome->result.Ok()) {
                Panel1->setText(QStringLiteral(" ") + Q(outcome->result.text));
                return;
            }
            if (outcome->stopped) {
                Panel1->setText(QTr(" Zastaveno; záznam se nezměnil."));
                return;
            }
            // Looks for a recorded line with the same interface. If there is none, at ends as the
            // old number of lines, which is also the index of the line appended below: with two
            // lines, 2.
            size_t at = 0;
            while (at < site_.lines.size() &&
                   !SameInterface(site_.lines[at].interface, line->interface))
                ++at;
            if (at < site_.lines.size()) {
                // The new line takes over source from the one it replaces; everything else comes
                // from the bus.
                line->source = site_.lines[at].source;
                site_.lines[at] = *line;
            } else {
                site_.lines.push_back(*line);
            }
            site_.taken = Now();
            lineIndex_ = static_cast<int>(at);
            shown_ = *outcome;
            ShowLine();
            Panel1->setText(QTrF(
                "{1}{2}. Záznam zapište tlačítkem Uložit…",
                QTr(" Uloženo modulů: %1").arg(line->modules.size()),
                (line->unclean.empty()
                     ? QString()
                     : QTr(", nečistých odpovědí: %1 (neuloženy)").arg(line->unclean.size()))));
        });
}

void TFormInstalace::ButtonKontrolaClick() {
    if (Busy() || !Line()) return;
    ScanOptions scan;
    SiteLinkOptions link;
    // The second call runs only if the first succeeds, so the message of a refused scan entry is
    // not overwritten.
    if (!ReadScan(scan) || !LinkOptions(link)) return;
    link.allowanceMs = scan.allowanceMs;
    Remember();
    stop_ = std::make_shared<std::atomic<bool>>(false);
    auto outcome = std::make_shared<SiteOutcome>();
    RunSequence(
        Panel1,
        [&session = Session(), link, scan, line = *Line(), full = CheckBoxUplna->isChecked(),
         outcome, callbacks = Callbacks(), stop = stop_](StatusSink& sink) {
            sink.Status(Tr(" Probíhá kontrola modulů…"));
            *outcome = CheckSiteLine(session, link, line, full, scan, callbacks, *stop);
        },
        [this, outcome] {
            ProgressBar1->setValue(ProgressBar1->maximum());
            LabelPrubeh->clear();
            // Taken over even from a check that was stopped or broke off, so the modules checked
            // until then can still be seen.
            shown_ = *outcome;
            ShowFindings();
            // The text is chosen in steps: the summary, then the same marked as stopped, then the
            // error, which wins if both apply. mid(1) drops the leading blank, as the new text
            // brings its own.
            QString text = QStringLiteral(" ") + Q(SiteSummaryText(*outcome)) + QStringLiteral(".");
            if (outcome->stopped) text = QTrF(" Kontrola zastavena: {1}", text.mid(1));
            if (!outcome->result.Ok())
                text = QTrF(" Kontrola přerušena: {1}", Q(outcome->result.text));
            Panel1->setText(text);
        });
}

void TFormInstalace::ButtonNahraditClick() {
    if (Busy() || !Line()) return;
    const int row = TableModuly->indexOfTopLevelItem(TableModuly->currentItem());
    if (row < 0 || row >= static_cast<int>(shown_.findings.size())) return;
    // A copy, since the closing function needs it after the run, when the findings may have
    // changed.
    const SiteFinding missing = shown_.findings[static_cast<size_t>(row)];
    if (missing.state != SiteState::Missing || missing.record < 0 ||
        missing.record >= static_cast<int>(Line()->modules.size()))
        return;
    // Refers into the record itself, and index checks above have made sure it exists. Whether
    // parity is offered follows the recorded line, not the current connection.
    const SiteModule& record = Line()->modules[static_cast<size_t>(missing.record)];
    TFormNahradit dialog(this, record, IsModbusLine(*Line()));
    dialog.setWindowModality(Qt::WindowModal);
    const bool agreed = answer_ ? answer_(dialog) : dialog.exec() == QDialog::Accepted;
    if (!agreed) return;
    ScanOptions scan;
    const ReplaceEntries entries = dialog.Entries();
    // The scan that finds the new module takes the window's speeds, parities and addresses.
    if (entries.find && !ReadScan(scan)) return;
    ReplaceSource source;
    if (const std::string refusal = TakeReplaceSource(entries, scan, source); !refusal.empty()) {
        Panel1->setText(Q(refusal));
        return;
    }
    Remember();
    SiteLinkOptions link;
    if (!LinkOptions(link)) return;
    // The allowance from the scan settings applies only when the module is searched for. With a
    // typed place the scan fields were never read.
    if (source.scan) link.allowanceMs = scan.allowanceMs;
    stop_ = std::make_shared<std::atomic<bool>>(false);
    auto outcome = std::make_shared<ReplaceOutcome>();
    RunSequence(
        Panel1,
        [&session = Session(), link, line = *Line(), address = missing.address, source, outcome,
         callbacks = Callbacks(), stop = stop_](StatusSink& sink) {
            sink.Status(source.scan ? Tr(" Probíhá hledání a zápis náhradního modulu…")
                                    : Tr(" Probíhá zápis náhradního modulu…"));
            *outcome = ReplaceSiteModule(session, link, line, address, source, callbacks, *stop);
        },
        [this, outcome, row, missing] {
            ProgressBar1->setValue(ProgressBar1->maximum());
            LabelPrubeh->clear();
            // Tested before the result, because a stop can come when part of the memory is already
            // written; the message says how much.
            if (outcome->stopped) {
                Panel1->setText(
                    QTrF(" Zastaveno; zapsáno {1}.", Q(BytesText(outcome->written.written))));
                return;
            }
            if (!outcome->result.Ok()) {
                // The engine's own words: which module it refused and why.
                Panel1->setText(QStringLiteral(" ") + Q(outcome->result.text));
                return;
            }
            // Only this row changes: the finding made after the write takes the place of the
            // missing one, and the others keep the state of the last check.
            if (row < static_cast<int>(shown_.findings.size()))
                shown_.findings[static_cast<size_t>(row)] = outcome->check;
            ShowFindings();
            // The first arg() fills %1 and %2 in one pass, and the next two calls take the lowest
            // marker left, so address and speed have to follow in this order.
            Panel1->setText(QTr(" Náhrada zapsána (%1), kontrola: %2. Modul odpovídá na "
                                "adrese %3 a rychlosti %4 Bd až po vypnutí a zapnutí "
                                "napájení.")
                                .arg(Q(BytesText(outcome->written.written)),
                                     QString::fromUtf8(SiteStateText(outcome->check.state)))
                                .arg(missing.address)
                                .arg(missing.baud));
        });
}

void TFormInstalace::ButtonExportClick() {
    if (Busy() || shown_.findings.empty() || !Line()) return;
    // A name of its own beside the record: never the record's, whatever the filter.
    const QString path = Choose(true, QTr("Tabulka CSV (*.csv);;Stránka HTML k tisku (*.html)"),
                                Q(SiteExportName(S(path_), ".csv")));
    if (path.isEmpty()) return;
    if (const std::string refusal = ExportRefusalText(S(path)); !refusal.empty()) {
        Panel1->setText(QStringLiteral(" ") + Q(refusal));
        return;
    }
    // The ending of the name decides the form, not the filter picked in the dialog: .html or .htm
    // gives the page, anything else the CSV table.
    const bool html = path.endsWith(QStringLiteral(".html"), Qt::CaseInsensitive) ||
                      path.endsWith(QStringLiteral(".htm"), Qt::CaseInsensitive);
    // The page gets the name and note as they stand in the fields now, through a copy, so
    // exporting does not alter the record.
    Site named = site_;
    named.name = S(EditNazev->text());
    named.note = S(EditPoznamka->text());
    const std::string text =
        html ? SiteCheckHtml(named, *Line(), shown_, Now()) : SiteCheckCsv(*Line(), shown_);
    if (const int err = WriteWholeFile(S(path), text); err != 0) {
        Panel1->setText(
            QTrF(" Nelze zapsat soubor {1}: {2}", path, Q(PathReasonText(S(path), err))));
        return;
    }
    Panel1->setText(QTrF(" Výsledek uložen do {1}.", path));
}

// Only raises the flag; the run ends when its work notices it, and the closing function then
// reports the stop. Before the first run there is no flag to raise.
void TFormInstalace::ButtonStopClick() {
    if (stop_) *stop_ = true;
}

void TFormInstalace::ButtonZavritClick() { reject(); }

// The close button and the Escape key both end up here. While a run is going the settings are not
// stored again, as the run stored them when it started, and the flag is raised before the base
// class takes over.
void TFormInstalace::reject() {
    if (!Busy()) Remember();
    if (stop_) *stop_ = true;
    SessionDialog::reject();
}

// Has to be called before the window is shown, because FormShow() uses the remembered parities and
// file. With an empty path or unreadable settings the starting values from the constructor stay.
void TFormInstalace::SetSettingsPath(const std::string& path) {
    settingsPath_ = path;
    SiteWindowSettings settings;
    if (path.empty() || !LoadSiteWindowSettings(settings, path)) return;
    // An empty list of speeds leaves the boxes alone; otherwise all nine would be cleared.
    if (!settings.scan.bauds.empty())
        for (size_t code = 0; code < 9; ++code)
            CheckBoxRychlost[code]->setChecked(
                std::find(settings.scan.bauds.begin(), settings.scan.bauds.end(),
                          kSpeedCodeBaud[code]) != settings.scan.bauds.end());
    EditOd->setText(QString::number(settings.scan.firstAddress));
    EditDo->setText(QString::number(settings.scan.lastAddress));
    CheckBoxUplna->setChecked(settings.full);
    rememberedParities_ = settings.scan.parityCodes;
    rememberedFile_ = Q(settings.file);
}

void TFormInstalace::Remember() {
    if (settingsPath_.empty()) return;
    SiteWindowSettings settings;
    LoadSiteWindowSettings(settings, settingsPath_);  // entries that make no scan keep these
    // A record that was never saved has no path, so the file remembered before is kept.
    settings.file = S(path_.isEmpty() ? rememberedFile_ : path_);
    settings.full = CheckBoxUplna->isChecked();
    ScanOptions scan;
    const bool modbus = data_ && IsModbus(data_->InterfaceType);
    // The fields are stored only if they make a valid scan. A refusal is not shown here, as this
    // also runs while the window closes.
    if (TakeScanEntries(ScanEntriesOf(EditOd, EditDo, CheckBoxRychlost, CheckBoxParita, modbus),
                        scan)
            .empty()) {
        settings.scan.bauds.clear();
        // Speeds are stored in Bd and not as codes, so code 4 is written as 9600;
        // SetSettingsPath() compares the same way.
        for (uint8_t code : scan.speedCodes) settings.scan.bauds.push_back(kSpeedCodeBaud[code]);
        // On a line that is not Modbus the parity boxes are hidden, so the parities stored by the
        // last Modbus visit are left in place.
        if (modbus) settings.scan.parityCodes = scan.parityCodes;
        settings.scan.firstAddress = scan.firstAddress;
        settings.scan.lastAddress = scan.lastAddress;
    }
    // A file that cannot be written keeps the choices for this window only.
    std::string error;
    SaveSiteWindowSettings(settings, settingsPath_, error);
}

void TFormInstalace::SetBusy(bool busy) {
    // The base class goes first, so that the lines below have the last word: stop is available
    // only during a run, closing at any time, and the rest follows from UpdateButtons().
    SessionDialog::SetBusy(busy);
    ButtonStop->setEnabled(busy);
    ButtonZavrit->setEnabled(true);
    UpdateButtons();
}
