/*
 * Calibrates the outputs against a meter from a dialog and plots the errors found. Start checks
 * and stores the entries, then hands a job to RunSequence; the job sends its points back through
 * Relay(), and each becomes a table row and a plot point. When the meter needs the operator, the
 * job posts a question to the window thread and blocks until there is an answer or Stop. The stop
 * flag, the record and the outcome are shared pointers held by both sides. The save buttons work
 * on the record kept when a run ends.
 */
#include "config/MeterCalibrationForm.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/InterfaceKind.h"
#include "base/Text.h"
#include "config/Certificate.h"
#include "config/KalibraceVystupu.h"
#include "meter/ChannelMap.h"
#include "meter/Instrument.h"
#include "meter/MeterResult.h"
#include "meter/MeterTarget.h"
#include "ui/Text.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 760;

// The instrument kinds as the list offers them, with their prefix in an instrument string.
constexpr const char* kKindPrefix[4] = {"manual", "tcp:", "usbtmc:", "serial:"};

QString Number(double value, int decimals) {
    return QDecimal(QString::number(value, 'f', decimals));
}

// What a job waits for from the window thread: an answer, or nothing when the window went.
struct Answer {
    // Guards the three fields below. The asking job and the posted question each hold the struct
    // through a shared pointer, so an answer that comes after the job gave up still lands in live
    // memory.
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    bool yes = false;
    double volts = 0.0;
};

}  // namespace

