/*
 * Calibrates the chosen outputs with an instrument doing the measuring and fills a
 * CalibrationRecord on the way. RunMeterCalibration fills in the record's heading, checks the
 * options, prepares the instrument and hands over to Run, which takes one output at a time:
 * settings, points as found, new constants, points as left, return to the power-up value. A code
 * other than mcOk ends the whole run, while trouble that concerns one output only goes into its
 * message and the run continues. The stop flag is polled between steps, and RunMeterCalibration
 * leaves through finish, which settles the verdicts and sends the last progress.
 */
#include "config/MeterCalibration.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/Dekl.h"
#include "base/Text.h"
#include "base/TimeText.h"
#include "base/Version.h"
#include "config/KalibraceVystupu.h"
#include "config/Profile.h"
#include "link/ConfigMap.h"
#include "link/ConfigMemory.h"
#include "link/OutputValue.h"
#include "link/RBxxx.h"
#include "meter/MeterResult.h"

namespace {

// Both tables are indexed from the output's mode byte: bits 0 and 1 choose the range, bits 4 and 5
// the format. Mode 0x21 gives "0-10V" and "real".
constexpr const char* kRangeWords[4] = {"+/-10V", "0-10V", "+/-5V", "0-5V"};
constexpr const char* kFormatWords[4] = {"bin", "integer", "real", "percent"};

using Block = std::array<uint8_t, kCalibrationBytes>;

// Undoes the packing in ComputeCalibration: low byte first, the offset as sign and magnitude.
// Bytes 33 and 128 make 32801, which reads as -33; taken as two's complement it would be -32735.
CalibrationWords WordsOf(const Block& b) {
    const auto word = [&](int k) {
        return b[static_cast<size_t>(k)] + 256 * b[static_cast<size_t>(k + 1)];
    };
    CalibrationWords w;
    const int offset = word(0);
    w.offset = (offset & 0x8000) ? -(offset & 0x7FFF) : (offset & 0x7FFF);
    w.gain = word(2);
    w.word3 = word(4);
    w.word4 = word(6);
    return w;
}

std::string OutputName(int output) { return TrF("Výstup AOUT{1}", output); }

// One run: the session, the instrument and the record it fills.
class Run {
public:
    // Apart from the stop pointer, everything is held by reference, the progress function
    // included, so the arguments must outlive the Run.
    Run(ModuleSession& session, meter::Instrument& instrument,
        const MeterCalibrationOptions& options, CalibrationRecord& record,
        const std::atomic<bool>* stop, const CalibrationProgressFn& progress)
        : session_(session),
          instrument_(instrument),
          options_(options),
          record_(record),
          stop_(stop),
          progress_(progress) {}

    int Outputs(std::string& error);

private:
    // Without a flag the run can't be stopped from here.
    bool Stopped() const { return stop_ && stop_->load(); }
    // Reports a text without a measured point; Verify fills in its own progress where there is
    // one.
    void Step(CalibrationStage stage, int output, std::string text) {
        if (!progress_) return;
        CalibrationProgress p;
        p.stage = stage;
        p.output = output;
        p.text = std::move(text);
        progress_(p);
    }

    // In the methods below mcOk means the run may go on, even if out.message tells of trouble with
    // this output. Any other code ends the run, except the -1 of Measure, which its callers handle
    // themselves.
    int DoOutput(CalibrationOutput& out, std::string& error);
    int ReadBlock(int output, Block& block, std::string& error);
    int Verify(CalibrationOutput& out, CalibrationStage stage, std::vector<CalibrationPoint>& table,
               std::string& error);
    int Measure(int output, meter::Clock::time_point changedAt, double& volts, std::string& error);
    int DriveUnits(int output, int32_t units, std::string& error);
    int DriveCode(int output, uint16_t code, std::string& error);
    int Adjust(CalibrationOutput& out, const Block& old, std::string& error);
    bool RestoreBlock(int output, const Block& old, int upTo, std::string& error);
    void LeaveAtPowerUp(CalibrationOutput& out);
    // Sets the text and gives the code together, so a failed exchange can be handled in one
    // return.
    int ModuleFailure(int output, uint8_t result, std::string& error) {
        error = OutputName(output) + ": " + session_.ResultText(result);
        return mcModuleFailed;
    }

