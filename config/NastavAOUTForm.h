// The analog output configuration dialog (logic in NastavAOUT).
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>

#include "base/Dekl.h"
#include "ui/FormKit.h"

class TForm4 : public SessionDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget* owner = nullptr);
    void SetData(TData* shared) { data_ = shared; }
    const ModuleConfig& WorkingRecord() const { return record_; }

    // Start the read or the write of the record as a sequence; a read's record comes back
    // into the working copy and the window at its end.
    void PrectiData(const ModuleConfig& record);
    void ZapisData(const ModuleConfig& record);
    bool PrectiOkno(ModuleConfig& record);
    void ZapisOkno(const ModuleConfig& record);

public slots:
    void FormShow();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TData* data_ = nullptr;
    ModuleConfig record_;
    std::array<QComboBox*, 4> ranges_{};
    std::array<QComboBox*, 4> formats_{};
    std::array<QLineEdit*, 4> edits_{};
    QPushButton *Button1, *Button2, *Button3, *Button4;
    QLabel* Panel;
    QLabel* LabelChyba;  // after a failed write: the field, and what the window shows
};
