// The evidence of a calibration against a measuring instrument: what was calibrated, with
// what, by whom and when, each output's as-found and as-left points against the tolerance,
// and the calibration words before and after. Saved as JSON (docs/calibration-record.schema.json
// describes it) for scripts, and the source of the PDF certificate. Plain C++, no Qt.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The "format" field that marks a record, and the schema version this program writes and the
// newest it reads.
inline constexpr const char* kCalibrationRecordFormat = "velta-calibration-record";
inline constexpr int kCalibrationRecordSchema = 1;

struct CalibrationPoint {
    double atPercent = 0.0;     // where in the span: 0, 25, 50, 75, 100
    double setV = 0.0;          // what the output was set to
    double measuredV = 0.0;     // the settled reading
    double errorMv = 0.0;       // measured - set
    double errorPercent = 0.0;  // of the span
    bool pass = false;          // |error| within the tolerance
};

// The output's calibration block: offset (converter codes), gain (10000 = factor 1), and the
// third and fourth word.
struct CalibrationWords {
    int offset = 0;
    int gain = 10000;
    int word3 = 10000;
    int word4 = 0;
};

struct CalibrationOutput {
    int output = 0;           // 0..3
    std::string range;        // "+/-10V", "0-10V", "+/-5V", "0-5V" (as in a profile)
    std::string format;       // "bin", "integer", "real", "percent"
    double spanV = 20.0;      // top of the range minus its bottom
    CalibrationWords before;  // read before anything was written
    CalibrationWords after;   // read back at the end (equal to before when not adjusted)
    bool adjusted = false;    // a new calibration was written
    bool restored = false;    // a failed write was undone: the old block is back
    double powerUpMv = 0.0;   // the value the output was left at
    bool leftAtPowerUp = false;
    std::vector<CalibrationPoint> asFound;
    std::vector<CalibrationPoint> asLeft;
    bool pass = false;    // every as-left point passed and nothing failed
    std::string message;  // why the output did not finish (empty when it did)
};

struct CalibrationRecord {
    int schema = kCalibrationRecordSchema;
    std::string number;  // the certificate's unique number
    std::string programVersion;
    std::string started;  // RFC 3339 with zone, "2026-12-17T14:03:27+01:00"
    std::string finished;
    // The module.
    std::string identification;  // its 8 name characters
    std::string firmware;
    int address = 1;
    int baud = 9600;
    std::string link;  // how it was reached: "COM1 (ORBIS-2)", "RB-340 10.0.0.40:5000"
    // The instrument.
    std::string instrumentIdentity;   // *IDN? answer, or "ruční zadání obsluhou"
    std::string instrumentTransport;  // "tcp:10.0.0.5:5025", "manual", …
    std::string channels;             // "101,102,103,104", empty: leads moved by hand
    int settleMs = 200;
    int readings = 3;
    double spreadLimitMv = 0.2;
    // The run.
    double tolerancePercent = 0.05;  // of the span
    bool verifyOnly = false;
    std::string operatorName;
    std::optional<double> temperatureC;
    std::string note;
    std::vector<CalibrationOutput> outputs;
    bool pass = false;  // every output passed
};

// A point's error and verdict: error_mV = (measured - set) in mV, error_percent of the span,
// pass when |error| <= tolerance (percent of the span).
CalibrationPoint MakeCalibrationPoint(double atPercent, double setV, double measuredV, double spanV,
                                      double tolerancePercent);

// The error axis of a plot of an output: symmetric about zero up to most (mV), with grid
// lines every step, wide enough for the tolerance band (half again) and every error.
struct ErrorAxis {
    double toleranceMv = 0.0;
    double most = 0.0;
    double step = 0.0;
};
ErrorAxis MakeErrorAxis(const CalibrationOutput& output, double tolerancePercent);
// The largest |error_mV| of the points, 0 for none.
double LargestErrorMv(const std::vector<CalibrationPoint>& points);

// Sets each output's pass (every as-left point passed, there is at least one, and no message)
// and the record's (every output passed, and there is at least one).
void SettleVerdicts(CalibrationRecord& record);

// A unique certificate number from the time and a random part, "VK-20261217-140327-3F9A".
std::string NewCertificateNumber(std::chrono::system_clock::time_point when);

// The record as a JSON document (UTF-8, indented, ending with a newline).
std::string CalibrationRecordToJson(const CalibrationRecord& record);

// Reads a record. false with a Czech text naming the field for a damaged or foreign document,
// a newer schema, a missing field or a value of the wrong kind.
bool CalibrationRecordFromJson(std::string_view text, CalibrationRecord& record,
                               std::string& error);

// Saves atomically (a temporary file and a rename): 0 or errno, with a Czech text naming the
// file.
int SaveCalibrationRecord(const CalibrationRecord& record, const std::string& path,
                          std::string& error);
