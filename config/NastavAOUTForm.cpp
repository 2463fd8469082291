/*
 * Shows the four outputs' settings in a dialog and runs their transfer to and from the module as
 * sequences of the base dialog. A working record sits between the shared configuration and the
 * widgets: showing the dialog fills it from the shared data, the read and write buttons exchange
 * it with the module, and Ok copies it back to the shared data. Each transfer has two parts, one
 * that talks to the module and one that brings the result into the window. SetData has to come
 * before a transfer is started.
 */
#include "config/NastavAOUTForm.h"

#include <QShowEvent>
#include <memory>

#include "config/NastavAOUT.h"
#include "ui/FormKit.h"
#include "ui/Text.h"

TForm4::TForm4(QWidget* owner) : SessionDialog(owner) {
    setObjectName("Form4");
    setWindowTitle(QTr("Nastavení analogových výstupů"));
    FixDialogSize(this, 541, 242);
    QStringList rangeItems, formatItems;
    // The list position is used directly as the range or format code, so the order of these items
    // must match the codes stored in the module.
    for (const char* r : kRangeItems) rangeItems << QString::fromUtf8(r);
    for (const char* f : kFormatItems) formatItems << QString::fromUtf8(f);

    MakeLabel(this, "Label6", QTr("Rozsah"), 72, 16);
    MakeLabel(this, "Label7", QTr("Formát dat, jednotka"), 184, 16);
    MakeLabel(this, "Label1", QTr("Inicializační hodnota  [mV]"), 384, 16);
    // One row per output, 32 pixels apart. For i = 2, y is 104 and the row holds Label4, ComboBox3
    // for the range, ComboBox7 for the format and Edit3.
    for (int i = 0; i < 4; ++i) {
        const int y = 40 + 32 * i;
        MakeLabel(this, ("Label" + QByteArray::number(i + 2)).constData(),
                  QStringLiteral("AOUT") + QString::number(i), 16, y + 4);
        ranges_[i] = MakeCombo(this, ("ComboBox" + QByteArray::number(i + 1)).constData(), 72, y,
                               105, rangeItems);
        formats_[i] = MakeCombo(this, ("ComboBox" + QByteArray::number(i + 5)).constData(), 184, y,
                                185, formatItems);
        edits_[i] = MakeEdit(this, ("Edit" + QByteArray::number(i + 1)).constData(), 384, y, 137);
        edits_[i]->setToolTip(QTr("Napětí, které výstup AOUT%1 dává po zapnutí modulu, "
                                  "v mV (-10000 až 10000)")
                                  .arg(i));
        ranges_[i]->setCurrentIndex(0);
        formats_[i]->setCurrentIndex(0);
    }
    Button1 = MakeButton(this, "Button1", QTr("Zapsat"), 72, 180);
    Button2 = MakeButton(this, "Button2", QTr("Přečíst"), 168, 180);
    Button3 = MakeButton(this, "Button3", QStringLiteral("Ok"), 352, 180);
    Button4 = MakeButton(this, "Button4", QStringLiteral("Cancel"), 446, 180);
    // Below the buttons, apart from the specified status text: the field a failed write
    // stopped at. A longer text grows the window downward and moves no button.
    auto* failed = new StatusPanel(this);
    LabelChyba = failed;
    LabelChyba->setObjectName("LabelChyba");
    LabelChyba->setGeometry(16, 207, 509, 15);
    failed->SetRoomBelow(221);
    Panel = MakeDialogStatusBar(this, 541);

    // Tab goes from the first initial value to the buttons, then through the ranges, the formats
    // and the other three initial values. Each call links one neighbour to the next, so the calls
    // must run in array order.
    QWidget* order[] = {edits_[0],   Button1,    Button2,    Button3,     Button4,     ranges_[0],
                        ranges_[1],  ranges_[2], ranges_[3], formats_[0], formats_[1], formats_[2],
                        formats_[3], edits_[1],  edits_[2],  edits_[3]};
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm4::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm4::Button4Click);
}

void TForm4::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show event comes from the window system, for example when a minimized window
    // is restored. Reloading then would discard what the user has typed.
    if (!event->spontaneous()) {
        CenterOnOwnersScreen(this);
        FormShow();
    }
}

