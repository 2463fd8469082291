// The calibration window's plot: the error of one output at each point, as found and as left,
// against the tolerance band, drawn as the certificate draws it.
#pragma once

#include <QWidget>
#include <map>

#include "config/CalibrationRecord.h"
#include "config/MeterCalibration.h"

class TErrorPlot : public QWidget {
    Q_OBJECT
public:
    explicit TErrorPlot(QWidget* owner = nullptr);

    void Clear();
    void SetTolerance(double percent);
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
    int shown_ = -1;
};
