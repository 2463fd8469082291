// The status register monitor window (logic in StatReg).
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <array>

#include "base/Dekl.h"
#include "ui/FormKit.h"

class TForm15 : public SessionDialog {
    Q_OBJECT
public:
    explicit TForm15(QWidget* owner = nullptr);
    void SetData(TData* shared) { data_ = shared; }
    uint8_t PollAddress() const { return pollAddress_; }
    QTimer* Timer() const { return Timer1; }

public slots:
    void FormCreate();
    void FormShow();
    void Timer1Timer();
    void Button2Click();
    void Button1Click();
    // Polling stops at once; a poll in flight ends before the dialog closes.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    // Polls and clears leave the buttons as they are: a press during a poll waits for it.
    void SetBusy(bool) override {}

private:
    void ShowBits(const std::array<uint8_t, 4>& bytes);
    void StartClear();

    TData* data_ = nullptr;
    uint8_t pollAddress_ = 0;
    bool clearPending_ = false;
    std::array<QLabel*, 32> values_{};
    QTimer* Timer1;
    QPushButton *Button1, *Button2;
    QLabel* Panel;
};
