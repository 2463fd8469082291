#include "config/NastavAdrForm.h"

#include <QShowEvent>

#include "config/ConfigMemory.h"
#include "config/NastavAdr.h"
#include "shell/FormKit.h"

TForm12::TForm12(QWidget* owner) : QDialog(owner) {
    setObjectName("Form12");
    setWindowTitle(QStringLiteral("Nastavení komunikační adresy a rychlosti"));
    FixDialogSize(this, 393, 200);
    QStringList speeds;
    for (const char* s : NastavAdr::kSpeedItems) speeds << QString::fromUtf8(s);
    Label1 = MakeLabel(this, "Label1", QStringLiteral("Adresa modulu  (0-255)"), 40, 36);
    Edit1 = MakeEdit(this, "Edit1", 208, 32, 145);
    Label2 = MakeLabel(this, "Label2", QStringLiteral("Komunikační rychlost"), 40, 76);
    ComboBox1 = MakeCombo(this, "ComboBox1", 208, 72, 145, speeds);
    Button1 = MakeButton(this, "Button1", QStringLiteral("Zapsat"), 24, 128);
    Button2 = MakeButton(this, "Button2", QStringLiteral("Přečíst"), 112, 128);
    Button3 = MakeButton(this, "Button3", QStringLiteral("Ok"), 200, 128);
    Button4 = MakeButton(this, "Button4", QStringLiteral("Cancel"), 288, 128);
    Panel = MakeDialogStatusBar(this, 250);
    connect(Button1, &QPushButton::clicked, this, &TForm12::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm12::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm12::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm12::Button4Click);
}

void TForm12::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        CenterOnScreen(this);
        FormShow();
    }
}

void TForm12::FormShow() {
    if (!data_) return;
    record_ = data_->Config;
    ZapisOkno(record_);
    Panel->setText(QStringLiteral(" "));
}

void TForm12::ZapisOkno(const ModuleConfig& record) {
    Edit1->setText(QString::number(record.Address));
    ComboBox1->setCurrentIndex(NastavAdr::SpeedPositionOf(record.SpeedCode));
}

bool TForm12::PrectiOkno(ModuleConfig& record) {
    LabelSink sink(Panel);
    return NastavAdr::TakeEntries(S(Edit1->text()), ComboBox1->currentIndex(), record, sink);
}

// A running sequence lets events through between its requests; the buttons are off
// meanwhile so that a second press cannot start a second sequence.
void TForm12::SetBusy(bool busy) {
    busy_ = busy;
    for (QPushButton* b : {Button1, Button2, Button3, Button4}) b->setEnabled(!busy);
}

void TForm12::Button1Click() {
    if (!data_ || busy_) return;
    LabelSink sink(Panel);
    if (!HasLink(*data_)) {
        sink.Status(kNoLinkText);
        return;
    }
    if (!PrectiOkno(record_)) return;
    SetBusy(true);
    NastavAdr::ZapisData(*data_, record_, sink);
    SetBusy(false);
}

void TForm12::Button2Click() {
    if (!data_ || busy_) return;
    LabelSink sink(Panel);
    if (!HasLink(*data_)) {
        sink.Status(kNoLinkText);
        return;
    }
    SetBusy(true);
    NastavAdr::PrectiData(*data_, record_, sink);
    SetBusy(false);
    ZapisOkno(record_);
}

void TForm12::Button3Click() {
    if (!data_ || busy_) return;
    if (PrectiOkno(record_)) data_->Config = record_;
    accept();
}

void TForm12::Button4Click() { reject(); }

// Closing (Cancel, Esc, the close button) waits for a running sequence to end.
void TForm12::reject() {
    if (!busy_) QDialog::reject();
}