TFormKalibraceMeridlem::TFormKalibraceMeridlem(QWidget* owner) : SessionDialog(owner) {
    setObjectName("FormKalibraceMeridlem");
    setWindowTitle(QTr("Kalibrace s měřidlem"));
    FixDialogSize(this, kWidth, kHeight);

    LabelMeridlo = MakeLabel(this, "LabelMeridlo", QTr("Měřidlo"), 16, 16);
    ComboMeridlo = MakeCombo(this, "ComboMeridlo", 150, 12, 200,
                             {QTr("Ruční zadání obsluhou"), QTr("SCPI přes LAN (TCP)"),
                              QTr("USBTMC"), QTr("Sériová linka (RS-232)")});
    LabelAdresa = MakeLabel(this, "LabelAdresa", QTr("Adresa / zařízení"), 16, 44);
    EditAdresa = MakeEdit(this, "EditAdresa", 150, 40, 200);
    LabelKanaly = MakeLabel(this, "LabelKanaly", QTr("Kanály přepínače"), 16, 72);
    EditKanaly = MakeEdit(this, "EditKanaly", 150, 68, 200);
    EditKanaly->setPlaceholderText(QTr("prázdné: přepojit vodiče ručně"));
    LabelUstaleni = MakeLabel(this, "LabelUstaleni", QTr("Ustálení [ms]"), 16, 100);
    EditUstaleni = MakeEdit(this, "EditUstaleni", 150, 96, 60);
    LabelCteni = MakeLabel(this, "LabelCteni", QTr("Počet čtení"), 230, 100);
    EditCteni = MakeEdit(this, "EditCteni", 310, 96, 40);

    LabelVystupy = MakeLabel(this, "LabelVystupy", QTr("Výstupy"), 380, 16);
    // Two columns, two rows: i % 2 picks the column and i / 2 the row, so AOUT3 lands at x 530, y
    // 36.
    for (int i = 0; i < 4; ++i) {
        CheckBoxVystup[static_cast<size_t>(i)] =
            MakeCheck(this, QStringLiteral("CheckBoxVystup%1").arg(i),
                      QStringLiteral("AOUT%1").arg(i), 450 + (i % 2) * 80, 14 + (i / 2) * 22);
        CheckBoxVystup[static_cast<size_t>(i)]->setChecked(true);
    }
    CheckBoxJenOvereni =
        MakeCheck(this, "CheckBoxJenOvereni", QTr("Jen ověření (nic nezapisovat)"), 380, 64);
    LabelTolerance = MakeLabel(this, "LabelTolerance", QTr("Tolerance [% rozsahu]"), 380, 100);
    EditTolerance = MakeEdit(this, "EditTolerance", 530, 96, 60);
    // Not part of the stored settings, so each new dialog starts from this value. On a 10 V span
    // 0.05 % is 5 mV.
    EditTolerance->setText(QDecimal(QStringLiteral("0.05")));

    LabelObsluha = MakeLabel(this, "LabelObsluha", QTr("Obsluha"), 16, 128);
    EditObsluha = MakeEdit(this, "EditObsluha", 150, 124, 200);
    LabelPoznamka = MakeLabel(this, "LabelPoznamka", QTr("Poznámka"), 380, 128);
    EditPoznamka = MakeEdit(this, "EditPoznamka", 450, 124, 174);

    ButtonStart = MakeButton(this, "ButtonStart", QStringLiteral("Start"), 16, 158);
    ButtonStop = MakeButton(this, "ButtonStop", QStringLiteral("Stop"), 100, 158);
    ButtonCertifikat =
        MakeButton(this, "ButtonCertifikat", QTr("Uložit certifikát…"), 300, 158, 130, 25);
    ButtonZaznam = MakeButton(this, "ButtonZaznam", QTr("Uložit záznam…"), 440, 158, 110, 25);

    TableBody = new QTableWidget(0, 8, this);
    TableBody->setObjectName("TableBody");
    TableBody->setGeometry(16, 194, kWidth - 32, 300);
    LabelGraf = MakeLabel(this, "LabelGraf", QTr("Graf výstupu"), 16, 506);
    ComboGraf = new QComboBox(this);
    ComboGraf->setObjectName("ComboGraf");
    ComboGraf->setGeometry(110, 502, 90, 24);
    for (int i = 0; i < 4; ++i) ComboGraf->addItem(QStringLiteral("AOUT%1").arg(i));
    PlotOdchylky = new TErrorPlot(this);
    PlotOdchylky->setObjectName("PlotOdchylky");
    PlotOdchylky->setGeometry(16, 532, kWidth - 32, 190);
    // The units under the names, so that every column, "Výsledek" too, fits without scrolling
    // sideways.
    TableBody->setHorizontalHeaderLabels(
        {QTr("Výstup"), QTr("Fáze"), QTr("Bod\n[%]"), QTr("Nastaveno\n[V]"), QTr("Naměřeno\n[V]"),
         QTr("Odchylka\n[mV]"), QTr("Odchylka\n[%]"), QTr("Výsledek")});
    TableBody->verticalHeader()->setVisible(false);
    TableBody->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TableBody->horizontalHeader()->setStretchLastSection(true);
    TableBody->verticalHeader()->setDefaultSectionSize(20);
    const QFontMetrics metrics(font());
    // Sized for a sign, two digits and four decimals in the dialog's font; the 16 pixels leave
    // room for the cell margins.
    const int numberWidth = metrics.horizontalAdvance(QStringLiteral("-10,0000")) + 16;
    const int widths[7] = {metrics.horizontalAdvance(QStringLiteral("AOUT0")) + 16,
                           metrics.horizontalAdvance(QTr("před kalibrací")) + 16,
                           metrics.horizontalAdvance(QStringLiteral("100")) + 24,
                           std::max(numberWidth, metrics.horizontalAdvance(QTr("Nastaveno")) + 16),
                           std::max(numberWidth, metrics.horizontalAdvance(QTr("Naměřeno")) + 16),
                           std::max(numberWidth, metrics.horizontalAdvance(QTr("Odchylka")) + 16),
                           std::max(numberWidth, metrics.horizontalAdvance(QTr("Odchylka")) + 16)};
    // Seven of the eight columns get a fixed width; the last one stretches over what is left.
    for (int c = 0; c < 7; ++c) TableBody->setColumnWidth(c, widths[c]);

    ButtonZavrit = MakeButton(this, "ButtonZavrit", QTr("Zavřít"), kWidth - 91, 502);
    // activated comes from the user's choice alone, not from setCurrentIndex, so AddPoint can move
    // the list along with the run without calling Show again.
    connect(ComboGraf, &QComboBox::activated, PlotOdchylky, &TErrorPlot::Show);
    Panel1 = MakeDialogStatusBar(this, kWidth - 8);

    connect(ButtonStart, &QPushButton::clicked, this, &TFormKalibraceMeridlem::ButtonStartClick);
    connect(ButtonStop, &QPushButton::clicked, this, &TFormKalibraceMeridlem::ButtonStopClick);
    connect(ButtonCertifikat, &QPushButton::clicked, this,
            &TFormKalibraceMeridlem::ButtonCertifikatClick);
    connect(ButtonZaznam, &QPushButton::clicked, this, &TFormKalibraceMeridlem::ButtonZaznamClick);
    connect(ButtonZavrit, &QPushButton::clicked, this, &TFormKalibraceMeridlem::reject);
    connect(ComboMeridlo, &QComboBox::currentIndexChanged, this,
            &TFormKalibraceMeridlem::ComboMeridloChange);

    // With no path this fills the fields from the defaults of MeterSettings. It has to come after
    // all the widgets exist, because it writes to them and ends in ComboMeridloChange.
    SetSettingsPath({});
    ButtonStop->setEnabled(false);
    ButtonCertifikat->setEnabled(false);
    ButtonZaznam->setEnabled(false);
}

