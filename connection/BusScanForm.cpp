/*
 * Lets the user pick speeds, parities and an address range, runs the bus scan as a job off the
 * window's thread and lists what answered. ReadOptions turns the entries into ScanOptions,
 * StartScan hands them to ScanBus, and found modules and progress come back through relay posts to
 * AddFound and ShowProgress. The table rows and found_ run in parallel, so a row's index is also
 * its index in found_. An unfinished scan leaves its options and next point in resume_, from which
 * it can be continued. The last valid entries live in a process-wide memory and, when a path is
 * set, in a settings file.
 */
#include "connection/BusScanForm.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QShowEvent>
#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/Files.h"
#include "base/Settings.h"
#include "base/TimeText.h"
#include "connection/Pripojeni.h"
#include "connection/ScanExport.h"
#include "link/RBxxx.h"
#include "ui/Text.h"

namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 500;

// What the last scan of this run was asked for, and the file that keeps it between runs: a
// window opened again starts from it.
struct Remembered {
    // Empty means that nothing is loaded from or saved to a file; the choice then lasts as long as
    // the process.
    std::string settingsPath;
    // Filled by Remember; when it is set, Restore uses it and leaves the file unread.
    std::optional<ScanSettings> last;
};
Remembered& Memory() {
    static Remembered memory;
    return memory;
}

// The device a serial link opens: the variable's, else the one chosen; empty for the rule.
std::string DeviceOf(const TData* data, const LinkTarget& target) {
    // Without the shared data neither the variable nor a remembered device can be looked up, so
    // the target's own device is all there is.
    if (!data) return target.device;
    // Works on a copy, so that asking about another interface does not change the shared data.
    TData shown = *data;
    shown.InterfaceType = target.kind;
    // The first parameter word is a port number only for kinds with a COM port; DescribeInterface
    // also reads it as a base address, so it must not go into ComPort for the others.
    if (KindInfo(target.kind) && KindInfo(target.kind)->parameter == KindParameter::ComPort)
        shown.ComPort = static_cast<uint8_t>(target.params[0]);
    if (const std::string variable = DeviceVariable(shown); !variable.empty())
        if (const char* value = std::getenv(variable.c_str()); value && *value) return value;
    // A device already named in the target comes before the one remembered for the port.
    return target.device.empty() ? ChosenDevice(shown) : target.device;
}

}  // namespace

