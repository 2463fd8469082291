#include "live/OkamAOUTForm.h"

#include <QShowEvent>

#include "live/OkamAOUT.h"
#include "shell/FormKit.h"

TForm3::TForm3(QWidget* owner) : QDialog(owner) {
    setObjectName("Form3");
    setWindowTitle(QStringLiteral("Analogové výstupy"));
    FixDialogSize(this, 322, 220);
    for (int i = 0; i < 4; ++i) {
        const int y = 24 + 32 * i;
        MakeLabel(this, ("Label" + QByteArray::number(i + 1)).constData(),
                  QStringLiteral("AOUT") + QString::number(i), 16, y + 4);
        edits_[i] = MakeEdit(this, ("Edit" + QByteArray::number(i + 1)).constData(), 72, y, 97);
        labels_[i] = MakeLabel(this, ("Label" + QByteArray::number(i + 5)).constData(),
                               QStringLiteral("???"), 180, y + 4);
        labels_[i]->setFixedWidth(136);
    }
    Button1 = MakeButton(this, "Button1", QStringLiteral("Zápis"), 72, 160);
    Button2 = MakeButton(this, "Button2", QStringLiteral("Cancel"), 180, 160);
    Panel = MakeDialogStatusBar(this, 322);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, edits_[0]);
    for (int i = 1; i < 4; ++i) setTabOrder(edits_[i - 1], edits_[i]);
    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm3::Button2Click);
}

void TForm3::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        CenterOnScreen(this);
        FormShow();
    }
}

void TForm3::FormShow() {
    if (!data_) return;
    moduleAddress_ = data_->ModuleAddress;
    for (QLineEdit* e : edits_) e->setText(QStringLiteral("0"));
    const OkamAOUT::OutputModes modes = OkamAOUT::ReadOutputModes(*data_, moduleAddress_);
    modes_ = modes.mode;
    for (int i = 0; i < 4; ++i) labels_[i]->setText(Q(modes.label[i]));
}

void TForm3::Button1Click() {
    if (!data_) return;
    std::array<std::string, 4> texts;
    for (int i = 0; i < 4; ++i) texts[i] = S(edits_[i]->text());
    LabelSink sink(Panel);
    OkamAOUT::WriteOutputs(*data_, moduleAddress_, modes_, texts, sink);
}

void TForm3::Button2Click() { reject(); }
