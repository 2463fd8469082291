// The status register monitor window (logic in StatReg).
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <array>

#include "shell/Dekl.h"

class TForm15 : public QDialog {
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

protected:
    void showEvent(QShowEvent* event) override;

private:
    TData* data_ = nullptr;
    uint8_t pollAddress_ = 0;
    bool polling_ = false;
    std::array<QLabel*, 32> values_{};
    QTimer* Timer1;
    QPushButton *Button1, *Button2;
    QLabel* Panel;
};