TFormHledani::TFormHledani(QWidget* owner) : SessionDialog(owner) {
    setObjectName("FormHledani");
    setWindowTitle(QTr("Hledání modulů"));
    FixDialogSize(this, kWidth, kHeight);

    LabelRozhrani = MakeLabel(this, "LabelRozhrani", QTr("Rozhraní"), 16, 16);
    // The interface and the device it opens, whole: a long device path wraps onto a second
    // line, which moves what stands below.
    auto* interfaceText = new StatusPanel(this);
    LabelRozhraniText = interfaceText;
    LabelRozhraniText->setObjectName("LabelRozhraniText");
    LabelRozhraniText->setGeometry(90, 16, kWidth - 106, QFontMetrics(font()).lineSpacing() + 2);
    interfaceText->SetRoomBelow(38);

    LabelRychlosti = MakeLabel(this, "LabelRychlosti", QTr("Rychlosti"), 16, 44);
    // The array index is the speed code, which ScanEntriesOf and Restore rely on. Five boxes fit
    // in a row: code 7 gets column 2, row 1, so x = 160 + 2 * 78 = 316 and y = 42 + 22 = 64.
    for (int code = 0; code < 9; ++code) {
        const int column = code % 5, row = code / 5;
        CheckBoxRychlost[static_cast<size_t>(code)] =
            MakeCheck(this, QStringLiteral("CheckBoxRychlost%1").arg(code),
                      QStringLiteral("%1 Bd").arg(kSpeedCodeBaud[static_cast<size_t>(code)]),
                      160 + column * 78, 42 + row * 22);
    }
    LabelParita = MakeLabel(this, "LabelParita", QTr("Parita"), 16, 94);
    // The index here is the position in kParities, not the driver code; TakeScanEntries translates
    // it through the same table.
    for (int i = 0; i < 3; ++i)
        CheckBoxParita[static_cast<size_t>(i)] =
            MakeCheck(this, QStringLiteral("CheckBoxParita%1").arg(i),
                      QTr(kParities[static_cast<size_t>(i)].czech), 160 + i * 78, 92);

    LabelAdresy = MakeLabel(this, "LabelAdresy", QTr("Adresy od"), 16, 124);
    EditOd = MakeEdit(this, "EditOd", 160, 120, 60);
    LabelAdresyDo = MakeLabel(this, "LabelAdresyDo", QTr("do"), 230, 124);
    EditDo = MakeEdit(this, "EditDo", 256, 120, 60);
    LabelRezerva = MakeLabel(this, "LabelRezerva", QTr("Rezerva na odpověď (ms)"), 16, 152);
    EditRezerva = MakeEdit(this, "EditRezerva", 160, 148, 60);
    CheckBoxPrvni =
        MakeCheck(this, "CheckBoxPrvni", QTr("Skončit u prvního nalezeného modulu"), 160, 176);

    ButtonHledat = MakeButton(this, "ButtonHledat", QTr("Hledat"), 16, 206);
    ButtonStop = MakeButton(this, "ButtonStop", QStringLiteral("Stop"), 100, 206);
    ButtonPokracovat = MakeButton(this, "ButtonPokracovat", QTr("Pokračovat"), 184, 206, 85, 25);
    ButtonPokracovat->setToolTip(
        QTr("Pokračuje v zastaveném hledání od další adresy se stejnými rychlostmi "
            "a paritami; nalezené moduly zůstanou v seznamu."));

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(16, 242, kWidth - 32, 18);
    // A range of 0 to 0 would make Qt show a moving busy bar, so an idle bar gets 0 to 1 and
    // stands empty at 0.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    LabelPrubeh = MakeLabel(this, "LabelPrubeh", QString(), 16, 264);
    LabelPrubeh->setFixedWidth(kWidth - 32);

    LabelNalezene = MakeLabel(this, "LabelNalezene", QTr("Nalezené moduly"), 16, 290);
    ListNalezene = new QTreeWidget(this);
    ListNalezene->setObjectName("ListNalezene");
    ListNalezene->setGeometry(16, 308, kWidth - 32, 120);
    ListNalezene->setRootIsDecorated(false);
    ListNalezene->setHeaderLabels(
        {QTr("Adresa"), QTr("Rychlost"), QTr("Parita"), QTr("Modul"), QTr("Poznámka")});
    ListNalezene->setColumnWidth(0, 60);
    ListNalezene->setColumnWidth(1, 80);
    ListNalezene->setColumnWidth(2, 60);
    ListNalezene->setColumnWidth(3, 130);

    ButtonPrevzit = MakeButton(this, "ButtonPrevzit", QTr("Převzít a připojit"), 16, 438, 129, 25);
    ButtonExport = MakeButton(this, "ButtonExport", QStringLiteral("Export…"), 155, 438);
    ButtonExport->setToolTip(
        QTr("Uloží nalezené moduly jako tabulku CSV nebo stránku HTML k tisku."));
    ButtonZavrit = MakeButton(this, "ButtonZavrit", QTr("Zavřít"), kWidth - 91, 438);
    Panel1 = MakeDialogStatusBar(this, kWidth - 8);

    connect(ButtonHledat, &QPushButton::clicked, this, &TFormHledani::ButtonHledatClick);
    connect(ButtonStop, &QPushButton::clicked, this, &TFormHledani::ButtonStopClick);
    connect(ButtonPokracovat, &QPushButton::clicked, this, &TFormHledani::ButtonPokracovatClick);
    connect(ButtonPrevzit, &QPushButton::clicked, this, &TFormHledani::ButtonPrevzitClick);
    connect(ButtonExport, &QPushButton::clicked, this, &TFormHledani::ButtonExportClick);
    connect(ButtonZavrit, &QPushButton::clicked, this, &TFormHledani::ButtonZavritClick);
    connect(ListNalezene, &QTreeWidget::itemSelectionChanged, this,
            &TFormHledani::UpdateTakeButton);
    // A double click bypasses the button's enabled state, which is why ButtonPrevzitClick checks
    // the row again itself.
    connect(ListNalezene, &QTreeWidget::itemDoubleClicked, this, &TFormHledani::ButtonPrevzitClick);

    // These defaults have to be set before Restore, which overwrites them when it finds remembered
    // settings and otherwise leaves them standing.
    for (QCheckBox* box : CheckBoxRychlost) box->setChecked(true);
    EditOd->setText(QStringLiteral("1"));
    EditDo->setText(QStringLiteral("255"));
    EditRezerva->setText(QString::number(kDefaultAllowanceMs));
    ButtonStop->setEnabled(false);
    ButtonPokracovat->setEnabled(false);
    ButtonPrevzit->setEnabled(false);
    ButtonExport->setEnabled(false);
    // The entries are filled here, once per window: a settings path set later does not reload
    // them.
    Restore();
    // Only what the user changes (not what the window sets) ends what "Pokračovat" continues.
    for (QCheckBox* box : CheckBoxRychlost)
        connect(box, &QCheckBox::clicked, this, &TFormHledani::ForgetResume);
    for (QCheckBox* box : CheckBoxParita)
        connect(box, &QCheckBox::clicked, this, &TFormHledani::ForgetResume);
    connect(CheckBoxPrvni, &QCheckBox::clicked, this, &TFormHledani::ForgetResume);
    for (QLineEdit* edit : {EditOd, EditDo, EditRezerva})
        connect(edit, &QLineEdit::textEdited, this, &TFormHledani::ForgetResume);
    EditRezerva->setToolTip(
        QTr("Čas v milisekundách, o který se čeká na odpověď "
            "navíc k době přenosu (0 až 1000 ms)"));
}

