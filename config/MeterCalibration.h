// Calibration and verification of the outputs against a measuring instrument, ending in a
// calibration record. Per output: the as-found points (ordinary output writes through the
// output's range and format), the two-point adjustment of the manual calibration with the
// instrument's readings in place of typed values (same codes, same arithmetic, same verified
// block write and closing code, same refusals), the as-left points, and the output left at its
// power-up value. A block write that fails or is stopped puts the old block back. No window
// code here.
//
// The run blocks while it talks to the module and the instrument: run it as a job on the
// session's worker, or directly from one thread while the session runs no job.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Text.h"
#include "config/CalibrationRecord.h"
#include "link/ModuleSession.h"
#include "meter/Instrument.h"
#include "meter/SettledReading.h"

// How a run ended. With mcOk the record's verdicts tell whether the outputs are within
// tolerance; with any other code the record holds what was done up to the end.
enum MeterCalibrationResult : int {
    mcOk = 0,
    mcModuleFailed = 1,      // an exchange with the module failed, or a block write
    mcInstrumentFailed = 2,  // the instrument failed (no answer, overload, error queue, …)
    mcStopped = 3,           // the stop flag, or the operator declined a prompt
    mcBadOptions = 4,        // outputs or points out of bounds
};

struct MeterCalibrationOptions {
    std::vector<int> outputs{0, 1, 2, 3};  // each 0..3, none twice
    int points = 5;                        // 2..21, evenly over the span
    meter::SettleOptions settle;           // wait after each change, readings, spread limit
    double tolerancePercent = 0.05;        // of the span
    bool verifyOnly = false;               // as-found only, nothing written to the module
    std::string operatorName;
    std::string note;
    std::optional<double> temperatureC;
    std::string channels;  // the instrument's channel map as written, for the record
};

// The module as the link knows it, for the record.
struct CalibratedModule {
    std::string ident;  // TData::ModuleIdent, "VELTA-AO v.1.03"
    uint8_t address = 1;
    int baud = 9600;
    std::string link;  // how it is reached, "COM1 (ORBIS-2)"
};

// The module data's link describes, with the interface named as everywhere else (its port,
// address or controller filled in, the chosen device after it): "COM3 (ORBIS-2), zařízení
// /dev/ttyUSB0".
CalibratedModule CalibratedModuleOf(const TData& data);

enum class CalibrationStage { Preparing, AsFound, Adjustment, AsLeft, Finished };

// What the run reports as it goes: each measured point, and each step in words.
struct CalibrationProgress {
    CalibrationStage stage = CalibrationStage::Preparing;
    int output = -1;                        // -1 before the first output
    int index = -1;                         // the point's place in its table, -1 for a step
    std::optional<CalibrationPoint> point;  // a measured point (as-found, as-left)
    double spanV = 0.0;                     // the output's span, with a point
    std::string text;                       // Czech, for a status line
};
using CalibrationProgressFn = std::function<void(const CalibrationProgress&)>;

// The text of a stopped run.
inline constexpr const char* kCalibrationStoppedText = TrLater("Kalibrace zastavena obsluhou.");

// Prepares the instrument (its *IDN? goes into the record), then does each chosen output in
// turn. stop is looked at between points and between the bytes of a block write; progress is
// called on the running thread. Gives a MeterCalibrationResult; error holds the Czech text of
// any code but mcOk. The record is filled in any case (times, verdicts, what was measured).
int RunMeterCalibration(ModuleSession& session, meter::Instrument& instrument,
                        const CalibratedModule& module, const MeterCalibrationOptions& options,
                        CalibrationRecord& record, std::string& error,
                        const std::atomic<bool>* stop = nullptr,
                        const CalibrationProgressFn& progress = {});

// What both front ends do for a calibration with a meter: open the instrument target names,
// run, close it. An instrument that cannot be opened gives mcInstrumentFailed with its text.
int CalibrateWithMeter(ModuleSession& session, const meter::MeterTarget& target,
                       const meter::InstrumentOptions& instrumentOptions,
                       const CalibratedModule& module, const MeterCalibrationOptions& options,
                       CalibrationRecord& record, std::string& error,
                       const std::atomic<bool>* stop = nullptr,
                       const CalibrationProgressFn& progress = {});

// A pass of measurements as the table, the plot and velta name it: before and after the
// calibration, or, where nothing is adjusted, the first and the second verification.
const char* CalibrationPassName(CalibrationStage stage, bool verifyOnly);

// The percent of the span of each of n points: 0, 25, 50, 75, 100 for 5.
std::vector<double> CalibrationPointPercents(int points);
