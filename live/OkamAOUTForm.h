// The immediate output values window (logic in OkamAOUT).
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>

#include "base/Dekl.h"
#include "live/OkamAOUT.h"
#include "ui/FormKit.h"

class TForm3 : public SessionDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* owner = nullptr);
    void SetData(TData* shared) { data_ = shared; }
    const OkamAOUT::ModeBytes& Modes() const { return modes_.mode; }

public slots:
    void FormShow();
    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TData* data_ = nullptr;
    uint8_t moduleAddress_ = 0;
    OkamAOUT::OutputModes modes_{};
    void MarkRefused(int output);
    std::array<QLineEdit*, 4> edits_{};
    std::array<QLabel*, 4> labels_{};
    std::array<QLabel*, 4> names_{};
    QPushButton *Button1, *Button2;
    QLabel* Panel;
    QLabel* LabelVystup;  // the output a write stopped at, beside the status text
};
