/*
 * Calibrates an analog output from two voltages the operator measures and types in. Kalibrace
 * drives the first code and enters step 1; Potvrzeni takes the first value and drives the second
 * code for step 2, then takes the second value, writes the constants and returns to step 0. A step
 * advances only after its drive succeeded, so the same button can repeat a failed exchange.
 * ComputeCalibration and WriteCalibrationByte don't use this state and serve the calibration with
 * an instrument as well.
 */
#include "config/KalibraceVystupu.h"

#include <cmath>

#include "base/Text.h"
#include "link/ConfigMap.h"
#include "link/ConfigMemory.h"
#include "link/RBxxx.h"

bool ComputeCalibration(double u1, double u2, CalibrationConstants& out, std::string& refusal) {
    // Written as a negation so that NaN is refused along with u2 <= u1; past this line d is
    // positive.
    if (!(u2 > u1)) {
        refusal = Tr(kBadValueText);
        return false;
    }
    const double d = u2 - u1;
    // 16384 is the distance between the two codes, so m is u1 expressed in codes. For u1 = 0.01
    // and u2 = 5.01, d is 5, m is 32.768, e is -32.768 and g is 10000.
    const double m = std::fabs(u1) / d * 16384.0;
    const double e = u1 > 0 ? -m : m;
    const double g = 5.0 / d * 10000.0;
    // The offset must fit 15 bits beside its sign and the gain 16 bits. The gain limit refuses a
    // difference below about 0.763 V.
    if (e < -32767.0 || e > 32767.0 || g < 0.0 || g > 65535.0) {
        refusal = Tr(kCannotCalibrateText);
        return false;
    }
    out.offset = e;
    out.gain = g;
    // Sign and magnitude, with the sign in bit 15: -32.768 is stored as 33 + 32768 = 32801, and
    // the closing code becomes 32735.
    out.offsetWord = static_cast<uint16_t>(RoundHalfEven(std::fabs(e)) + (e < 0 ? 32768 : 0));
    out.gainWord = static_cast<uint16_t>(RoundHalfEven(g));
    out.closingCode = static_cast<uint16_t>(RoundHalfEven(32768.0 + e));
    out.block = {static_cast<uint8_t>(out.offsetWord & 0xFF),
                 static_cast<uint8_t>(out.offsetWord >> 8),
                 static_cast<uint8_t>(out.gainWord & 0xFF),
                 static_cast<uint8_t>(out.gainWord >> 8),
                 16,
                 39,
                 0,
                 0};
    return true;
}

bool WriteCalibrationByte(ModuleSession& session, uint16_t cfgAddress, uint8_t value,
                          std::string& error) {
    const Result r =
        WriteVerifiedByte(session, cfgAddress, value, ReadBack::Zero, Tr(kCalWriteMismatchText));
    // Assigned on success too, so an earlier text in error doesn't survive the call.
    error = r.text;
    return r.Ok();
}

// Missing data or session is refused silently; only a missing link is shown to the operator.
bool CalibrationProcedure::Guard() {
    if (!data_ || !session_) return false;
    if (!HasLink(*data_)) {
        view_.Status(Tr(kNoLinkText));
        return false;
    }
    return true;
}

uint8_t CalibrationProcedure::Drive(uint16_t code) {
    const ModuleCommand drive{
        cmdWriteOutput,
        static_cast<uint8_t>(kCalibrationChannel + calOutput_),
        {0, static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>(code >> 8), 0, 0}};
    const uint8_t result = session_->Exchange(calModuleAddress_, drive).result;
    // The failure is shown here, so callers only have to return.
    if (result != 0) view_.Status(" " + session_->ResultText(result));
    return result;
}

void CalibrationProcedure::VypisKalibraceUkoncena() {
    for (const char* line :
         {"", Tr("Kalibrace modulu zrušena!"), "", kSeparator, "", Tr(kChooseOutputText)})
        view_.AppendLine(line);
    calibrationStep_ = 0;
}

// Either refusal ends the whole procedure and puts it back to step 0; the value isn't asked for
// again. Exactly -10 and 10 are accepted.
bool CalibrationProcedure::TakeMeasuredValue(const std::string& editText, double& value) {
    if (!ParseDecimal(editText, value)) {
        view_.AppendLine(Tr(kBadValueText));
        VypisKalibraceUkoncena();
        return false;
    }
    if (value < -10.0 || value > 10.0) {
        view_.AppendLine(Tr(kCannotCalibrateText));
        VypisKalibraceUkoncena();
        return false;
    }
    return true;
}

void CalibrationProcedure::Kalibrace(int selectedOutput) {
    if (!Guard() || calibrationStep_ != 0) return;
    calModuleAddress_ = data_->ModuleAddress;
    // No selection (-1) counts as output 0, and the mask keeps the number within 0 to 3.
    calOutput_ = static_cast<uint8_t>(selectedOutput < 0 ? 0 : selectedOutput & 3);
    if (Drive(kCodeAtMid) != 0) return;
    view_.AppendLine("");
    view_.AppendLine(TrF("{1}Kalibrovaný výstup {2}", std::string(kSeparator), calOutput_));
    view_.AppendLine("");
    view_.AppendLine(Tr(kEnterValueText));
    view_.Status(" ");
    calibrationStep_ = 1;
}

void CalibrationProcedure::Potvrzeni(const std::string& editText) {
    if (!Guard()) return;
    if (calibrationStep_ == 1) {
        double value = 0;
        if (!TakeMeasuredValue(editText, value)) return;
        voltageAtMid_ = value;
        if (Drive(kCodeAtUpper) != 0) return;
        view_.AppendLine(Tr(kEnterValueText));
        view_.Status(" ");
        calibrationStep_ = 2;
    } else if (calibrationStep_ == 2) {
        SecondPoint(editText);
    }
}

void CalibrationProcedure::SecondPoint(const std::string& editText) {
    double value = 0;
    if (!TakeMeasuredValue(editText, value)) return;
    voltageAtUpper_ = value;
    CalibrationConstants constants;
    std::string refusal;
    if (!ComputeCalibration(voltageAtMid_, voltageAtUpper_, constants, refusal)) {
        view_.AppendLine(refusal);
        VypisKalibraceUkoncena();
        return;
    }
    view_.Status(Tr(" Probíhá zápis kalibračních konstant."));
    // On a failed byte the step stays 2, so the next Potvrzeni takes the value again and writes
    // the block from its first byte.
    for (int k = 0; k < kCalibrationBytes; ++k) {
        std::string error;
        if (!WriteCalibrationByte(*session_, CalibrationAddress(calOutput_, k), constants.block[k],
                                  error)) {
            view_.Status(" " + error);
            return;
        }
    }
    if (Drive(constants.closingCode) != 0) return;
    for (const char* line :
         {"", Tr("Výstup zkalibrován."), "", kSeparator, "", Tr(kChooseOutputText)})
        view_.AppendLine(line);
    view_.Status(" ");
    calibrationStep_ = 0;
}

void CalibrationProcedure::Zrusit() {
    // Without a link the step is kept and only the status changes.
    if (!Guard()) return;
    if (calibrationStep_ != 0) VypisKalibraceUkoncena();
}