TFormKalibraceMeridlem::~TFormKalibraceMeridlem() {
    // A run waiting for an answer of this window gives up before the window waits for it.
    *stop_ = true;
    // The job and its callbacks hold this window's pointer, so the members must stay alive until
    // the job has ended.
    WaitForSequence();
}

// Fills the entries from the settings at path and remembers the path for Start, which saves them
// there. An empty path means nothing is loaded now and nothing is saved later.
void TFormKalibraceMeridlem::SetSettingsPath(const std::string& path) {
    settingsPath_ = path;
    MeterSettings settings;
    if (!path.empty()) LoadMeterSettings(settings, path);
    int kind = 0;
    std::string rest = settings.instrument;
    // Looks for a prefix at the very start of the string: "serial:/dev/ttyUSB0:9600" gives kind 3
    // and leaves "/dev/ttyUSB0:9600" for the address field. The loop skips "manual", since kind 0
    // is also what remains when no prefix fits.
    for (int k = 1; k < 4; ++k) {
        const std::string prefix = kKindPrefix[k];
        if (rest.rfind(prefix, 0) == 0) {
            kind = k;
            rest = rest.substr(prefix.size());
            break;
        }
    }
    ComboMeridlo->setCurrentIndex(kind);
    // For kind 0 the rest is the whole instrument string, not an address, so the field stays
    // blank.
    EditAdresa->setText(kind == 0 ? QString() : Q(rest));
    EditKanaly->setText(Q(settings.channels));
    EditUstaleni->setText(QString::number(settings.settleMs));
    EditCteni->setText(QString::number(settings.readings));
    EditObsluha->setText(Q(settings.operatorName));
    // Setting the list to the index it already has emits no signal, so the address and channel
    // fields are brought into line here in any case.
    ComboMeridloChange();
}

// The address and the channel map make sense only for a meter reached over a link, so manual entry
// disables both, as does a running job. SetBusy relies on this too.
void TFormKalibraceMeridlem::ComboMeridloChange() {
    const bool scpi = ComboMeridlo->currentIndex() != 0;
    EditAdresa->setEnabled(scpi && !Busy());
    EditKanaly->setEnabled(scpi && !Busy());
    static const char* const kHints[4] = {"", "127.0.0.1:5025", "/dev/usbtmc0",
                                          "/dev/ttyUSB0:9600"};
    // The mask keeps the index inside the four hints even when nothing is selected: -1 becomes 3.
    EditAdresa->setPlaceholderText(QString::fromUtf8(kHints[ComboMeridlo->currentIndex() & 3]));
}