void TFormHledani::SetSettingsPath(const std::string& path) {
    // Another file: what it holds wins over what this run kept of the one before.
    if (path != Memory().settingsPath) Memory().last.reset();
    Memory().settingsPath = path;
}

// Takes the entries of this run first and the file second; if neither gives any, the constructor's
// defaults stay.
void TFormHledani::Restore() {
    std::optional<ScanSettings> settings = Memory().last;
    if (!settings && !Memory().settingsPath.empty()) {
        ScanSettings loaded;
        if (LoadScanSettings(loaded, Memory().settingsPath)) settings = loaded;
    }
    if (!settings) return;
    // Speeds are remembered in Bd and not as codes, so each box looks for its own rate in the
    // list. An empty list leaves all nine boxes ticked.
    if (!settings->bauds.empty())
        for (size_t code = 0; code < 9; ++code)
            CheckBoxRychlost[code]->setChecked(
                std::find(settings->bauds.begin(), settings->bauds.end(), kSpeedCodeBaud[code]) !=
                settings->bauds.end());
    EditOd->setText(QString::number(settings->firstAddress));
    EditDo->setText(QString::number(settings->lastAddress));
    EditRezerva->setText(QString::number(settings->allowanceMs));
    CheckBoxPrvni->setChecked(settings->stopAtFirst);
    // Only kept for now: the interface kind is not known in the constructor, so FormShow ticks the
    // parity boxes.
    rememberedParities_ = settings->parityCodes;
}

// Called by ReadOptions once all entries have passed their checks, so what is stored would make a
// scan. The interface is not part of it.
void TFormHledani::Remember(const ScanOptions& options) {
    ScanSettings settings;
    for (uint8_t code : options.speedCodes) settings.bauds.push_back(kSpeedCodeBaud[code]);
    // An ORBIS-2 scan chooses no parity: the Modbus RTU choice stays as it was.
    settings.parityCodes = options.parityCodes.empty() ? rememberedParities_ : options.parityCodes;
    // Written back so that a later scan in this window without parities still saves the latest
    // Modbus RTU choice.
    rememberedParities_ = settings.parityCodes;
    settings.firstAddress = options.firstAddress;
    settings.lastAddress = options.lastAddress;
    settings.allowanceMs = static_cast<int>(options.allowanceMs);
    settings.stopAtFirst = options.stopAtFirst;
    Memory().last = settings;
    // A file that cannot be written keeps the choice for this run; the scan goes on.
    std::string error;
    if (!Memory().settingsPath.empty()) SaveScanSettings(settings, Memory().settingsPath, error);
}

