// The scan window: finds the modules on a line (the logic lives in BusScan) and hands a found
// one back to the connection dialog.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Dekl.h"
#include "connection/BusScan.h"
#include "ui/FormKit.h"

// The entries of a scan window's address range, speed and parity boxes, for TakeScanEntries.
ScanEntries ScanEntriesOf(const QLineEdit* first, const QLineEdit* last,
                          const std::array<QCheckBox*, 9>& speeds,
                          const std::array<QCheckBox*, 3>& parities, bool modbus);

class TFormHledani : public SessionDialog {
    Q_OBJECT
public:
    explicit TFormHledani(QWidget* owner = nullptr);
    void SetData(TData* shared) { data_ = shared; }
    // The interface chosen in the connection dialog (opened for the scan when no link is
    // open) and its parity list position (-1: none).
    void SetInterface(const LinkTarget& chosen, int parityPosition);

    // The module taken with "Převzít a připojit", once the window has closed with it.
    const std::optional<FoundModule>& Taken() const { return taken_; }

    // The settings file in which every scan window of the program keeps its choices (section
    // [Hledání]); empty: they are kept for the run of the program only. Another file than
    // before forgets what this run kept.
    static void SetSettingsPath(const std::string& path);

    // For Export: the path a save dialog would give (tests set it); save is always true here.
    void SetFileChooser(std::function<QString(bool save, const QString& filter)> chooser) {
        chooser_ = [chooser = std::move(chooser)](bool save, const QString& filter,
                                                  const QString&) { return chooser(save, filter); };
    }
    // The same with the name the dialog proposes.
    void SetFileChooser(
        std::function<QString(bool save, const QString& filter, const QString& proposed)> chooser) {
        chooser_ = std::move(chooser);
    }

public slots:
    void FormShow();
    void ButtonHledatClick();
    void ButtonStopClick();
    // Continues a stopped scan from the probe after its last one, keeping what it found.
    void ButtonPokracovatClick();
    void ButtonPrevzitClick();
    // Saves the table as a spreadsheet (CSV) or a printable page (a name ending in .html).
    void ButtonExportClick();
    void ButtonZavritClick();

protected:
    void showEvent(QShowEvent* event) override;
    void SetBusy(bool busy) override;
    void reject() override;

private:
    // The entries as scan options; false with the reason in the status bar.
    bool ReadOptions(ScanOptions* options);
    void AddFound(const FoundModule& module);
    void ShowProgress(const ScanProgress& progress);
    void ShowOutcome(const ScanOutcome& outcome);
    void UpdateTakeButton();
    void UpdateExportButton();
    // Keeps the speeds, parities, range and allowance of options for the next window, in the
    // settings file when there is one.
    void Remember(const ScanOptions& options);
    // Puts remembered choices into the entries; the parities wait for FormShow, which knows
    // whether the line is Modbus RTU.
    void Restore();
    void StartScan(const ScanOptions& options);
    // A changed entry makes the next scan a new one: there is nothing to continue.
    void ForgetResume();

    TData* data_ = nullptr;
    LinkTarget chosen_;
    int parityPosition_ = -1;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::vector<FoundModule> found_;
    std::optional<FoundModule> taken_;
    std::shared_ptr<ScanOutcome> outcome_;
    std::optional<ScanOptions> resume_;              // what "Pokračovat" runs
    std::chrono::steady_clock::duration elapsed_{};  // of the scan and its continuations
    std::vector<uint32_t> rememberedParities_;
    uint8_t kind_ = itCom;
    std::function<QString(bool, const QString&, const QString&)> chooser_;

    QLabel *LabelRozhrani, *LabelRozhraniText, *LabelRychlosti, *LabelParita, *LabelAdresy,
        *LabelAdresyDo, *LabelRezerva, *LabelPrubeh, *LabelNalezene, *Panel1;
    std::array<QCheckBox*, 9> CheckBoxRychlost{};
    std::array<QCheckBox*, 3> CheckBoxParita{};
    QCheckBox* CheckBoxPrvni;
    QLineEdit *EditOd, *EditDo, *EditRezerva;
    QPushButton *ButtonHledat, *ButtonStop, *ButtonPokracovat, *ButtonPrevzit, *ButtonExport,
        *ButtonZavrit;
    QProgressBar* ProgressBar1;
    QTreeWidget* ListNalezene;
};