// Turns the entries into the settings to store and the options of the run. The first bad entry
// puts its text in the status bar and gives false; settings and options may be half filled by
// then, so the caller must drop them.
bool TFormKalibraceMeridlem::ReadEntries(MeterSettings& settings,
                                         MeterCalibrationOptions& options) {
    const auto fail = [&](const QString& text) {
        Panel1->setText(QStringLiteral(" ") + text);
        return false;
    };
    const int kind = ComboMeridlo->currentIndex();
    // Manual entry has no address part, so whatever is left in the disabled address field is
    // ignored.
    settings.instrument =
        kind == 0 ? std::string("manual") : kKindPrefix[kind] + S(EditAdresa->text().trimmed());
    meter::MeterTarget target;
    std::string error;
    if (!meter::ParseMeterTarget(settings.instrument, target, error)) return fail(Q(error));
    // The map is dropped for manual entry, so an old text in the disabled field can neither fail
    // the check nor reach the record.
    settings.channels = kind == 0 ? std::string() : S(EditKanaly->text().trimmed());
    meter::ChannelMap map;
    if (!meter::ParseChannelMap(settings.channels, map, error)) return fail(Q(error));
    bool ok = false;
    // toInt clears ok for an empty or non-numeric text and returns 0, which alone would pass as a
    // valid settling time; hence ok is tested first.
    settings.settleMs = EditUstaleni->text().trimmed().toInt(&ok);
    if (!ok || settings.settleMs < 0 || settings.settleMs > 60000)
        return fail(QTr("Doba ustálení musí být 0 až 60000 ms."));
    settings.readings = EditCteni->text().trimmed().toInt(&ok);
    if (!ok || settings.readings < 1 || settings.readings > 100)
        return fail(QTr("Počet čtení musí být 1 až 100."));
    settings.operatorName = S(EditObsluha->text().trimmed());
    double tolerance = 0.0;
    // Written as !(tolerance > 0.0) so that a NaN is refused as well; tolerance <= 0.0 would let
    // it through.
    if (!ParseDecimal(S(EditTolerance->text().trimmed()), tolerance) || !(tolerance > 0.0) ||
        tolerance > 100.0)
        return fail(QTr("Tolerance musí být kladné číslo nejvýše 100 (% rozsahu)."));

    // The options start out with all four outputs, so the list is emptied before the ticked ones
    // go in, in ascending order.
    options.outputs.clear();
    for (int i = 0; i < 4; ++i)
        if (CheckBoxVystup[static_cast<size_t>(i)]->isChecked()) options.outputs.push_back(i);
    if (options.outputs.empty()) return fail(QTr("Vyberte aspoň jeden výstup."));
    // An empty map means the leads are moved by hand and any output will do. Once a map is given,
    // each chosen output needs a channel in it; 0 stands for none.
    for (int i : options.outputs)
        if (!map.Empty() && map.ChannelOf(i) == 0)
            return fail(QTr("Výstup AOUT%1 nemá v mapě kanál.").arg(i));
    // The number of points and the temperature have no entry here, so they keep their defaults: 5
    // points and no temperature.
    options.settle.settle = std::chrono::milliseconds(settings.settleMs);
    options.settle.readings = settings.readings;
    options.tolerancePercent = tolerance;
    options.verifyOnly = CheckBoxJenOvereni->isChecked();
    options.operatorName = settings.operatorName;
    options.note = S(EditPoznamka->text().trimmed());
    options.channels = settings.channels;
    return true;
}

// Lets the job's thread ask the operator: the question is posted to the window thread and this
// thread sleeps until it is answered. Gives meOk with volts set, or meStopped with volts untouched
// when the operator declines or Stop is set. It must not be called on the window thread, which
// would then be waiting for itself.
int TFormKalibraceMeridlem::AskOnWindowThread(std::function<bool(double&)> ask, double& volts) {
    auto answer = std::make_shared<Answer>();
    Relay()->Post([answer, ask = std::move(ask)] {
        double v = 0.0;
        // The dialog runs before the lock is taken. If the mutex were held while it is open, the
        // waiting thread could not wake to look at the stop flag.
        const bool yes = ask(v);
        std::lock_guard lock(answer->mutex);
        answer->done = true;
        answer->yes = yes;
        answer->volts = v;
        answer->ready.notify_all();
    });
    // Setting the stop flag does not signal the condition variable, so the wait is cut into slices
    // of 100 ms and the flag is read after each. The predicate covers an answer that came before
    // the wait began, and spurious wake-ups.
    std::unique_lock lock(answer->mutex);
    // Stop (also from closing the window) ends the wait, so a window that went frees the run.
    while (!answer->ready.wait_for(lock, std::chrono::milliseconds(100),
                                   [&] { return answer->done; })) {
        if (*stop_) return meStopped;
    }
    // No or Cancel ends the whole run, just as Stop does; there is no skipping of a single output.
    if (!answer->yes) return meStopped;
    volts = answer->volts;
    return meOk;
}

