#include "live/OkamAOUTForm.h"

#include <QShowEvent>
#include <memory>

#include "live/OkamAOUT.h"
#include "ui/FormKit.h"
#include "ui/Text.h"

TForm3::TForm3(QWidget* owner) : SessionDialog(owner) {
    setObjectName("Form3");
    setWindowTitle(QTr("Analogové výstupy"));
    FixDialogSize(this, 322, 220);
    for (int i = 0; i < 4; ++i) {
        const int y = 24 + 32 * i;
        names_[i] = MakeLabel(this, ("Label" + QByteArray::number(i + 1)).constData(),
                              QStringLiteral("AOUT") + QString::number(i), 16, y + 4);
        // Room for the name in bold too, as a refused output shows it.
        names_[i]->setFixedWidth(54);
        edits_[i] = MakeEdit(this, ("Edit" + QByteArray::number(i + 1)).constData(), 72, y, 97);
        edits_[i]->setToolTip(
            QTr("Hodnota pro AOUT%1 v jednotce a rozsahu podle režimu vpravo").arg(i));
        labels_[i] = MakeLabel(this, ("Label" + QByteArray::number(i + 5)).constData(),
                               QStringLiteral("???"), 180, y + 4);
        labels_[i]->setFixedWidth(136);
    }
    Button1 = MakeButton(this, "Button1", QTr("Zápis"), 72, 160);
    Button2 = MakeButton(this, "Button2", QStringLiteral("Cancel"), 180, 160);
    // Enter in an entry sends, as "Zápis" does.
    Button1->setDefault(true);
    // Below the buttons, apart from the specified status text: the output a write stopped at.
    auto* note = new StatusPanel(this);
    LabelVystup = note;
    LabelVystup->setObjectName("LabelVystup");
    LabelVystup->setGeometry(16, 187, 290, 14);
    note->SetRoomBelow(200);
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
        CenterOnOwnersScreen(this);
        FormShow();
    }
}

// The mode bytes are read off the window thread; "Zápis" waits for them (its button is off).
void TForm3::FormShow() {
    if (!data_) return;
    moduleAddress_ = data_->ModuleAddress;
    for (QLineEdit* e : edits_) e->setText(QStringLiteral("0"));
    modes_ = {};
    MarkRefused(-1);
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
            modes_ = *modes;
            for (int i = 0; i < 4; ++i) labels_[i]->setText(Q(modes->label[i]));
            // "???" alone does not say why: the outputs whose modes are unknown, and the reason.
            if (const std::string unknown = OkamAOUT::UnknownModesText(*modes); !unknown.empty())
                Panel->setText(Q(unknown));
        });
}

// The refused output's name is shown red, with a tip saying why; -1 clears the mark.
void TForm3::MarkRefused(int output) {
    for (int i = 0; i < 4; ++i) {
        const bool refused = i == output;
        names_[i]->setStyleSheet(refused ? QStringLiteral("color: #b00000; font-weight: bold;")
                                         : QString());
        const QString tip = refused
                                ? QTr("Hodnotu pro AOUT%1 nelze zapsat: neodpovídá režimu výstupu "
                                      "(%2) nebo není číslo.")
                                      .arg(i)
                                      .arg(labels_[i]->text())
                                : QString();
        names_[i]->setToolTip(tip);
        edits_[i]->setToolTip(
            refused ? tip
                    : QTr("Hodnota pro AOUT%1 v jednotce a rozsahu podle režimu vpravo").arg(i));
    }
}

void TForm3::Button1Click() {
    if (!ReadyForModule(data_, Panel)) return;
    std::array<std::string, 4> texts;
    for (int i = 0; i < 4; ++i) texts[i] = S(edits_[i]->text());
    auto modes = std::make_shared<OkamAOUT::OutputModes>(modes_);
    auto refused = std::make_shared<int>(-1);
    auto failed = std::make_shared<int>(-1);
    LabelVystup->setText(QString());
    RunSequence(
        Panel,
        [&session = Session(), data = *data_, address = moduleAddress_, modes, refused, failed,
         texts](StatusSink& sink) {
            // A mode lost while the module was out of reach is read again now that it may
            // answer: never a value encoded for a guessed mode.
            OkamAOUT::RereadUnknownModes(session, data, address, *modes);
            OkamAOUT::WriteOutputs(session, data, address, modes->mode, texts, sink, refused.get(),
                                   failed.get());
        },
        [this, modes, refused, failed] {
            LabelVystup->setText(Q(OkamAOUT::WriteNoteText(*refused, *failed, *modes)));
            modes_ = *modes;
            for (int i = 0; i < 4; ++i)
                labels_[i]->setText(modes_.mode[i] ? Q(modes_.label[i]) : QStringLiteral("???"));
            MarkRefused(*refused);
            if (*refused >= 0) {
                QLineEdit* edit = edits_[static_cast<size_t>(*refused)];
                // After the entries are unlocked at the sequence's end.
                OnWindowThread([edit] {
                    edit->setFocus(Qt::OtherFocusReason);
                    edit->selectAll();
                });
            }
        });
}

void TForm3::Button2Click() { reject(); }
