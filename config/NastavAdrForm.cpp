#include "config/NastavAdrForm.h"

#include <QShowEvent>
#include <memory>

#include "config/NastavAdr.h"
#include "ui/FormKit.h"
#include "ui/Text.h"

TForm12::TForm12(QWidget* owner) : SessionDialog(owner) {
    setObjectName("Form12");
    setWindowTitle(QTr("Nastavení komunikační adresy a rychlosti"));
    FixDialogSize(this, 393, 200);
    QStringList speeds;
    for (const char* s : NastavAdr::kSpeedItems) speeds << QString::fromUtf8(s);
    Label1 = MakeLabel(this, "Label1", QTr("Adresa modulu  (0-255)"), 40, 36);
    Edit1 = MakeEdit(this, "Edit1", 208, 32, 145);
    Label2 = MakeLabel(this, "Label2", QTr("Komunikační rychlost"), 40, 76);
    ComboBox1 = MakeCombo(this, "ComboBox1", 208, 72, 145, speeds);
    Button1 = MakeButton(this, "Button1", QTr("Zapsat"), 24, 128);
    Button2 = MakeButton(this, "Button2", QTr("Přečíst"), 112, 128);
    Button3 = MakeButton(this, "Button3", QStringLiteral("Ok"), 200, 128);
    Button4 = MakeButton(this, "Button4", QStringLiteral("Cancel"), 288, 128);
    // Below the buttons, apart from the status text: a long hint grows the window downward
    // and moves no button.
    LabelPoZapisu = new StatusPanel(this);
    LabelPoZapisu->setObjectName("LabelPoZapisu");
    LabelPoZapisu->setGeometry(24, 160, 345, 16);
    LabelPoZapisu->SetRoomBelow(178);
    Panel = MakeDialogStatusBar(this, 250);
    connect(Button1, &QPushButton::clicked, this, &TForm12::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm12::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm12::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm12::Button4Click);
}

void TForm12::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        CenterOnOwnersScreen(this);
        FormShow();
    }
}

void TForm12::FormShow() {
    if (!data_) return;
    record_ = data_->Config;
    ZapisOkno(record_);
    Panel->setText(QStringLiteral(" "));
    // What the window shows on opening is the program's copy, not necessarily the module's
    // memory: the hint waits for a read or a write.
    SetHint({});
}

void TForm12::ShowPowerCycleHint(const ModuleConfig& record) {
    SetHint(data_ ? Q(NastavAdr::PowerCycleHint(*data_, record)) : QString());
}

void TForm12::SetHint(const QString& hint) {
    LabelPoZapisu->setText(hint);
    LabelPoZapisu->setToolTip(hint);
}

void TForm12::ZapisOkno(const ModuleConfig& record) {
    Edit1->setText(QString::number(record.Address));
    ComboBox1->setCurrentIndex(NastavAdr::SpeedPositionOf(record.SpeedCode));
}

bool TForm12::PrectiOkno(ModuleConfig& record) {
    LabelSink sink(Panel);
    return NastavAdr::TakeEntries(S(Edit1->text()), ComboBox1->currentIndex(), record, sink);
}

// The sequences work on copies; what they read comes back with their end.
void TForm12::Button1Click() {
    if (!ReadyForModule(data_, Panel)) return;
    if (!PrectiOkno(record_)) return;
    SetHint({});
    auto outcome = std::make_shared<NastavAdr::WriteOutcome>();
    RunSequence(
        Panel,
        [&session = Session(), data = *data_, record = record_, outcome](StatusSink& sink) {
            *outcome = NastavAdr::WriteAddressAndSpeedAndConfirm(session, data, record, sink);
        },
        [this, record = record_, outcome] {
            if (outcome->result.Ok()) {
                ZapisOkno(record);  // what the module now holds
                ShowPowerCycleHint(record);
                return;
            }
            // What the module holds after the failure, not what was typed; the line says
            // which field failed.
            if (outcome->readBack) {
                record_ = outcome->module;
                ZapisOkno(record_);
            }
            SetHint(Q(outcome->note));
        });
}

void TForm12::Button2Click() {
    if (!ReadyForModule(data_, Panel)) return;
    auto record = std::make_shared<ModuleConfig>(record_);
    auto ok = std::make_shared<bool>(false);
    SetHint({});
    RunSequence(
        Panel,
        [&session = Session(), data = *data_, record, ok](StatusSink& sink) {
            *ok = NastavAdr::ReadAddressAndSpeed(session, data, *record, sink).Ok();
        },
        [this, record, ok] {
            // A failed read leaves the window as it was: what it shows is no module's value.
            if (!*ok) return;
            record_ = *record;
            ZapisOkno(record_);
            ShowPowerCycleHint(record_);
        });
}

void TForm12::Button3Click() {
    if (!data_ || Busy()) return;
    if (PrectiOkno(record_)) data_->Config = record_;
    accept();
}

void TForm12::Button4Click() { reject(); }