// Anything but Yes counts as a refusal, including closing the box, and ends the run through
// AskOnWindowThread.
bool TFormKalibraceMeridlem::AskMoveLeads(int output) {
    return QMessageBox::question(
               this, QTr("Přepojení měřidla"),
               QTr("Připojte měřidlo na výstup AOUT%1 a stiskněte Ano.").arg(output),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

// Asks for one reading in volts and gives false on Cancel. A text that does not parse brings a
// warning and the same question again, so the run never receives a value that was not understood.
bool TFormKalibraceMeridlem::AskReading(int output, double& volts) {
    bool ok = false;
    const QString text = QInputDialog::getText(
        this, QTr("Naměřená hodnota"), QTr("Naměřené napětí výstupu AOUT%1 [V]:").arg(output),
        QLineEdit::Normal, QString(), &ok);
    if (!ok) return false;
    if (!ParseDecimal(S(text.trimmed()), volts)) {
        QMessageBox::warning(this, QTr("Naměřená hodnota"), QString::fromUtf8(Tr(kBadValueText)));
        return AskReading(output, volts);
    }
    return true;
}

// Checks, stores, clears the last run's results and starts the job. Nothing on screen is cleared
// until the entries have passed and the settings are saved, so a refused start leaves the earlier
// table and record in place.
void TFormKalibraceMeridlem::ButtonStartClick() {
    if (!ReadyForModule(data_, Panel1)) return;
    MeterSettings settings;
    MeterCalibrationOptions options;
    if (!ReadEntries(settings, options)) return;
    if (!settingsPath_.empty()) {
        std::string error;
        if (SaveMeterSettings(settings, settingsPath_, error) != 0) {
            Panel1->setText(QStringLiteral(" ") + Q(error));
            return;
        }
    }
    TableBody->setRowCount(0);
    PlotOdchylky->Clear();
    PlotOdchylky->SetTolerance(options.tolerancePercent);
    // Kept for the whole run, because the names of the passes in the table and the legend depend
    // on it.
    verifyOnly_ = options.verifyOnly;
    PlotOdchylky->SetVerifyOnly(verifyOnly_);
    *stop_ = false;
    // Dropping the old record first means that a run which yields none cannot leave the previous
    // one to be saved under its results.
    record_.reset();
    ButtonCertifikat->setEnabled(false);
    ButtonZaznam->setEnabled(false);

    const CalibratedModule module = CalibratedModuleOf(*data_);
    meter::MeterTarget target;
    std::string ignored;
    // ReadEntries has already parsed both strings successfully, so the errors of these two calls
    // are not looked at.
    meter::ParseMeterTarget(settings.instrument, target, ignored);
    meter::InstrumentOptions instrumentOptions;
    meter::ParseChannelMap(settings.channels, instrumentOptions.scpi.channels, ignored);
    // Both callbacks are called from within the job, on its thread, and so go through
    // AskOnWindowThread; message boxes may be opened only on the window thread.
    instrumentOptions.scpi.moveLeads = [this](int output) {
        double unused = 0.0;
        return AskOnWindowThread([this, output](double&) { return AskMoveLeads(output); }, unused);
    };
    instrumentOptions.askReading = [this](int output, double& volts) {
        return AskOnWindowThread([this, output](double& v) { return AskReading(output, v); },
                                 volts);
    };
    // The job writes into these two and the closing callback reads them. Being shared, they
    // outlive this method, which returns while the job is still running.
    auto record = std::make_shared<CalibrationRecord>();
    auto outcome = std::make_shared<std::pair<int, std::string>>(mcOk, std::string());
    // The progress is copied into the posted call, since the reference is good only while the job
    // is inside this function.
    CalibrationProgressFn progress = [this, relay = Relay()](const CalibrationProgress& p) {
        relay->Post([this, p] { AddPoint(p); });
    };
    // The first callback is the job, the second runs after it. The job takes its own share of the
    // stop flag and copies of the options, so edits in the window cannot reach a run in progress.
    RunSequence(
        Panel1,
        [&session = Session(), target, instrumentOptions, module, options, record, outcome,
         progress, stop = stop_](StatusSink& sink) {
            sink.Status(Tr(" Připojuji měřidlo…"));
            outcome->first = CalibrateWithMeter(session, target, instrumentOptions, module, options,
                                                *record, outcome->second, stop.get(), progress);
        },
        [this, record, outcome] {
            // A stopped or failed run can also leave a numbered record, and that one may be saved
            // too. The outcome below therefore decides the text only, not the buttons.
            if (!record->number.empty()) {
                record_ = record;
                ButtonCertifikat->setEnabled(true);
                ButtonZaznam->setEnabled(true);
            }
            if (outcome->first != mcOk)
                Panel1->setText(QStringLiteral(" ") + Q(outcome->second));
            else
                Panel1->setText(record->pass ? QTr(" Hotovo: všechny výstupy v toleranci.")
                                             : QTr(" Hotovo: některý výstup není v toleranci."));
        });
}

// Takes one progress report on the window thread. A plain step carries just a text; a measured
// point also adds a table row and goes to the plot.
void TFormKalibraceMeridlem::AddPoint(const CalibrationProgress& p) {
    if (!p.text.empty()) Panel1->setText(QStringLiteral(" ") + Q(p.text));
    if (!p.point) return;
    const CalibrationPoint& point = *p.point;
    const int row = TableBody->rowCount();
    TableBody->insertRow(row);
    PlotOdchylky->AddPoint(p.output, p.spanV, p.stage, point);
    // Keeps the list in step with the plot, which has just switched to this output.
    ComboGraf->setCurrentIndex(p.output);
    // The order must match the header labels; the alignment and colour below go by column number.
    const QStringList cells = {QStringLiteral("AOUT%1").arg(p.output),
                               QString::fromUtf8(CalibrationPassName(p.stage, verifyOnly_)),
                               Number(point.atPercent, 0),
                               Number(point.setV, 4),
                               Number(point.measuredV, 4),
                               Number(point.errorMv, 3),
                               Number(point.errorPercent, 4),
                               point.pass ? QTr("vyhovuje") : QTr("nevyhovuje")};
    for (int c = 0; c < cells.size(); ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        // Columns 2 to 6 hold the numbers.
        if (c >= 2 && c <= 6) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (c == 7 && !point.pass) item->setForeground(Qt::red);
        TableBody->setItem(row, c, item);
    }
    TableBody->scrollToBottom();
}

void TFormKalibraceMeridlem::ButtonStopClick() { *stop_ = true; }

// Suggests the record's number as the file name and gives an empty string when the operator
// cancels.
QString TFormKalibraceMeridlem::ChooseFile(bool certificate) {
    const QString base = record_ ? Q(record_->number) : QTr("kalibrace");
    return certificate
               ? QFileDialog::getSaveFileName(this, QTr("Uložit kalibrační list"), base + ".pdf",
                                              QTr("Kalibrační list (*.pdf);;Všechny soubory (*)"))
               : QFileDialog::getSaveFileName(
                     this, QTr("Uložit záznam kalibrace"), base + ".json",
                     QTr("Záznam kalibrace (*.json);;Všechny soubory (*)"));
}

void TFormKalibraceMeridlem::ButtonCertifikatClick() {
    if (!record_ || Busy()) return;
    const QString path = ChooseFile(true);
    if (path.isEmpty()) return;
    std::string error;
    if (WriteCertificate(*record_, S(path), error) != 0)
        Panel1->setText(QStringLiteral(" ") + Q(error));
    else
        Panel1->setText(QTrF(" Kalibrační list uložen: {1}", path));
}

void TFormKalibraceMeridlem::ButtonZaznamClick() {
    if (!record_ || Busy()) return;
    const QString path = ChooseFile(false);
    if (path.isEmpty()) return;
    std::string error;
    if (SaveCalibrationRecord(*record_, S(path), error) != 0)
        Panel1->setText(QStringLiteral(" ") + Q(error));
    else
        Panel1->setText(QTrF(" Záznam kalibrace uložen: {1}", path));
}

// Locks the entries for the length of a run. The output list of the plot is left out on purpose of
// the set, so another output can be viewed meanwhile, and the address and channel fields are set
// by ComboMeridloChange, which needs Busy() to agree with the argument already.
void TFormKalibraceMeridlem::SetBusy(bool busy) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             ButtonStart, ButtonZavrit, ComboMeridlo, EditUstaleni, EditCteni, EditTolerance,
             EditObsluha, EditPoznamka, CheckBoxJenOvereni, ButtonCertifikat, ButtonZaznam})
        w->setEnabled(!busy);
    for (QCheckBox* box : CheckBoxVystup) box->setEnabled(!busy);
    ButtonStop->setEnabled(busy);
    ComboMeridloChange();
    if (!busy) {
        // The loop above has just enabled both buttons, so they are corrected here: without a
        // record there is nothing to save.
        ButtonCertifikat->setEnabled(record_ != nullptr);
        ButtonZaznam->setEnabled(record_ != nullptr);
    }
}

