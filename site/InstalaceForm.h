// The installation window: a site file opened or saved, the line's modules saved from the bus,
// checked against the record, a missing one replaced, the result exported. The work runs on
// the session's worker (SiteCheck); the window shows what comes back.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <array>
#include <atomic>
#include <memory>

#include "base/Dekl.h"
#include "site/ReplaceChoice.h"
#include "site/SiteCheck.h"
#include "site/SiteFile.h"
#include "ui/FormKit.h"

// Where the replacement of a missing module is: a place (address, speed, on Modbus RTU
// parity; a factory-fresh module's by default), or the one module a scan finds away from the
// recorded places. Accepting it with entries that make no place keeps it open with the reason.
class TFormNahradit : public QDialog {
    Q_OBJECT
public:
    TFormNahradit(QWidget* owner, const SiteModule& record, bool modbus);
    ReplaceEntries Entries() const;
    // The question as it reads now (it follows the entries).
    QString Question() const { return LabelOtazka->text(); }
    void accept() override;

    QRadioButton *RadioMisto, *RadioHledat;
    QLineEdit* EditAdresa;
    QComboBox *ComboRychlost, *ComboParita;
    QLabel *LabelAdresa, *LabelRychlost, *LabelParita, *LabelOtazka, *LabelChyba;
    QPushButton *ButtonZapsat, *ButtonZrusit;

private:
    void ShowQuestion();
    SiteModule record_;
    bool modbus_;
};

class TFormInstalace : public SessionDialog {
    Q_OBJECT
public:
    explicit TFormInstalace(QWidget* owner = nullptr);
    void SetData(TData* shared) { data_ = shared; }

    // For the buttons that ask for a file: the path a dialog would give (tests set it).
    void SetFileChooser(std::function<QString(bool save, const QString& filter)> chooser) {
        chooser_ = std::move(chooser);
    }
    // The same with the name the dialog proposes (an export: a name of its own beside the
    // record, never the record's).
    void SetFileChooser(
        std::function<QString(bool save, const QString& filter, const QString& proposed)> chooser) {
        chooser3_ = std::move(chooser);
    }
    // For Replace: the source dialog as the user answers it, true when they agree (tests set
    // it; without it the dialog is shown).
    void SetReplaceAnswer(std::function<bool(TFormNahradit& dialog)> answer) {
        answer_ = std::move(answer);
    }
    // For Replace: whether the user agrees to the question, the source left as offered.
    void SetConfirmation(std::function<bool(const QString& question)> confirm) {
        answer_ = [confirm = std::move(confirm)](TFormNahradit& dialog) {
            return confirm(dialog.Question());
        };
    }
    const Site& CurrentSite() const { return site_; }
    const QString& FilePath() const { return path_; }

    // The settings file that keeps the record file and the scan choices between runs (section
    // [Instalace]); they are taken from it now, and written back when a run starts, a file is
    // opened or saved, and when the window closes.
    void SetSettingsPath(const std::string& path);

public slots:
    void FormShow();
    void ButtonOtevritClick();
    void ButtonUlozitClick();
    void ButtonZeSberniceClick();
    void ButtonKontrolaClick();
    void ButtonNahraditClick();
    void ButtonExportClick();
    void ButtonStopClick();
    void ButtonZavritClick();

protected:
    void showEvent(QShowEvent* event) override;
    void SetBusy(bool busy) override;
    void reject() override;

private:
    bool ReadScan(ScanOptions& scan);
    // The link of a run: the session's when open, else the chosen line's interface (for a new
    // line, this connection's).
    bool LinkOptions(SiteLinkOptions& link, bool newLine = false);
    SiteCallbacks Callbacks();
    void ShowLine();
    void ShowFindings();
    void AddRow(const SiteFinding& f);
    void ShowDifferences();
    void ShowProgress(const SiteProgress& p);
    void UpdateButtons();
    const SiteLine* Line() const;
    QString Choose(bool save, const QString& filter, const QString& proposed = QString());
    // Opens the record at path into the window; false with the reason in the status bar.
    bool OpenRecord(const QString& path);
    // Keeps the file and the choices in the settings file.
    void Remember();

    TData* data_ = nullptr;
    Site site_;
    QString path_;
    int lineIndex_ = -1;
    SiteOutcome shown_;  // the findings in the table, in its order
    std::shared_ptr<std::atomic<bool>> stop_;
    std::function<QString(bool, const QString&)> chooser_;
    std::function<QString(bool, const QString&, const QString&)> chooser3_;
    std::function<bool(TFormNahradit&)> answer_;
    std::string settingsPath_;
    QString rememberedFile_;
    std::vector<uint32_t> rememberedParities_;

    QLabel *LabelSoubor, *LabelSouborText, *LabelNazev, *LabelPoznamka, *LabelLinka,
        *LabelRychlosti, *LabelAdresy, *LabelAdresyDo, *LabelPrubeh, *LabelModuly, *LabelRozdily,
        *Panel1;
    QLineEdit *EditNazev, *EditPoznamka, *EditOd, *EditDo;
    QComboBox* ComboLinka;
    std::array<QCheckBox*, 9> CheckBoxRychlost{};
    std::array<QCheckBox*, 3> CheckBoxParita{};
    QCheckBox* CheckBoxUplna;
    QPushButton *ButtonOtevrit, *ButtonUlozit, *ButtonZeSbernice, *ButtonKontrola, *ButtonNahradit,
        *ButtonExport, *ButtonStop, *ButtonZavrit;
    QProgressBar* ProgressBar1;
    QTreeWidget* TableModuly;
    QListWidget* ListRozdily;
};
