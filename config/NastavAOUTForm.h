// The analog output configuration dialog (logic in NastavAOUT).
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>

#include "shell/Dekl.h"

class TForm4 : public QDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget* owner = nullptr);
    void SetData(TData* shared) { data_ = shared; }
    const ModuleConfig& WorkingRecord() const { return record_; }

    void PrectiData(ModuleConfig& record);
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
};