void TFormKalibraceMeridlem::reject() {
    // A running calibration stops at the next point; the window closes when it has.
    *stop_ = true;
    SessionDialog::reject();
}

namespace {

const QColor kFound(200, 90, 20);
const QColor kLeft(20, 90, 200);
const QColor kBand(224, 245, 224);
const QColor kBandEdge(60, 140, 60);
const QColor kGrid(200, 200, 200);

QString PlotNumber(double value, int decimals) {
    return QDecimal(QString::number(value, 'f', decimals));
}

}  // namespace

// Qt fills the widget with the palette's Window colour before paintEvent, which therefore draws no
// background itself.
TErrorPlot::TErrorPlot(QWidget* owner) : QWidget(owner) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

// Forgets the points and shows none; the tolerance and the naming of the passes stay as set.
void TErrorPlot::Clear() {
    outputs_.clear();
    shown_ = -1;
    update();
}

void TErrorPlot::SetTolerance(double percent) {
    tolerancePercent_ = percent;
    update();
}

void TErrorPlot::SetVerifyOnly(bool verifyOnly) {
    verifyOnly_ = verifyOnly;
    update();
}

// The first point of an output creates its entry. Any stage other than AsFound goes to the second
// series. The plot then switches to this output, so it follows the run even after the user picked
// another one.
void TErrorPlot::AddPoint(int output, double spanV, CalibrationStage stage,
                          const CalibrationPoint& point) {
    CalibrationOutput& o = outputs_[output];
    o.output = output;
    o.spanV = spanV;
    (stage == CalibrationStage::AsFound ? o.asFound : o.asLeft).push_back(point);
    shown_ = output;
    update();
}

