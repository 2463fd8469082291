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
#include <memory>
#include <optional>
#include <vector>

#include "base/Dekl.h"
#include "connection/BusScan.h"
#include "ui/FormKit.h"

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

public slots:
    void FormShow();
    void ButtonHledatClick();
    void ButtonStopClick();
    void ButtonPrevzitClick();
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
    // Keeps the speeds, range and allowance for the next window of this run.
    void Remember();

    TData* data_ = nullptr;
    LinkTarget chosen_;
    int parityPosition_ = -1;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::vector<FoundModule> found_;
    std::optional<FoundModule> taken_;
    std::shared_ptr<ScanOutcome> outcome_;
    uint8_t kind_ = itCom;

    QLabel *LabelRozhrani, *LabelRozhraniText, *LabelRychlosti, *LabelParita, *LabelAdresy,
        *LabelAdresyDo, *LabelRezerva, *LabelPrubeh, *LabelNalezene, *Panel1;
    std::array<QCheckBox*, 9> CheckBoxRychlost{};
    std::array<QCheckBox*, 3> CheckBoxParita{};
    QCheckBox* CheckBoxPrvni;
    QLineEdit *EditOd, *EditDo, *EditRezerva;
    QPushButton *ButtonHledat, *ButtonStop, *ButtonPrevzit, *ButtonZavrit;
    QProgressBar* ProgressBar1;
    QTreeWidget* ListNalezene;
};
