/*
 * Drives one dialog with two uses: saving a module's configuration to a profile file, and
 * restoring a module from such a file. SetFile must choose the use and the path before the dialog
 * is shown, because showing it starts the work at once. Saving reads the module and writes the
 * file in one go; restoring loads the file, reads the module, lists the differences and waits for
 * the write button. Module traffic runs in the first function given to RunSequence and hands its
 * results over in shared objects; the second function moves them into the dialog's members and
 * widgets. The difference list and the write plan are derived from the last full module image, the
 * loaded profile and the two check boxes.
 */
#include "config/ProfileForm.h"

#include <QHeaderView>
#include <QShowEvent>
#include <chrono>

#include "base/Files.h"
#include "base/Plural.h"
#include "base/Text.h"
#include "link/ConfigMemory.h"
#include "link/RBxxx.h"
#include "ui/Text.h"

namespace {

QString ReadProgress(int percent) {
    return QTr(" Probíhá čtení konfigurace z modulu (%1 %)").arg(percent);
}

// The division is in whole numbers and rounds down: 3 of 8 gives 37 %. A total of zero counts as
// finished, 100 %, which also avoids dividing by zero.
std::string Percent(const char* what, int done, int total) {
    return std::string(what) + " (" + std::to_string(total > 0 ? done * 100 / total : 100) + " %)";
}

std::string Bytes(size_t n) { return BytesText(n); }

// "v 1 položce", "ve 3 položkách".
std::string InItems(size_t n) {
    // Czech changes both the noun ending and the preposition: 1 takes the singular, 3 and 4 take
    // "ve", while 2, 5 and more take "v".
    if (n == 1) return TrF("v {1} položce", n);
    return n == 3 || n == 4 ? TrF("ve {1} položkách", n) : TrF("v {1} položkách", n);
}

// Being enabled but neither selectable nor editable keeps a cell readable and untouched by clicks.
// The table takes ownership of the item once it is set.
QTableWidgetItem* Cell(const std::string& text) {
    auto* item = new QTableWidgetItem(Q(text));
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

}  // namespace

TFormProfil::TFormProfil(QWidget* owner) : SessionDialog(owner) {
    setObjectName("FormProfil");
    FixDialogSize(this, 640, 450);
    Label1 = MakeLabel(this, "Label1", QString(), 16, 12);
    Label2 = MakeLabel(this, "Label2", QString(), 16, 32);
    for (QLabel* l : {Label1, Label2}) l->setFixedWidth(608);
    Table1 = new QTableWidget(this);
    Table1->setObjectName("Table1");
    Table1->setGeometry(16, 56, 608, 262);
    Table1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table1->setSelectionMode(QAbstractItemView::NoSelection);
    Table1->verticalHeader()->setVisible(false);
    Table1->horizontalHeader()->setStretchLastSection(true);
    Table1->verticalHeader()->setDefaultSectionSize(20);
    Table1->setWordWrap(false);
    CheckBox1 = new QCheckBox(QTr("Zapsat i adresu a rychlost modulu"), this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setGeometry(16, 324, 608, 20);
    CheckBox2 = new QCheckBox(
        QTr("Zapsat i kalibrační konstanty (patří převodníkům jednoho kusu modulu)"), this);
    CheckBox2->setObjectName("CheckBox2");
    CheckBox2->setGeometry(16, 346, 608, 20);
    Label3 = MakeLabel(this, "Label3", QString(), 16, 368);
    Label3->setWordWrap(true);
    Label3->setGeometry(16, 368, 608, 30);
    Button1 = MakeButton(this, "Button1", QTr("Zapsat"), 16, 402);
    Button2 = MakeButton(this, "Button2", QTr("Porovnat znovu"), 104, 402, 100);
    Button3 = MakeButton(this, "Button3", QTr("Zavřít"), 549, 402);
    Panel = MakeDialogStatusBar(this, 640);

    connect(Button1, &QPushButton::clicked, this, &TFormProfil::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TFormProfil::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TFormProfil::Button3Click);
    connect(CheckBox1, &QCheckBox::toggled, this, &TFormProfil::ScopeChanged);
    connect(CheckBox2, &QCheckBox::toggled, this, &TFormProfil::ScopeChanged);
    // Gives the mode, the columns and the button states defined values until a caller names a real
    // file.
    SetFile(Mode::Restore, QString());
}

void TFormProfil::SetFile(Mode mode, const QString& path) {
    mode_ = mode;
    path_ = path;
    const bool restore = mode == Mode::Restore;
    setWindowTitle(restore ? QTr("Obnovení konfigurace ze souboru")
                           : QTr("Uložení konfigurace do souboru"));
    for (QWidget* w :
         std::initializer_list<QWidget*>{CheckBox1, CheckBox2, Label3, Button1, Button2})
        w->setVisible(restore);
    // Clearing drops cells and headers but keeps the table's dimensions, so the rows are removed
    // separately. The column count is set before the labels below, since labels go only to columns
    // that exist.
    Table1->clear();
    Table1->setRowCount(0);
    // Saving has no choices below the table: it takes their place.
    Table1->setGeometry(16, 56, 608, restore ? 262 : 334);
    if (restore) {
        Table1->setColumnCount(4);
        Table1->setHorizontalHeaderLabels(
            {QTr("Položka"), QTr("Modul"), QTr("Soubor"), QTr("Zapíše se")});
        Table1->setColumnWidth(0, 190);
        Table1->setColumnWidth(1, 140);
        Table1->setColumnWidth(2, 140);
    } else {
        Table1->setColumnCount(2);
        Table1->setHorizontalHeaderLabels({QTr("Položka"), QTr("Hodnota")});
        Table1->setColumnWidth(0, 230);
    }
    // Stays disabled until a comparison finds at least one byte to write.
    Button1->setEnabled(false);
}

void TFormProfil::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimized window is
    // brought back. Reacting to them would repeat the whole load or save.
    if (!event->spontaneous()) {
        CenterOnScreen(this);
        FormShow();
    }
}

void TFormProfil::FormShow() {
    if (!data_) return;
    Label1->setText(QTrF("Soubor: {1}", path_));
    Panel->setText(QStringLiteral(" "));
    if (mode_ == Mode::Save) {
        Label2->setText(QTrF("Modul: {1}", Q(data_->ModuleIdent)));
        if (!HasLink(*data_)) {
            Panel->setText(QString::fromUtf8(Tr(kNoLinkText)));
            return;
        }
        Save();
        return;
    }
    // Nothing is read from the module before the file has proved to be a sound profile.
    const std::string path = S(path_);
    if (!SpecialFileKind(path).empty() && !HasLink(*data_)) {
        // Without a link there is nothing to compare with: the file is not even opened.
        Panel->setText(QString::fromUtf8(Tr(kNoLinkText)));
        Button2->setEnabled(false);
        return;
    }
    // The worker fills its own profile and the completion copies it into profile_ only on success,
    // so the window never sees a half-read one. The completion then goes on to Loaded, just as the
    // direct load below does.
    if (!SpecialFileKind(path).empty()) {
        // A pipe may wait seconds for its writer: it is read off the window thread.
        auto profile = std::make_shared<Profile>();
        auto outcome = std::make_shared<std::pair<int, std::string>>(0, std::string());
        Panel->setText(QTrF(" Čtu soubor {1}…", path_));
        RunSequence(
            Panel,
            [path, profile, outcome](StatusSink&) {
                outcome->first = LoadProfile(path, *profile, outcome->second);
            },
            [this, profile, outcome] {
                loaded_ = outcome->first == 0;
                if (loaded_) profile_ = *profile;
                Loaded(outcome->second);
            });
        return;
    }
    std::string error;
    loaded_ = LoadProfile(path, profile_, error) == 0;
    Loaded(error);
}

// Common end of both ways of loading. A failed load leaves nothing to compare, so the button for
// comparing again goes off too; a good one leads straight to the comparison if there is a link.
void TFormProfil::Loaded(const std::string& error) {
    if (!loaded_) {
        Label2->setText(QString());
        Panel->setText(Q(" " + error));
        Button2->setEnabled(false);
        return;
    }
    std::string taken = profile_.taken;
    // Turns "2026-12-17T14:03:27+01:00" into "2026-12-17 14:03:27+01:00". The length is checked
    // first because the text comes from a file that people may edit.
    if (taken.size() > 10 && taken[10] == 'T') taken[10] = ' ';
    Label2->setText(QTrF("V souboru: modul {1} v.{2}{3}", profile_.identification,
                         profile_.firmware,
                         taken.empty() ? std::string() : TrF(", uložen {1}", taken)));
    if (!HasLink(*data_)) {
        Panel->setText(QString::fromUtf8(Tr(kNoLinkText)));
        return;
    }
    Compare();
}

// The speed option is left unset, so the first check box decides address and speed together.
RestoreOptions TFormProfil::Options() const {
    return RestoreOptions{CheckBox1->isChecked(), CheckBox2->isChecked()};
}

// Reads the module afresh. module_ is replaced only after a complete read, so a failed one leaves
// the earlier image and table in place, with the worker's error text still in the status bar.
void TFormProfil::Compare() {
    auto image = std::make_shared<ConfigImage>();
    auto result = std::make_shared<uint8_t>(0);
    RunSequence(
        Panel,
        [&session = Session(), image, result](StatusSink& sink) {
            sink.Status(S(ReadProgress(0)));
            *result = ReadConfigImage(session, *image, [&sink](int done, int total) {
                sink.Status(Percent(Tr(" Probíhá čtení konfigurace z modulu"), done, total));
            });
            if (*result != 0) sink.Status(" " + session.ResultText(*result));
        },
        [this, image, result] {
            if (*result != 0) return;
            module_ = *image;
            haveModule_ = true;
            ShowDifferences();
        });
}

// Works purely from the images already held, so a changed check box needs no module traffic.
// Differences outside the chosen scope are listed as well, marked "ne", hence the two counts in
// the message: an output value differing in two bytes plus a differing address, with both boxes
// clear, is 2 items but 2 bytes, the address byte not among them.
void TFormProfil::ShowDifferences() {
    differences_ = haveModule_ ? DiffProfile(module_, profile_.image, Options())
                               : std::vector<ProfileDifference>{};
    Table1->setRowCount(static_cast<int>(differences_.size()));
    for (size_t i = 0; i < differences_.size(); ++i) {
        const ProfileDifference& d = differences_[i];
        const int row = static_cast<int>(i);
        Table1->setItem(row, 0, Cell(d.label));
        Table1->setItem(row, 1, Cell(d.moduleText));
        Table1->setItem(row, 2, Cell(d.fileText));
        Table1->setItem(row, 3, Cell(d.inScope ? Tr("ano") : Tr("ne (viz volby níže)")));
    }
    const auto plan = RestorePlan(differences_, profile_.image);
    // If this runs while a sequence still counts as busy, the button stays off here and SetBusy
    // enables it by the same plan test at the end.
    Button1->setEnabled(!Busy() && !plan.empty());
    Label3->setText(CheckBox2->isChecked()
                        ? Q(CalibrationCloneWarning(profile_, data_->ModuleIdent))
                        : QString());
    // With no module image yet, an empty list does not mean equality, so the status text already
    // shown is kept.
    if (!haveModule_) return;
    if (differences_.empty())
        Panel->setText(QTr(" Modul se od souboru neliší."));
    else
        Panel->setText(Q(TrF(" Modul se od souboru liší {1}; zapíše se {2}.",
                             InItems(differences_.size()), Bytes(plan.size()))));
}

void TFormProfil::ScopeChanged() {
    if (mode_ == Mode::Restore && !Busy()) ShowDifferences();
}

// The end of a sequence does not simply re-enable the buttons: writing needs a module image and a
// non-empty plan, comparing needs a loaded file.
void TFormProfil::SetBusy(bool busy) {
    SessionDialog::SetBusy(busy);
    CheckBox1->setEnabled(!busy);
    CheckBox2->setEnabled(!busy);
    if (!busy) {
        Button1->setEnabled(haveModule_ && !RestorePlan(differences_, profile_.image).empty());
        Button2->setEnabled(loaded_);
    }
}

// Writes the plan behind the table as it stands, then reads everything back. The plan is copied
// into both functions, so the completion can match the count of written bytes to the same list.
void TFormProfil::Button1Click() {
    if (!loaded_ || !haveModule_ || !ReadyForModule(data_, Panel)) return;
    const auto plan = RestorePlan(differences_, profile_.image);
    if (plan.empty()) return;
    struct Outcome {
        RestoreOutcome restore;
        uint8_t readResult = 0;
        std::string readText;  // made on the worker: only it may ask the library
        // Tells a check read that was never attempted from one that succeeded, since readResult is
        // 0 in both cases.
        bool read = false;
        ConfigImage after;
    };
    auto out = std::make_shared<Outcome>();
    RunSequence(
        Panel,
        [&session = Session(), plan, out](StatusSink& sink) {
            sink.Status(Percent(Tr(" Probíhá zápis konfigurace do modulu"), 0, 1));
            out->restore = WritePlan(session, plan, [&sink](int done, int total) {
                sink.Status(Percent(Tr(" Probíhá zápis konfigurace do modulu"), done, total));
            });
            // After a link failure a read would fail the same way; otherwise the table shows
            // what the module holds now.
            if (out->restore.result != 0 && out->restore.result != kReadBackMismatch) return;
            out->read = true;
            out->readResult = ReadConfigImage(session, out->after, [&sink](int done, int total) {
                sink.Status(Percent(Tr(" Probíhá kontrolní čtení konfigurace"), done, total));
            });
            if (out->readResult != 0) out->readText = session.ResultText(out->readResult);
        },
        [this, out, plan] {
            const RestoreOutcome& r = out->restore;
            // The program's copy follows the module: what was read back, or else what was
            // written and verified before a failure.
            if (out->read && out->readResult == 0) {
                TakeImageIntoConfig(out->after, data_->Config);
            } else if (r.written > 0) {
                // Writing stops at the first failure, so the verified bytes are exactly the first
                // r.written entries of the plan. If the third of five writes fails, entries 0 and
                // 1 are laid over the earlier image and the rest keep their old values.
                ConfigImage now = module_;
                for (size_t i = 0; i < r.written && i < plan.size(); ++i)
                    now[plan[i].address] = plan[i].value;
                TakeImageIntoConfig(now, data_->Config);
            }
            // Must come before the messages below: ShowDifferences sets a status text of its own,
            // which they replace, and it refreshes differences_, which the AnyInScope test relies
            // on.
            if (out->read && out->readResult == 0) {
                module_ = out->after;
                ShowDifferences();
            }
            // The earliest trouble wins: a failed write, then a failed check read, then remaining
            // differences. Only those in scope count, so an address left out by choice does not
            // spoil the success message.
            if (r.result != 0) {
                Panel->setText(Q(" " + r.message));
            } else if (out->readResult != 0) {
                Panel->setText(Q(TrF(" Kontrolní čtení selhalo: {1}", out->readText)));
            } else if (AnyInScope(differences_)) {
                Panel->setText(Q(TrF(" Po zápisu se modul od souboru stále liší: {1}.",
                                     InScopeLabels(differences_))));
            } else {
                Panel->setText(
                    Q(TrF(" Konfigurace obnovena: zapsáno a ověřeno {1}.", Bytes(r.written))));
            }
        });
}

// Reads the module again but not the file; the profile loaded at the start stays in use.
void TFormProfil::Button2Click() {
    if (!loaded_ || !ReadyForModule(data_, Panel)) return;
    Compare();
}

void TFormProfil::Button3Click() { reject(); }

// Fills the two-column layout that SetFile prepares for saving.
void TFormProfil::ShowImage(const ConfigImage& image) {
    const auto fields = DescribeImage(image);
    Table1->setRowCount(static_cast<int>(fields.size()));
    for (size_t i = 0; i < fields.size(); ++i) {
        Table1->setItem(static_cast<int>(i), 0, Cell(fields[i].label));
        Table1->setItem(static_cast<int>(i), 1, Cell(fields[i].text));
    }
}

// Reading, building the profile and writing the file all happen in the worker. It gets copies of
// the identification and the path, so it does not reach into the dialog's members.
void TFormProfil::Save() {
    struct Outcome {
        // Set only when a step fails; left untouched, it is taken as success.
        Result result;
        ConfigImage image;
    };
    auto out = std::make_shared<Outcome>();
    RunSequence(
        Panel,
        [&session = Session(), out, ident = data_->ModuleIdent, path = S(path_)](StatusSink& sink) {
            sink.Status(Percent(Tr(" Probíhá čtení konfigurace z modulu"), 0, 1));
            const uint8_t read = ReadConfigImage(session, out->image, [&sink](int done, int total) {
                sink.Status(Percent(Tr(" Probíhá čtení konfigurace z modulu"), done, total));
            });
            if (read != 0) {
                out->result = Result::Failure(read, session.ResultText(read));
                return;
            }
            Profile profile;
            std::string error;
            // A profile that cannot be built, for example from a speed code outside 0..8, ends
            // here before the file is touched.
            if (!MakeProfile(out->image, ident, std::chrono::system_clock::now(), profile, error))
                out->result = Result::Refusal(error);
            else if (SaveProfile(profile, path, error) != 0)
                out->result = Result::FileFailure(error);
        },
        [this, out] {
            // Values that were read are shown even if building or saving the profile failed; the
            // status bar then carries the reason.
            if (out->result.Ok() || !out->image.empty()) ShowImage(out->image);
            Panel->setText(out->result.Ok() ? QTrF(" Konfigurace uložena do souboru {1}.", path_)
                                            : Q(" " + out->result.text));
        });
}
