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
#include "ui/FormKit.h"

class TFormKalibraceVystupu : public SessionDialog, private CalibrationView {
    Q_OBJECT
public:
    explicit TFormKalibraceVystupu(QWidget* owner = nullptr);
    ~TFormKalibraceVystupu() override;
    void SetData(TData* shared);
    void SetSession(ModuleSession* session) override;
    // The procedure reads the step and the link at each press; it runs on the worker.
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
    // Called on the worker; both reach the window in order.
    void Status(const std::string& text) override;
    void AppendLine(const std::string& line) override;
    void Press(std::function<void(CalibrationProcedure&)> step);

    TData* data_ = nullptr;

    std::unique_ptr<CalibrationProcedure> procedure_;
    QComboBox* ComboBox2;
    QLineEdit* Edit2;
    QPlainTextEdit* Memo1;
    QPushButton *Button1, *Button2, *Button3, *Button4;
    QLabel* Panel;
};
