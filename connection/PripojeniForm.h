// The connection dialog: chooses the interface kind and its parameters, opens the link and
// identifies the module (the logic lives in Pripojeni).
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <optional>
#include <string>

#include "base/Dekl.h"
#include "connection/BusScan.h"
#include "ui/FormKit.h"

class TFormPripojeni : public SessionDialog {
    Q_OBJECT
public:
    explicit TFormPripojeni(QWidget* owner = nullptr);
    ~TFormPripojeni() override;
    void SetData(TData* shared) { data_ = shared; }

public slots:
    void FormShow();
    void ComboBox2Change(int index);
    void Button1Click();
    void Button2Click();
    void ButtonHledatClick();

protected:
    void showEvent(QShowEvent* event) override;

    // Fills the serial device choice for the interface the controls name now.
    void FillDeviceChoice();

private:
    void ApplyLayout(int kind);
    // The device the row names (empty: the default rule); nothing when the row is not offered
    // or a variable decides.
    std::optional<std::string> DeviceChosen() const;

    TData* data_ = nullptr;
    // The module taken from the scan window, for the connection that follows.
    std::optional<FoundModule> taken_;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Panel1;
    QLineEdit *Edit1, *Edit2, *Edit3, *Edit4;
    QComboBox *ComboBox1, *ComboBox2, *ComboBox3, *ComboBox4;
    QRadioButton *RadioButton1, *RadioButton2;
    QPushButton *Button1, *Button2, *ButtonHledat;
    // The serial device to open, beside the specified controls.
    QLabel* LabelZarizeni;
    QComboBox* ComboBoxZarizeni;
};