// Must come before the window is shown, since FormShow reads both values. They count when no link
// is open; an open Modbus RTU link replaces the parity position with its own.
void TFormHledani::SetInterface(const LinkTarget& chosen, int parityPosition) {
    chosen_ = chosen;
    parityPosition_ = parityPosition;
}

void TFormHledani::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored; running FormShow then would reset the parity boxes the user has ticked.
    if (!event->spontaneous()) FormShow();
}

void TFormHledani::FormShow() {
    // An open link is what the scan runs over; otherwise it opens the chosen interface.
    std::string text;
    if (data_ && HasLink(*data_)) {
        const KindTexts t = TextsForKind(*data_, data_->InterfaceType);
        LinkTarget open;
        std::string error;
        // Turns the open link's data into entry texts and back into a target, used here just for
        // the description and the device; the scan itself runs over the session's link.
        ScanInterfaceFromEntries(*data_, data_->InterfaceType, t.portOrAddress, t.udpPort,
                                 data_->EuartIndex, &open, &error);
        kind_ = data_->InterfaceType;
        text = DescribeInterface(open);
        if (!IsUdp(kind_))
            if (const std::string device = DeviceOf(data_, open); !device.empty())
                text += " → " + device;
        text += Tr(" – otevřené připojení");
        if (IsModbus(kind_)) parityPosition_ = data_->Parity;
    } else {
        kind_ = chosen_.kind;
        text = DescribeInterface(chosen_);
        if (!IsUdp(kind_))
            if (const std::string device = DeviceOf(data_, chosen_); !device.empty())
                text += " → " + device;
    }
    LabelRozhraniText->setText(Q(text));
    LabelRozhraniText->setToolTip(Q(text));
    const bool modbus = IsModbus(kind_);
    LabelParita->setVisible(modbus);
    for (size_t i = 0; i < 3; ++i) {
        CheckBoxParita[i]->setVisible(modbus);
        // The parities of the last Modbus RTU scan, else the one the link is set to.
        const bool remembered = std::find(rememberedParities_.begin(), rememberedParities_.end(),
                                          kParities[i].driverCode) != rememberedParities_.end();
        // With nothing remembered exactly one box is ticked, and a negative position counts as the
        // first: -1 ticks box 0. Boxes are set for hidden parities too, which does no harm because
        // TakeScanEntries reads them only for Modbus RTU.
        CheckBoxParita[i]->setChecked(rememberedParities_.empty()
                                          ? static_cast<int>(i) ==
                                                (parityPosition_ < 0 ? 0 : parityPosition_)
                                          : remembered);
    }
    if (IsUdp(kind_)) {
        // Behind the converter only the addresses are scanned, timed at one line speed.
        LabelRychlosti->setText(QTr("Rychlost linky"));
    }
    Panel1->setText(QTr(" Zvolte rychlosti a adresy a stiskněte Hledat."));
}

// Copies the widgets' state without judging it; the checks are in TakeScanEntries. The order of
// both arrays must stay by speed code and by parity position, as the boxes were created.
ScanEntries ScanEntriesOf(const QLineEdit* first, const QLineEdit* last,
                          const std::array<QCheckBox*, 9>& speeds,
                          const std::array<QCheckBox*, 3>& parities, bool modbus) {
    ScanEntries e;
    e.first = S(first->text());
    e.last = S(last->text());
    for (size_t k = 0; k < speeds.size(); ++k) e.speeds[k] = speeds[k]->isChecked();
    for (size_t k = 0; k < parities.size(); ++k) e.parities[k] = parities[k]->isChecked();
    e.modbus = modbus;
    return e;
}