    ModuleSession& session_;
    meter::Instrument& instrument_;
    const MeterCalibrationOptions& options_;
    CalibrationRecord& record_;
    const std::atomic<bool>* stop_;
    const CalibrationProgressFn& progress_;
    // The scale and mode of the output in hand. DoOutput sets both before anything is driven in
    // units; DriveUnits, Verify and LeaveAtPowerUp rely on them.
    OutputScale scale_;
    uint8_t mode_ = 0;
};

// Stops at the first byte that fails, leaving the rest of block as it was, so the block is usable
// only after mcOk.
int Run::ReadBlock(int output, Block& block, std::string& error) {
    for (int k = 0; k < kCalibrationBytes; ++k) {
        uint8_t value = 0;
        if (const uint8_t result = ReadConfigByte(session_, CalibrationAddress(output, k), value))
            return ModuleFailure(output, result, error);
        block[static_cast<size_t>(k)] = value;
    }
    return mcOk;
}

int Run::DriveUnits(int output, int32_t units, std::string& error) {
    // The encoding depends on the output's mode, and a value its format can't carry gives no
    // bytes. That is reported as a module failure although nothing was sent.
    const auto bytes = EncodeOutputUnits(units, mode_);
    if (!bytes) {
        error = TrF("{1}: hodnotu nelze zapsat v jeho formátu.", OutputName(output));
        return mcModuleFailed;
    }
    const auto& v = *bytes;
    const ModuleAnswer answer = session_.Exchange(
        ModuleCommand{cmdWriteOutput, static_cast<uint8_t>(output), {0, v[0], v[1], v[2], v[3]}});
    return answer.result ? ModuleFailure(output, answer.result, error) : mcOk;
}

// Through the calibration channel, as the manual calibration drives its codes.
int Run::DriveCode(int output, uint16_t code, std::string& error) {
    const ModuleAnswer answer = session_.Exchange(ModuleCommand{
        cmdWriteOutput,
        static_cast<uint8_t>(kCalibrationChannel + output),
        {0, static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>(code >> 8), 0, 0}});
    return answer.result ? ModuleFailure(output, answer.result, error) : mcOk;
}

int Run::Measure(int output, meter::Clock::time_point changedAt, double& volts,
                 std::string& error) {
    meter::SettledReading reading;
    std::string text;
    // The stop test is passed along so that the reading can be broken off, not only the steps
    // around it.
    const int code = meter::TakeSettledReading(instrument_, options_.settle, changedAt, reading,
                                               text, [this] { return Stopped(); });
    // Set before the code is examined, so volts is overwritten even when the reading failed.
    volts = reading.volts;
    if (code == meOk) return mcOk;
    if (code == meStopped) {
        // The code can also arrive without the flag being set; then the text that came with it is
        // kept.
        error = Stopped() ? Tr(kCalibrationStoppedText) : text;
        return mcStopped;
    }
    if (text.empty()) text = MeterResultText(code);
    error = OutputName(output) + ": " + text;
    return code == meUnsettled ? -1 : mcInstrumentFailed;  // -1: this point failed, go on
}

// Serves both passes, as found and as left; stage only labels the progress, and the points go to
// the table the caller names.
int Run::Verify(CalibrationOutput& out, CalibrationStage stage,
                std::vector<CalibrationPoint>& table, std::string& error) {
    const std::vector<double> percents = CalibrationPointPercents(options_.points);
    for (size_t n = 0; n < percents.size(); ++n) {
        if (Stopped()) {
            error = Tr(kCalibrationStoppedText);
            return mcStopped;
        }
        const double span = scale_.highUnits - scale_.lowUnits;
        // Output units are whole numbers, so the set voltage is computed back from the rounded
        // units and rounding isn't counted as an error of the output. On a scale of 0 to 1000
        // units, 33.33 % becomes 333 units, and the point is judged against the volts of 333.
        const auto units =
            static_cast<int32_t>(std::lround(scale_.lowUnits + span * percents[n] / 100.0));
        const double setV = VoltsOfUnits(scale_, units);
        if (int rc = DriveUnits(out.output, units, error)) return rc;
        // Taken after the module has answered, so the time spent on the exchange doesn't count
        // towards settling.
        const meter::Clock::time_point changed = meter::Clock::now();
        double measured = 0.0;
        std::string text;
        const int rc = Measure(out.output, changed, measured, text);
        CalibrationPoint point =
            MakeCalibrationPoint(percents[n], setV, measured, out.spanV, options_.tolerancePercent);
        if (rc == -1) {  // unsettled: the point fails, the output with it, the run goes on
            point.pass = false;
            // Only the first trouble is kept; later unsettled points don't replace it.
            if (out.message.empty()) out.message = text;
        } else if (rc != mcOk) {
            // The point is not added to the table, since no usable reading stands behind it.
            error = text;
            return rc;
        }
        table.push_back(point);
        if (progress_) {
            CalibrationProgress p;
            p.stage = stage;
            p.output = out.output;
            p.index = static_cast<int>(n);
            p.point = point;
            p.spanV = out.spanV;
            char set[32], read[32], deviation[32];
            std::snprintf(set, sizeof set, "%.4f", setV);
            std::snprintf(read, sizeof read, "%.4f", measured);
            std::snprintf(deviation, sizeof deviation, "%+.3f", point.errorMv);
            p.text = TrF("{1}: {2} V, naměřeno {3} V, odchylka {4} mV", OutputName(out.output), set,
                         read, deviation);
            progress_(p);
        }
    }
    return mcOk;
}

// Writes bytes 0 to upTo inclusive, verifying each, and gives up at the first failure. With upTo =
// -1 it writes nothing and succeeds.
bool Run::RestoreBlock(int output, const Block& old, int upTo, std::string& error) {
    for (int k = 0; k <= upTo && k < kCalibrationBytes; ++k) {
        if (!WriteCalibrationByte(session_, CalibrationAddress(output, k),
                                  old[static_cast<size_t>(k)], error))
            return false;
    }
    return true;
}

// Measures at the two codes, computes the constants and writes them. mcOk doesn't mean the output
// was adjusted: an unsettled reading, a voltage out of bounds or refused constants leave the old
// block in place, put the reason in out.message and still give mcOk. Only out.adjusted tells that
// the new block was written.
int Run::Adjust(CalibrationOutput& out, const Block& old, std::string& error) {
    const int i = out.output;
    Step(CalibrationStage::Adjustment, i, TrF("{1}: měření pro kalibraci", OutputName(i)));
    double u[2] = {0.0, 0.0};
    // The same codes as in the manual procedure; the arithmetic of ComputeCalibration holds only
    // for this pair, in this order.
    const uint16_t codes[2] = {kCodeAtMid, kCodeAtUpper};
    for (int n = 0; n < 2; ++n) {
        if (Stopped()) {
            error = Tr(kCalibrationStoppedText);
            return mcStopped;
        }
        if (int rc = DriveCode(i, codes[n], error)) return rc;
        const meter::Clock::time_point changed = meter::Clock::now();
        std::string text;
        const int rc = Measure(i, changed, u[n], text);
        if (rc == -1) {  // no trustworthy reading: nothing is written
            out.message = text;
            return mcOk;
        }
        if (rc != mcOk) {
            error = text;
            return rc;
        }
        // The same bounds as a typed value.
        if (u[n] < -10.0 || u[n] > 10.0) {
            out.message = OutputName(i) + ": " + Tr(kCannotCalibrateText);
            return mcOk;
        }
    }
    // The last chance to stop with the configuration memory untouched, hence nothing to restore.
    if (Stopped()) {
        error = Tr(kCalibrationStoppedText);
        return mcStopped;
    }
    CalibrationConstants constants;
    std::string refusal;
    if (!ComputeCalibration(u[0], u[1], constants, refusal)) {
        out.message = OutputName(i) + ": " + refusal;
        return mcOk;
    }
    Step(CalibrationStage::Adjustment, i, TrF("{1}: zápis kalibračních konstant", OutputName(i)));
    for (int k = 0; k < kCalibrationBytes; ++k) {
        std::string failure;
        // The flag was polled just before the loop, so byte 0 is attempted without asking again. A
        // stop that comes during the last byte goes unnoticed here and the new block stays
        // complete.
        const bool stopped = k > 0 && Stopped();
        const bool written =
            !stopped && WriteCalibrationByte(session_, CalibrationAddress(i, k),
                                             constants.block[static_cast<size_t>(k)], failure);
        if (written) continue;
        // Never leave a block mixed of old and new bytes.
        const int upTo = stopped ? k - 1 : k;
        std::string restoreError;
        out.restored = RestoreBlock(i, old, upTo, restoreError);
        const std::string what =
            stopped ? TrF("{1} (během zápisu kalibračních konstant)",
                          std::string(Tr(kCalibrationStoppedText)))
                    : TrF("{1}: zápis kalibračních konstant selhal: {2}", OutputName(i), failure);
        out.message =
            what + (out.restored
                        ? Tr("; původní kalibrační blok byl vrácen.")
                        : TrF("; původní kalibrační blok se nepodařilo vrátit: {1}", restoreError));
        error = out.message;
        return stopped ? mcStopped : mcModuleFailed;
    }
    // Set before the closing drive, because the constants are in the module whether or not that
    // drive succeeds.
    out.adjusted = true;
    if (int rc = DriveCode(i, constants.closingCode, error)) return rc;
    return mcOk;
}

// A failure here shows only as leftAtPowerUp = false; it doesn't change the run's result or its
// error text. The stored millivolts are turned into volts first, so 2500 is looked up as 2.5 V.
void Run::LeaveAtPowerUp(CalibrationOutput& out) {
    std::string ignored;
    out.leftAtPowerUp =
        DriveUnits(out.output, UnitsNearVolts(scale_, out.powerUpMv / 1000.0), ignored) == mcOk;
}

// Takes one output through the whole sequence. All settings are read before the output is first
// driven: the scale is needed to drive it, the old block to restore it and the power-up value to
// leave it as it should be.
int Run::DoOutput(CalibrationOutput& out, std::string& error) {
    const int i = out.output;
    uint8_t mode = 0;
    if (const uint8_t result = ReadConfigByte(session_, OutputModeAddress(i), mode))
        return ModuleFailure(i, result, error);
    const std::optional<OutputScale> scale = OutputScaleOf(mode);
    if (!scale) {
        // Without a known scale the output is never driven; out.range stays empty, which tells
        // Outputs not to set the power-up value either.
        out.message =
            TrF("{1}: neznámé nastavení výstupu ({2}), nelze jej ověřit.", OutputName(i), mode);
        return mcOk;
    }
    mode_ = mode;
    scale_ = *scale;
    out.range = kRangeWords[mode & 3];
    out.format = kFormatWords[(mode >> 4) & 3];
    out.spanV = scale_.highV - scale_.lowV;
    Block old{};
    if (int rc = ReadBlock(i, old, error)) return rc;
    // Both get the old words, so if the final read fails, after still holds a value read from the
    // module.
    out.before = out.after = WordsOf(old);
    std::array<uint8_t, 3> initial{};
    for (int k = 0; k < 3; ++k) {
        if (const uint8_t result = ReadConfigByte(session_, InitialValueAddress(i, k),
                                                  initial[static_cast<size_t>(k)]))
            return ModuleFailure(i, result, error);
    }
    // Magnitude in the first two bytes, low one first, and the sign in the top bit of the third:
    // 196, 9, 128 give 196 + 2304 = 2500, so -2500 mV.
    const int magnitude = initial[0] + 256 * initial[1];
    out.powerUpMv = (initial[2] & 0x80) ? -magnitude : magnitude;

    Step(CalibrationStage::AsFound, i, TrF("{1}: připojení měřidla", OutputName(i)));
    // The instrument must be on this output before the first point is driven, or the readings
    // would belong to another one.
    if (int code = instrument_.SelectOutput(i)) {
        const std::string text =
            instrument_.ErrorText().empty() ? MeterResultText(code) : instrument_.ErrorText();
        if (code == meStopped) {
            error = Tr(kCalibrationStoppedText);
            return mcStopped;
        }
        error = OutputName(i) + ": " + text;
        return mcInstrumentFailed;
    }
    int rc = Verify(out, CalibrationStage::AsFound, out.asFound, error);
    if (rc == mcOk && !options_.verifyOnly) rc = Adjust(out, old, error);
    // The second pass also runs when Adjust changed nothing, for instance after refused constants;
    // it then measures the output with its old block.
    if (rc == mcOk) {
        Step(CalibrationStage::AsLeft, i,
             options_.verifyOnly ? TrF("{1}: 2. ověření", OutputName(i))
                                 : TrF("{1}: ověření po kalibraci", OutputName(i)));
        rc = Verify(out, CalibrationStage::AsLeft, out.asLeft, error);
    }
    // A message set earlier, such as the account of a restored block, is more precise and isn't
    // replaced.
    if (rc != mcOk && out.message.empty()) out.message = error;
    // What the module holds now, whatever happened.
    Block now{};
    std::string ignored;
    // A failure to read is ignored, so that it doesn't hide the code of the steps above.
    if (ReadBlock(i, now, ignored) == mcOk) out.after = WordsOf(now);
    return rc;
}

// Works in the order of the options. The first code other than mcOk ends the loop, so outputs
// after it don't appear in the record at all.
int Run::Outputs(std::string& error) {
    for (int i : options_.outputs) {
        CalibrationOutput out;
        out.output = i;
        const int rc = DoOutput(out, error);
        // The output goes back to its power-up value whatever happened, if its mode is known.
        if (!out.range.empty()) LeaveAtPowerUp(out);
        // Added before the code is looked at, so the record keeps the points measured up to a
        // failure.
        record_.outputs.push_back(out);
        if (rc != mcOk) return rc;
    }
    return mcOk;
}

}  // namespace

