// The window "Kalibrace s měřidlem": the instrument, the outputs and the run's options; Start
// and Stop; a table of the points as they are measured; the certificate and the record saved
// from the last run. The run itself lives in MeterCalibration.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "base/Dekl.h"
#include "base/Settings.h"
#include "config/CalibrationRecord.h"
#include "config/MeterCalibration.h"
#include "ui/FormKit.h"

// The window's plot: the error of one output at each point, as found and as left, against
// the tolerance band, drawn as the certificate draws it.
class TErrorPlot : public QWidget {
    Q_OBJECT
public:
    explicit TErrorPlot(QWidget* owner = nullptr);

    void Clear();
    void SetTolerance(double percent);
    // Names the two passes as a run that adjusts nothing has them.
    void SetVerifyOnly(bool verifyOnly);
    // A point of output as it comes; the plot turns to that output.
    void AddPoint(int output, double spanV, CalibrationStage stage, const CalibrationPoint& point);
    void Show(int output);
    int Shown() const { return shown_; }
    // The output's points as plotted (nothing when it has none).
    const CalibrationOutput* Points(int output) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::map<int, CalibrationOutput> outputs_;
    double tolerancePercent_ = 0.05;
    bool verifyOnly_ = false;
    int shown_ = -1;
};

class TFormKalibraceMeridlem : public SessionDialog {
    Q_OBJECT
public:
    explicit TFormKalibraceMeridlem(QWidget* owner = nullptr);
    ~TFormKalibraceMeridlem() override;

    void SetData(TData* shared) { data_ = shared; }
    // The settings file: the instrument's entries are read from it now and written at Start.
    void SetSettingsPath(const std::string& path);
    // The record of the last run (nothing before the first).
    const std::shared_ptr<CalibrationRecord>& Record() const { return record_; }

public slots:
    void ButtonStartClick();
    void ButtonStopClick();
    void ButtonCertifikatClick();
    void ButtonZaznamClick();
    void ComboMeridloChange();

protected:
    void SetBusy(bool busy) override;
    void reject() override;
    // The file to save to, from a file dialog; empty when cancelled. Tests replace it.
    virtual QString ChooseFile(bool certificate);
    // On the window thread, while the run waits: the operator moves the leads to the output
    // (true) or declines; the operator types a reading (true with volts) or declines.
    virtual bool AskMoveLeads(int output);
    virtual bool AskReading(int output, double& volts);

private:
    // The entries as the run's options; false with the reason in the status bar.
    bool ReadEntries(MeterSettings& settings, MeterCalibrationOptions& options);
    void AddPoint(const CalibrationProgress& progress);
    // Runs ask on the window thread and waits for its answer, or for Stop.
    int AskOnWindowThread(std::function<bool(double&)> ask, double& volts);

    TData* data_ = nullptr;
    std::string settingsPath_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<CalibrationRecord> record_;
    bool verifyOnly_ = false;  // of the run shown

    QLabel *LabelMeridlo, *LabelAdresa, *LabelKanaly, *LabelUstaleni, *LabelCteni, *LabelTolerance,
        *LabelVystupy, *LabelObsluha, *LabelPoznamka, *Panel1;
    QComboBox* ComboMeridlo;
    QLineEdit *EditAdresa, *EditKanaly, *EditUstaleni, *EditCteni, *EditTolerance, *EditObsluha,
        *EditPoznamka;
    std::array<QCheckBox*, 4> CheckBoxVystup{};
    QCheckBox* CheckBoxJenOvereni;
    QPushButton *ButtonStart, *ButtonStop, *ButtonCertifikat, *ButtonZaznam, *ButtonZavrit;
    QTableWidget* TableBody;
    QLabel* LabelGraf;
    QComboBox* ComboGraf;
    TErrorPlot* PlotOdchylky;
};
