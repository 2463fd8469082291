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
#include <QTreeWidget>
#include <array>
#include <atomic>
#include <memory>

#include "base/Dekl.h"
#include "site/SiteCheck.h"
#include "site/SiteFile.h"
#include "ui/FormKit.h"

class TFormInstalace : public SessionDialog {
    Q_OBJECT
public:
    explicit TFormInstalace(QWidget* owner = nullptr);
    void SetData(TData* shared) { data_ = shared; }

    // For the buttons that ask for a file: the path a dialog would give (tests set it).
    void SetFileChooser(std::function<QString(bool save, const QString& filter)> chooser) {
        chooser_ = std::move(chooser);
    }
    // For Replace: whether the user agrees (tests set it).
    void SetConfirmation(std::function<bool(const QString& question)> confirm) {
        confirm_ = std::move(confirm);
    }
    const Site& CurrentSite() const { return site_; }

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
    QString Choose(bool save, const QString& filter);

    TData* data_ = nullptr;
    Site site_;
    QString path_;
    int lineIndex_ = -1;
    SiteOutcome shown_;  // the findings in the table, in its order
    std::shared_ptr<std::atomic<bool>> stop_;
    std::function<QString(bool, const QString&)> chooser_;
    std::function<bool(const QString&)> confirm_;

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
