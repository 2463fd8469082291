#include "live/OkamAOUTForm.h"

#include <QShowEvent>
#include <memory>

#include "live/OkamAOUT.h"
#include "ui/FormKit.h"

TForm3::TForm3(QWidget* owner) : SessionDialog(owner) {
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

// The mode bytes are read off the window thread; "Zápis" waits for them (its button is off).
void TForm3::FormShow() {
    if (!data_) return;
    moduleAddress_ = data_->ModuleAddress;
    for (QLineEdit* e : edits_) e->setText(QStringLiteral("0"));
    modes_ = {};
    if (data_->LinkHandle == 0) {  // nothing to send: every read counts as failed
        for (QLabel* label : labels_) label->setText(QStringLiteral("???"));
        return;
    }
    auto modes = std::make_shared<OkamAOUT::OutputModes>();
    RunSequence(
        Panel,
        [&session = Session(), data = *data_, address = moduleAddress_, modes](StatusSink&) {
            *modes = OkamAOUT::ReadOutputModes(session, data, address);
        },
        [this, modes] {
            modes_ = modes->mode;
            for (int i = 0; i < 4; ++i) labels_[i]->setText(Q(modes->label[i]));
        });
}

void TForm3::Button1Click() {
    if (!ReadyForModule(data_, Panel)) return;
    std::array<std::string, 4> texts;
    for (int i = 0; i < 4; ++i) texts[i] = S(edits_[i]->text());
    RunSequence(Panel, [&session = Session(), data = *data_, address = moduleAddress_,
                        modes = modes_, texts](StatusSink& sink) {
        OkamAOUT::WriteOutputs(session, data, address, modes, texts, sink);
    });
}

void TForm3::Button2Click() { reject(); }