// Gives false with the reason in the status bar when an entry is refused. The options may be
// partly filled by then, so a caller must not scan with them.
bool TFormHledani::ReadOptions(ScanOptions* options) {
    const auto allowance = ParseInteger(S(EditRezerva->text()));
    const std::string refusal = TakeScanEntries(
        ScanEntriesOf(EditOd, EditDo, CheckBoxRychlost, CheckBoxParita, IsModbus(kind_)), *options);
    if (!refusal.empty()) {
        Panel1->setText(Q(refusal));
        return false;
    }
    // The allowance is checked after the range, speeds and parities, so when several entries are
    // wrong the user sees their refusal first.
    if (!allowance || *allowance < 0 || *allowance > 1000) {
        Panel1->setText(QTr(" Rezerva na odpověď musí být v rozsahu 0-1000 ms."));
        return false;
    }
    options->allowanceMs = static_cast<uint32_t>(*allowance);
    options->stopAtFirst = CheckBoxPrvni->isChecked();
    Remember(*options);
    // Used when the session has no link; with one, ScanBus runs over that and ignores this target.
    options->open = chosen_;
    // ScanBus changes speed, wait time and parity of an open link for each pass and sets it back
    // to these values at the end.
    if (data_) options->restore = LinkSettingsOf(*data_);
    return true;
}

void TFormHledani::ButtonHledatClick() {
    if (Busy()) return;
    ScanOptions options;
    // Read before anything is cleared, so a refused entry leaves the earlier results and a scan
    // that can be continued as they were.
    if (!ReadOptions(&options)) return;
    found_.clear();
    ListNalezene->clear();
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    LabelPrubeh->clear();
    // Sums the time over a scan and its continuations, so only a new search starts it from zero.
    elapsed_ = {};
    resume_.reset();
    StartScan(options);
}

void TFormHledani::ButtonPokracovatClick() {
    if (Busy() || !resume_) return;
    // Copied before the reset, which destroys the stored options. The widgets are not read again:
    // the point to continue from is a pass number, which has a meaning only with the same speeds
    // and parities.
    const ScanOptions options = *resume_;
    resume_.reset();
    StartScan(options);
}

// A changed entry would no longer fit the stored plan. The button is switched off here as well,
// because SetBusy, which normally sets it, does not run on an edit.
void TFormHledani::ForgetResume() {
    resume_.reset();
    ButtonPokracovat->setEnabled(false);
}

void TFormHledani::StartScan(const ScanOptions& options) {
    // Each scan gets its own flag and outcome. The job holds shared pointers to them, so they
    // outlive a replacement of the members, and an earlier stop cannot end the new scan.
    stop_ = std::make_shared<std::atomic<bool>>(false);
    outcome_ = std::make_shared<ScanOutcome>();
    // The callbacks run on the scan's thread, where widgets must not be touched, so each posts its
    // work through the relay. The module and the progress are captured by copy, since the
    // references last only for the call.
    ScanCallbacks callbacks{
        [this, relay = Relay()](const FoundModule& m) { relay->Post([this, m] { AddFound(m); }); },
        [this, relay = Relay()](const ScanProgress& p) {
            relay->Post([this, p] { ShowProgress(p); });
        }};
    // The first function is the job and works on its captures without touching the form; the
    // second takes over the outcome and may use the form's members.
    RunSequence(
        Panel1,
        [&session = Session(), options, callbacks, stop = stop_,
         outcome = outcome_](StatusSink& sink) {
            sink.Status(Tr(" Probíhá hledání modulů…"));
            *outcome = ScanBus(session, options, callbacks, *stop);
        },
        [this, outcome = outcome_, options] {
            elapsed_ += outcome->elapsed;
            // Stopped, or ended at the first module: the rest can still be scanned.
            if (outcome->next && outcome->result == 0) {
                // Same options with a new start: a scan stopped before address 40 of pass 1 goes
                // on with {1, 40}, and ScanBus counts the earlier probes as done. After a failure,
                // or when the plan was finished, resume_ stays empty.
                resume_ = options;
                resume_->start = outcome->next;
            }
            ShowOutcome(*outcome);
        });
}

