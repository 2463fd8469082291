// Calibration of one analog output against a voltmeter: the arithmetic, the verified block
// write and the procedure's steps. No window code here.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/Dekl.h"
#include "base/StatusSink.h"
#include "base/Text.h"
#include "link/ModuleSession.h"

inline constexpr uint16_t kCodeAtMid = 32768;
inline constexpr uint16_t kCodeAtUpper = 49152;

inline constexpr const char* kBadValueText = TrLater("Chyba zadané hodnoty.");
inline constexpr const char* kCannotCalibrateText =
    TrLater("Modul nelze zkalibrovat. Proveď znovu kalibraci.");
inline constexpr const char* kCalWriteMismatchText =
    TrLater("Chyba zápisu do konfigurační paměti modulu.");
inline constexpr const char* kChooseOutputText =
    TrLater("Vyber kalibrovaný výstup a stiskni tlačítko Kalibrace.");
inline constexpr const char* kEnterValueText =
    TrLater("Zadej naměřenou hodnotu výstupu a stiskni tlačítko Potvrzení.");
inline constexpr const char* kSeparator =
    "__________________________________________________________________ ";

struct CalibrationConstants {
    double offset = 0;  // E, signed, in converter codes
    double gain = 0;    // G, 10000 = factor 1
    uint16_t offsetWord = 0;
    uint16_t gainWord = 0;
    uint16_t closingCode = 0;
    std::array<uint8_t, 8> block{};  // offset, gain, 10000, 0; low byte first
};

// From the voltages measured at codes 32768 (u1) and 49152 (u2). E takes the sign opposite
// to u1: the closing drive code 32768 + E then puts the output at 0 V. Gives true, or false
// with the refusal text.
bool ComputeCalibration(double u1, double u2, CalibrationConstants& out, std::string& refusal);

// Writes one configuration byte and reads it back (the read-back carries 0 in D4 and D5).
// Gives false with the driver's text or the mismatch text.
bool WriteCalibrationByte(ModuleSession& session, uint16_t cfgAddress, uint8_t value,
                          std::string& error);

// What the procedure shows: status texts, and lines appended to the instruction memo.
class CalibrationView : public StatusSink {
public:
    virtual void AppendLine(const std::string& line) = 0;
};

// The procedure's state and its three buttons. Every exchange of a started procedure goes
// through the session to the output and module address taken at its start.
class CalibrationProcedure {
public:
    CalibrationProcedure(TData* data, ModuleSession* session, CalibrationView& view)
        : data_(data), session_(session), view_(view) {}

    void Kalibrace(int selectedOutput);           // Button1Click
    void Potvrzeni(const std::string& editText);  // Button2Click
    void Zrusit();                                // Button4Click

    uint8_t CalibrationStep() const { return calibrationStep_; }
    uint8_t CalOutput() const { return calOutput_; }

    // The banner of a cancelled calibration; back to idle.
    void VypisKalibraceUkoncena();

private:
    bool Guard();
    uint8_t Drive(uint16_t code);
    bool TakeMeasuredValue(const std::string& editText, double& value);
    void SecondPoint(const std::string& editText);

    TData* data_;
    ModuleSession* session_;
    CalibrationView& view_;
    uint8_t calibrationStep_ = 0;
    uint8_t calOutput_ = 0;
    uint8_t calModuleAddress_ = 0;
    double voltageAtMid_ = 0;
    double voltageAtUpper_ = 0;
};