// An output without points is allowed and brings up the placeholder text.
void TErrorPlot::Show(int output) {
    shown_ = output;
    update();
}

// Looks up with find, so asking for an output that was not measured adds no empty entry; the
// result is null then.
const CalibrationOutput* TErrorPlot::Points(int output) const {
    const auto it = outputs_.find(output);
    return it == outputs_.end() ? nullptr : &it->second;
}

void TErrorPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    painter.setFont(small);
    const QFontMetrics metrics(small);
    const CalibrationOutput* out = Points(shown_);
    // The margins hold the mV labels on the left, the title and legend above and the percent
    // labels below. At 608 by 190 pixels the area is 528 by 146.
    const QRectF area(56, 22, width() - 56 - 24, height() - 22 - 22);
    if (out == nullptr) {
        painter.setPen(Qt::gray);
        painter.drawText(rect(), Qt::AlignCenter, QTr("Graf odchylek se ukáže s prvním bodem."));
        return;
    }
    const ErrorAxis axis = MakeErrorAxis(*out, tolerancePercent_);
    const auto X = [&](double percent) { return area.left() + area.width() * percent / 100.0; };
    // Zero lies at mid-height and axis.most at the top edge. With most 10 mV, the centre at y 95
    // and a half height of 73, an error of 5 mV gives 58.5. The clamp pins larger errors to the
    // edge, so they are not drawn over the labels.
    const auto Y = [&](double mv) {
        return area.center().y() - area.height() / 2 * std::clamp(mv / axis.most, -1.0, 1.0);
    };

    painter.setPen(Qt::black);
    painter.drawText(QRectF(8, 2, width() - 16, 18), Qt::AlignLeft | Qt::AlignVCenter,
                     QTr("AOUT%1: odchylka v bodech rozsahu [mV], tolerance ±%2 mV")
                         .arg(shown_)
                         .arg(PlotNumber(axis.toleranceMv, 3)));
    // Y grows downwards, so the upper edge comes from the positive tolerance and the height stays
    // positive. The band is painted first so that the grid and the points lie over it.
    painter.fillRect(QRectF(area.left(), Y(axis.toleranceMv), area.width(),
                            Y(-axis.toleranceMv) - Y(axis.toleranceMv)),
                     kBand);
    painter.setPen(QPen(kBandEdge, 1, Qt::DashLine));
    painter.drawLine(QPointF(area.left(), Y(axis.toleranceMv)),
                     QPointF(area.right(), Y(axis.toleranceMv)));
    painter.drawLine(QPointF(area.left(), Y(-axis.toleranceMv)),
                     QPointF(area.right(), Y(-axis.toleranceMv)));
    // Finer steps need more decimals to keep neighbouring labels apart: a step of 0.005 gets 3,
    // 0.5 gets 2 and 2 gets 1.
    const int decimals = axis.step < 0.01 ? 3 : (axis.step < 1 ? 2 : 1);
    // Half a step of slack keeps the top line when the repeated additions end slightly above
    // axis.most: for 10 with step 5 the limit is 12.5, so 10 is drawn and 15 is not.
    for (double v = -axis.most; v <= axis.most + axis.step / 2; v += axis.step) {
        // The zero line is drawn thicker. It is found by nearness, since the sum may miss an exact
        // 0.
        painter.setPen(QPen(kGrid, std::fabs(v) < axis.step / 2 ? 1.5 : 0.5));
        painter.drawLine(QPointF(area.left(), Y(v)), QPointF(area.right(), Y(v)));
        painter.setPen(Qt::darkGray);
        painter.drawText(QRectF(0, Y(v) - 8, area.left() - 4, 16),
                         Qt::AlignRight | Qt::AlignVCenter, PlotNumber(v, decimals));
    }
    for (const double p : {0.0, 25.0, 50.0, 75.0, 100.0}) {
        painter.setPen(QPen(kGrid, 0.5));
        painter.drawLine(QPointF(X(p), area.top()), QPointF(X(p), area.bottom()));
        painter.setPen(Qt::darkGray);
        painter.drawText(QRectF(X(p) - 30, area.bottom() + 2, 60, 16), Qt::AlignCenter,
                         PlotNumber(p, 0) + QStringLiteral(" %"));
    }
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area);

    // Joins the points in the order they were measured, then sets the markers over the line. The
    // empty check protects points[0]; a single point shows as a marker without a line.
    const auto series = [&](const std::vector<CalibrationPoint>& points, const QColor& color,
                            bool square) {
        if (points.empty()) return;
        QPainterPath path;
        path.moveTo(X(points[0].atPercent), Y(points[0].errorMv));
        for (size_t k = 1; k < points.size(); ++k)
            path.lineTo(X(points[k].atPercent), Y(points[k].errorMv));
        painter.setPen(QPen(color, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        for (const CalibrationPoint& p : points) {
            const QPointF at(X(p.atPercent), Y(p.errorMv));
            if (square)
                painter.drawRect(QRectF(at.x() - 3, at.y() - 3, 6, 6));
            else
                painter.drawEllipse(at, 3.2, 3.2);
        }
    };
    // The second pass is drawn last and so lies on top where the two meet; squares and circles
    // tell them apart without the colours.
    series(out->asFound, kFound, true);
    series(out->asLeft, kLeft, false);

    // Legend, top right.
    const QString found =
        QString::fromUtf8(CalibrationPassName(CalibrationStage::AsFound, verifyOnly_));
    const QString left =
        QString::fromUtf8(CalibrationPassName(CalibrationStage::AsLeft, verifyOnly_));
    // Works back from the right edge so that names of any length fit. The 48 covers the two 10
    // pixel marker offsets and the gap between the entries, and the second name ends 26 pixels
    // before the edge.
    double lx =
        width() - 12 - metrics.horizontalAdvance(found) - metrics.horizontalAdvance(left) - 48;
    painter.setPen(Qt::NoPen);
    painter.setBrush(kFound);
    painter.drawRect(QRectF(lx, 8, 6, 6));
    painter.setPen(Qt::black);
    // The y given to drawText is the baseline, so 15 sets the name beside a marker centred at 11.
    painter.drawText(QPointF(lx + 10, 15), found);
    lx += metrics.horizontalAdvance(found) + 24;
    painter.setPen(Qt::NoPen);
    painter.setBrush(kLeft);
    painter.drawEllipse(QPointF(lx + 3, 11), 3.2, 3.2);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(lx + 10, 15), left);
}
