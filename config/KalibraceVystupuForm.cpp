/*
 * Puts a window around CalibrationProcedure: button presses become jobs for a worker, and the
 * procedure's texts come back to the status bar and the memo. A press reads its widget on the
 * window thread and hands the value over by copy, while Status and AppendLine return through
 * OnWindowThread, so the procedure itself touches no widget. SetData and SetSession both replace
 * the procedure, which drops a calibration in progress.
 */
#include "config/KalibraceVystupuForm.h"

#include <QShowEvent>
#include <QTextCursor>

#include "base/Text.h"
#include "ui/FormKit.h"
#include "ui/Text.h"

TFormKalibraceVystupu::TFormKalibraceVystupu(QWidget* owner) : SessionDialog(owner) {
    setObjectName("FormKalibraceVystupu");
    setWindowTitle(QTr("Kalibrace výstupů"));
    FixDialogSize(this, 592, 373);
    MakeLabel(this, "Label1", QTr("Kalibrovaný výstup"), 24, 24);
    ComboBox2 = MakeCombo(this, "ComboBox2", 200, 20, 145,
                          {QStringLiteral("AOUT0"), QStringLiteral("AOUT1"),
                           QStringLiteral("AOUT2"), QStringLiteral("AOUT3")});
    ComboBox2->setCurrentIndex(0);
    MakeLabel(this, "Label2", QTr("Naměřená hodnota [V]"), 24, 56);
    Edit2 = MakeEdit(this, "Edit2", 200, 52, 145);
    MakeLabel(this, "Label3", QTr("Pokyn"), 24, 88);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(24, 104, 537, 153);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Button1 = MakeButton(this, "Button1", QTr("Kalibrace"), 24, 272);
    Button2 = MakeButton(this, "Button2", QTr("Potvrzení"), 112, 272);
    Button4 = MakeButton(this, "Button4", QTrC("kalibrace", "Zrušit"), 200, 272);
    Button3 = MakeButton(this, "Button3", QStringLiteral("Cancel"), 486, 272);
    Panel = MakeDialogStatusBar(this, 592, false);
    connect(Button1, &QPushButton::clicked, this, &TFormKalibraceVystupu::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TFormKalibraceVystupu::Button2Click);
    connect(Button4, &QPushButton::clicked, this, &TFormKalibraceVystupu::Button4Click);
    connect(Button3, &QPushButton::clicked, this, &TFormKalibraceVystupu::Button3Click);
    // Built without data or session so that Procedure() has an object to refer to from the start;
    // its Guard refuses to act until SetData replaces it.
    procedure_ = std::make_unique<CalibrationProcedure>(nullptr, nullptr,
                                                        static_cast<CalibrationView&>(*this));
    // Comes last because it fills Edit2 and Memo1, which must exist by then.
    FormCreate();
}

// The procedure is used by a running job.
TFormKalibraceVystupu::~TFormKalibraceVystupu() { WaitForSequence(); }

void TFormKalibraceVystupu::SetSession(ModuleSession* session) {
    // The base class goes first: SetData builds the new procedure from Session().
    SessionDialog::SetSession(session);
    SetData(data_);
}

void TFormKalibraceVystupu::SetData(TData* shared) {
    data_ = shared;
    // The new procedure starts at step 0. A running job holds a plain pointer to the old one, so
    // this must not be called while a job runs.
    procedure_ = std::make_unique<CalibrationProcedure>(shared, &Session(),
                                                        static_cast<CalibrationView&>(*this));
}

void TFormKalibraceVystupu::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for instance on restoring a minimized
    // window; skipping them leaves the dialog where the user moved it.
    if (!event->spontaneous()) CenterOnScreen(this);
}

void TFormKalibraceVystupu::FormCreate() {
    Edit2->setText(QDecimal(QStringLiteral("0.0")));
    Memo1->clear();
    Memo1->appendPlainText(QString::fromUtf8(Tr(kChooseOutputText)));
}

void TFormKalibraceVystupu::Status(const std::string& text) {
    // The text is captured by value because the worker's string may be gone when the window thread
    // gets to it.
    OnWindowThread([this, text] { Panel->setText(Q(text)); });
}

// Every new line is scrolled into view, also after the user has scrolled up: the next
// instruction must not land out of sight.
void TFormKalibraceVystupu::AppendLine(const std::string& line) {
    OnWindowThread([this, line] {
        Memo1->appendPlainText(Q(line));
        QTextCursor end = Memo1->textCursor();
        end.movePosition(QTextCursor::End);
        Memo1->setTextCursor(end);
        Memo1->ensureCursorVisible();
    });
}

// A press runs as a sequence; without TData it does nothing, as the procedure would.
void TFormKalibraceVystupu::Press(std::function<void(CalibrationProcedure&)> step) {
    // A press during a running job is dropped, not queued.
    if (!data_ || Busy()) return;
    // The job's own sink is unused, since the procedure reports through its view, this dialog.
    RunSequence(Panel, [procedure = procedure_.get(), step = std::move(step)](StatusSink&) {
        step(*procedure);
    });
}

void TFormKalibraceVystupu::Button1Click() {
    // The choice matters only when a calibration starts; later steps keep the output taken then.
    const int output = ComboBox2->currentIndex();
    Press([output](CalibrationProcedure& p) { p.Kalibrace(output); });
}

void TFormKalibraceVystupu::Button2Click() {
    // Read here, before the job starts, so editing the field afterwards doesn't change the value
    // being confirmed.
    const std::string text = S(Edit2->text());
    Press([text](CalibrationProcedure& p) { p.Potvrzeni(text); });
}

void TFormKalibraceVystupu::Button4Click() {
    // Because of the Busy test in Press, this acts between steps and can't interrupt an exchange
    // or the writing of constants.
    Press([](CalibrationProcedure& p) { p.Zrusit(); });
}
// Doesn't go through Zrusit, so the procedure's step isn't reset here.
void TFormKalibraceVystupu::Button3Click() { reject(); }