void TFormHledani::ButtonStopClick() {
    // Just raises the flag, which the scan looks at between probes; a probe under way is finished
    // first. Before the first scan there is no flag.
    if (stop_) *stop_ = true;
}

void TFormHledani::ButtonPrevzitClick() {
    if (Busy()) return;
    QTreeWidgetItem* item = ListNalezene->currentItem();
    if (!item) return;
    const auto index = static_cast<size_t>(ListNalezene->indexOfTopLevelItem(item));
    // A row without a clean answer has no confirmed speed or name to connect with, so it cannot be
    // taken over.
    if (index >= found_.size() || !found_[index].clean) return;
    // Stored before accept, so the result is in place when the dialog ends.
    taken_ = found_[index];
    accept();
}

void TFormHledani::ButtonExportClick() {
    if (Busy() || found_.empty()) return;
    const QString filter = QTr("Tabulka CSV (*.csv);;Stránka HTML k tisku (*.html)");
    // A name of its own, with its extension: never a document of the program's.
    const QString proposed = QStringLiteral("nalezene-moduly.csv");
    QString path;
    // A chooser set from outside replaces the file dialog, and its path is used as given, with no
    // extension added.
    if (chooser_) {
        path = chooser_(true, filter, proposed);
    } else {
        QString selected;
        path = QFileDialog::getSaveFileName(this, QTr("Uložit nalezené moduly"), proposed, filter,
                                            &selected);
        // A name typed without an extension gets the one of the selected filter: "seznam" with the
        // HTML filter becomes "seznam.html".
        if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
            path += selected.contains(QStringLiteral("*.html")) ? QStringLiteral(".html")
                                                                : QStringLiteral(".csv");
    }
    if (path.isEmpty()) return;
    if (const std::string refusal = ExportRefusalText(S(path)); !refusal.empty()) {
        Panel1->setText(QStringLiteral(" ") + Q(refusal));
        return;
    }
    // The extension decides the format, not the filter: .html and .htm give the page, everything
    // else the CSV table.
    const bool html = path.endsWith(QStringLiteral(".html"), Qt::CaseInsensitive) ||
                      path.endsWith(QStringLiteral(".htm"), Qt::CaseInsensitive);
    const std::string text = html ? FoundModulesHtml(found_, S(LabelRozhraniText->text()),
                                                     Rfc3339Time(std::chrono::system_clock::now()))
                                  : FoundModulesCsv(found_);
    if (const int err = WriteWholeFile(S(path), text); err != 0) {
        Panel1->setText(
            QTrF(" Nelze zapsat soubor {1}: {2}", path, Q(PathReasonText(S(path), err))));
        return;
    }
    Panel1->setText(QTrF(" Nalezené moduly uloženy do {1}.", path));
}

void TFormHledani::ButtonZavritClick() { reject(); }

void TFormHledani::reject() {
    // Entries changed since the last scan are kept too, when they would make a scan.
    if (!Busy()) {
        // Called for its side effect: ReadOptions passes valid entries to Remember and leaves
        // invalid ones unsaved. The options themselves are dropped.
        ScanOptions options;
        ReadOptions(&options);
    }
    // A running scan ends at the next probe; the window closes when it has.
    if (stop_) *stop_ = true;
    SessionDialog::reject();
}

void TFormHledani::SetBusy(bool busy) {
    for (QWidget* w : std::initializer_list<QWidget*>{ButtonHledat, ButtonZavrit, EditOd, EditDo,
                                                      EditRezerva, CheckBoxPrvni})
        w->setEnabled(!busy);
    for (QCheckBox* box : CheckBoxRychlost) box->setEnabled(!busy);
    for (QCheckBox* box : CheckBoxParita) box->setEnabled(!busy);
    ButtonStop->setEnabled(busy);
    // Depends on resume_, so the button comes on after a scan only if that scan left a point to
    // continue from.
    ButtonPokracovat->setEnabled(!busy && resume_.has_value());
    UpdateTakeButton();
    // Set off explicitly, so the button's state here does not hang on whether Busy() already
    // reports the change.
    if (busy) ButtonPrevzit->setEnabled(false);
    UpdateExportButton();
}