// In a run that only verifies, nothing changes between the passes, so they are numbered instead of
// being called before and after calibration.
const char* CalibrationPassName(CalibrationStage stage, bool verifyOnly) {
    switch (stage) {
        case CalibrationStage::AsFound:
            return verifyOnly ? Tr("1. ověření") : Tr("před kalibrací");
        case CalibrationStage::AsLeft:
            return verifyOnly ? Tr("2. ověření") : Tr("po kalibraci");
        default:
            return "";
    }
}

// Spreads the points evenly with both ends included: 5 points give 0, 25, 50, 75 and 100. The
// divisor is points - 1, so at least 2 are needed; RunMeterCalibration checks this before
// measuring.
std::vector<double> CalibrationPointPercents(int points) {
    std::vector<double> out;
    for (int n = 0; n < points; ++n) out.push_back(100.0 * n / (points - 1));
    return out;
}

int RunMeterCalibration(ModuleSession& session, meter::Instrument& instrument,
                        const CalibratedModule& module, const MeterCalibrationOptions& options,
                        CalibrationRecord& record, std::string& error,
                        const std::atomic<bool>* stop, const CalibrationProgressFn& progress) {
    // One clock reading serves both the certificate number and the start time, so the two agree.
    const auto started = std::chrono::system_clock::now();
    record = CalibrationRecord{};
    record.number = NewCertificateNumber(started);
    record.programVersion = ProgramVersion();
    record.started = Rfc3339Time(started);
    SplitModuleIdent(module.ident, record.identification, record.firmware);
    record.address = module.address;
    record.baud = module.baud;
    record.link = module.link;
    // Filled in before Prepare so that a run refused early still names the instrument; read again
    // once Prepare has succeeded.
    record.instrumentIdentity = instrument.Identity();
    record.instrumentTransport = instrument.TransportName();
    record.channels = options.channels;
    record.settleMs = static_cast<int>(options.settle.settle.count());
    record.readings = options.settle.readings;
    // The limit is set in volts and recorded in millivolts: 0.0005 V becomes 0.5.
    record.spreadLimitMv = options.settle.spreadLimitV * 1000.0;
    record.tolerancePercent = options.tolerancePercent;
    record.verifyOnly = options.verifyOnly;
    record.operatorName = options.operatorName;
    record.temperatureC = options.temperatureC;
    record.note = options.note;

    // Captures error by reference, so the text must be set before finish is called.
    const auto finish = [&](int rc) {
        record.finished = Rfc3339Time(std::chrono::system_clock::now());
        SettleVerdicts(record);
        // The outputs measured before a failure may all be within tolerance, yet an unfinished run
        // must not pass; hence the override after the verdicts are settled.
        if (rc != mcOk) record.pass = false;
        CalibrationProgress p;
        p.stage = CalibrationStage::Finished;
        p.text = rc == mcOk
                     ? (record.pass ? Tr("Kalibrace dokončena: vše v toleranci.")
                                    : Tr("Kalibrace dokončena: některý výstup mimo toleranci."))
                     : error;
        if (progress) progress(p);
        return rc;
    };

    bool seen[4] = {false, false, false, false};
    bool outputsOk = !options.outputs.empty();
    for (int i : options.outputs) {
        // The range tests come first because seen[i] may be read only for 0 to 3. Refusing
        // duplicates also limits the list to four outputs.
        if (i < 0 || i > 3 || seen[i])
            outputsOk = false;
        else
            seen[i] = true;
    }
    if (!outputsOk) {
        error = Tr("Výstupy ke kalibraci: jeden až čtyři z 0 až 3, žádný dvakrát.");
        return finish(mcBadOptions);
    }
    if (options.points < 2 || options.points > 21) {
        error = Tr("Počet bodů musí být 2 až 21.");
        return finish(mcBadOptions);
    }
    // Negated so that NaN is refused together with zero and negative values.
    if (!(options.tolerancePercent > 0.0)) {
        error = Tr("Tolerance musí být kladné číslo.");
        return finish(mcBadOptions);
    }

    if (progress) {
        CalibrationProgress p;
        p.text = Tr("Příprava měřidla");
        progress(p);
    }
    if (int code = instrument.Prepare()) {
        const std::string text =
            instrument.ErrorText().empty() ? MeterResultText(code) : instrument.ErrorText();
        error = TrF("Měřidlo: {1}", text);
        // A stop during preparation is kept apart from an instrument failure in the code, though
        // both carry the same form of text.
        return finish(code == meStopped ? mcStopped : mcInstrumentFailed);
    }
    record.instrumentIdentity = instrument.Identity();
    record.instrumentTransport = instrument.TransportName();

    Run run(session, instrument, options, record, stop, progress);
    // Outputs runs to its end before finish is entered, so finish sees the error text it left.
    return finish(run.Outputs(error));
}

CalibratedModule CalibratedModuleOf(const TData& data) {
    return CalibratedModule{data.ModuleIdent, data.ModuleAddress, static_cast<int>(data.BaudRate),
                            LinkDescription(data)};
}

// Opens the instrument, runs the calibration and closes the instrument whatever code the run gave.
// If opening fails, no run starts: record stays as the caller passed it and no progress is sent.
int CalibrateWithMeter(ModuleSession& session, const meter::MeterTarget& target,
                       const meter::InstrumentOptions& instrumentOptions,
                       const CalibratedModule& module, const MeterCalibrationOptions& options,
                       CalibrationRecord& record, std::string& error, const std::atomic<bool>* stop,
                       const CalibrationProgressFn& progress) {
    std::unique_ptr<meter::Instrument> instrument;
    if (int code = meter::OpenInstrument(target, instrumentOptions, instrument, error)) {
        // The text from opening, if there is one, takes precedence over the general text for the
        // code.
        if (error.empty()) error = MeterResultText(code);
        return mcInstrumentFailed;
    }
    const int result =
        RunMeterCalibration(session, *instrument, module, options, record, error, stop, progress);
    instrument->Close();
    return result;
}
