// The address and speed dialog (logic in NastavAdr).
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/Dekl.h"
#include "ui/FormKit.h"

class TForm12 : public SessionDialog {
    Q_OBJECT
public:
    explicit TForm12(QWidget* owner = nullptr);
    void SetData(TData* shared) { data_ = shared; }
    const ModuleConfig& WorkingRecord() const { return record_; }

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
    // When the module will answer at what its memory now holds (empty: it does already).
    void ShowPowerCycleHint(const ModuleConfig& record);
    void SetHint(const QString& hint);

    TData* data_ = nullptr;
    ModuleConfig record_;
    QLabel *Label1, *Label2, *Panel;
    StatusPanel* LabelPoZapisu;
    QLineEdit* Edit1;
    QComboBox* ComboBox1;
    QPushButton *Button1, *Button2, *Button3, *Button4;
};