// Starts again from the shared configuration at each showing, so edits left from an earlier one
// are dropped. Without shared data the window stays as it is.
void TForm4::FormShow() {
    if (!data_) return;
    record_ = data_->Config;
    ZapisOkno(record_);
    Panel->setText(QStringLiteral(" "));
}

void TForm4::PrectiData(const ModuleConfig& record) {
    LabelChyba->setText(QString());
    // The sequence fills a copy, so a read that fails halfway leaves the working record untouched.
    // The shared pointers carry the copy and its outcome from the first callable to the second and
    // keep them alive between the two.
    auto read = std::make_shared<ModuleConfig>(record);
    auto ok = std::make_shared<bool>(false);
    RunSequence(
        Panel,
        [&session = Session(), data = *data_, read, ok](StatusSink& sink) {
            *ok = NastavAOUT::ReadOutputConfiguration(session, data, *read, sink).Ok();
        },
        [this, read, ok] {
            // A failed read leaves the window as it was: what it shows is no module's value.
            if (!*ok) return;
            record_ = *read;
            ZapisOkno(record_);
        });
}

// Changes the module and the working record, not the shared configuration; that is left to
// Button3Click.
void TForm4::ZapisData(const ModuleConfig& record) {
    auto outcome = std::make_shared<NastavAOUT::WriteOutcome>();
    LabelChyba->setText(QString());
    RunSequence(
        Panel,
        [&session = Session(), data = *data_, record, outcome](StatusSink& sink) {
            *outcome = NastavAOUT::WriteOutputConfigurationAndConfirm(session, data, record, sink);
        },
        // What the module now holds, as the module's own numbers ("$1F4" shows as 500); after
        // a failure the values read back from it, and a line naming the field that failed.
        [this, record, outcome] {
            if (outcome->result.Ok()) {
                ZapisOkno(record);
                return;
            }
            // When the read back failed as well, the typed entries stay in the window and the note
            // below says that the module's values could not be read.
            if (outcome->readBack) {
                record_ = outcome->module;
                ZapisOkno(record_);
            }
            LabelChyba->setText(Q(outcome->note));
        });
}

// Gathers the widgets' contents and leaves the checking to TakeEntries, whose message lands in the
// status panel. On false, record may already hold some of the new initial values.
bool TForm4::PrectiOkno(ModuleConfig& record) {
    std::array<std::string, 4> texts;
    std::array<int, 4> ranges{}, formats{};
    for (int i = 0; i < 4; ++i) {
        texts[i] = S(edits_[i]->text());
        ranges[i] = ranges_[i]->currentIndex();
        formats[i] = formats_[i]->currentIndex();
    }
    LabelSink sink(Panel);
    return NastavAOUT::TakeEntries(texts, ranges, formats, record, sink);
}

void TForm4::ZapisOkno(const ModuleConfig& record) {
    for (int i = 0; i < 4; ++i) {
        edits_[i]->setText(QString::number(record.InitialValue[i]));
        // A code outside the four list items, possible in a record that did not come from the
        // module, shows as an empty selection instead of a wrong item.
        ranges_[i]->setCurrentIndex(record.Range[i] < 4 ? record.Range[i] : -1);
        formats_[i]->setCurrentIndex(record.Format[i] < 4 ? record.Format[i] : -1);
    }
}

void TForm4::Button2Click() {
    if (!ReadyForModule(data_, Panel)) return;
    // The working record is passed as the base of the read, so its fields that the read does not
    // cover come back unchanged.
    PrectiData(record_);
}

void TForm4::Button1Click() {
    if (!ReadyForModule(data_, Panel)) return;
    // Entries are parsed into the working record first; if one is rejected, nothing is sent to the
    // module.
    if (PrectiOkno(record_)) ZapisData(record_);
}

void TForm4::Button3Click() {
    // Ignored while a sequence runs, because its end may still replace the working record.
    if (!data_ || Busy()) return;
    // The one place in this dialog where the shared configuration changes, and only after all
    // entries were accepted. It sends nothing to the module.
    if (PrectiOkno(record_)) data_->Config = record_;
    accept();
}

// The shared configuration keeps its values, but whatever was already written to the module stays
// there.
void TForm4::Button4Click() { reject(); }