// Runs on each selection change and after state changes. No current row gives index -1, and a row
// with an unclean answer keeps the button off.
void TFormHledani::UpdateTakeButton() {
    QTreeWidgetItem* item = ListNalezene->currentItem();
    const int index = item ? ListNalezene->indexOfTopLevelItem(item) : -1;
    ButtonPrevzit->setEnabled(!Busy() && index >= 0 && static_cast<size_t>(index) < found_.size() &&
                              found_[static_cast<size_t>(index)].clean);
}

void TFormHledani::UpdateExportButton() { ButtonExport->setEnabled(!Busy() && !found_.empty()); }

void TFormHledani::AddFound(const FoundModule& m) {
    // Must precede the row: making the row current below can fire the selection signal, and
    // UpdateTakeButton then looks the module up in found_ by the row's index.
    found_.push_back(m);
    auto* item = new QTreeWidgetItem(ListNalezene);
    item->setText(0, QString::number(m.address));
    item->setText(1, QStringLiteral("%1 Bd").arg(m.baud));
    item->setText(2, Q(ParityText(m.parityCode)));
    if (m.clean) {
        item->setText(3, Q(m.ident + " v." + m.firmware));
    } else {
        item->setText(3, QStringLiteral("?"));
        item->setText(4, QTrF("Něco zde odpovídá, ale ne čistě: {1}", Q(m.text)));
        item->setToolTip(4, item->text(4));
    }
    // Preselects the first clean module unless a row is already current, so modules found later do
    // not move the user's choice.
    if (m.clean && !ListNalezene->currentItem()) ListNalezene->setCurrentItem(item);
}

void TFormHledani::ShowProgress(const ScanProgress& p) {
    // An empty plan has total 0, and a 0 to 0 range would turn the bar into a busy indicator.
    ProgressBar1->setRange(0, std::max(1, p.total));
    ProgressBar1->setValue(p.done);
    QString text = QTr("Rychlost %1 Bd").arg(p.baud);
    if (p.parityCode >= 0) text += QTrF(", parita {1}", Q(ParityText(p.parityCode)));
    text += QTr(", adresa %1").arg(p.address);
    // Left out in the closing report of a completed scan, where done has reached total.
    if (p.done < p.total) text += QTrF(", zbývá asi {1}", Q(DurationText(p.left)));
    LabelPrubeh->setText(text);
}

void TFormHledani::ShowOutcome(const ScanOutcome& o) {
    // Nothing was probed, as when the interface could not be opened, so the failure's own text is
    // shown without counts.
    if (o.result != 0 && o.probes == 0) {
        Panel1->setText(QStringLiteral(" ") + Q(o.text));
        return;
    }
    QString text = o.stopped ? QTr(" Hledání zastaveno") : QTr(" Hledání dokončeno");
    // Counted over the table: a continued scan adds to what the stopped one found.
    const auto clean =
        std::count_if(found_.begin(), found_.end(), [](const FoundModule& m) { return m.clean; });
    // The rest of the table: five rows with four clean ones leave one, which selects the singular
    // " adrese" below.
    const auto unclean = static_cast<qsizetype>(found_.size()) - clean;
    text += QTrF(", nalezeno modulů: {1}", QString::number(clean));
    if (unclean > 0)
        text += QTrF(", nečistá odpověď na {1}{2}", QString::number(unclean),
                     (unclean == 1 ? QTr(" adrese") : QTr(" adresách")));
    // The total over all continuations, rounded up to whole seconds: 61200 ms gives 62 s, shown as
    // "1 min 02 s".
    text += QStringLiteral(" (%1).").arg(
        Q(DurationText(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_))));
    // Replaces the whole summary, counts included; the modules found before the failure stay in
    // the table.
    if (o.result != 0) text = QTrF(" Hledání přerušeno: {1}", Q(o.text));
    Panel1->setText(text);
    UpdateTakeButton();
}
