// The output calibration dialog (logic in KalibraceVystupu).
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>

#include "config/KalibraceVystupu.h"

class TFormKalibraceVystupu : public QDialog, private CalibrationView {
    Q_OBJECT
public:
    explicit TFormKalibraceVystupu(QWidget* owner = nullptr);
    void SetData(TData* shared);
    const CalibrationProcedure& Procedure() const { return *procedure_; }

public slots:
    void FormCreate();
    void Button1Click();
    void Button2Click();
    void Button4Click();
    void Button3Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Status(const std::string& text) override;
    void AppendLine(const std::string& line) override;

    std::unique_ptr<CalibrationProcedure> procedure_;
    QComboBox* ComboBox2;
    QLineEdit* Edit2;
    QPlainTextEdit* Memo1;
    QPushButton *Button1, *Button2, *Button3, *Button4;
    QLabel* Panel;
};
