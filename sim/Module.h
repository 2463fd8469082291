// The module itself: configuration memory, identification, status register, the four
// outputs and their converters. Knows nothing of lines or sockets: a frame in, a frame out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sim/Faults.h"

namespace sim {

inline constexpr int kMemorySize = 8192;
inline constexpr int kSpeedByte = 62;
inline constexpr int kAddressByte = 63;
inline constexpr int kInitialValueBase = 64;
inline constexpr int kCalibrationBase = 7680;
inline constexpr int kCalibrationStride = 128;
inline constexpr int kOutputCount = 4;
inline constexpr int kDefaultSpeedCode = 4;

inline constexpr uint8_t cmdWriteOutput = 1;
inline constexpr uint8_t cmdReadStatus = 100;
inline constexpr uint8_t cmdClearStatus = 101;
inline constexpr uint8_t cmdReadConfig = 102;
inline constexpr uint8_t cmdWriteConfig = 103;
inline constexpr uint8_t cmdReadIdent = 200;

inline constexpr uint8_t kStatusDone = 0;
inline constexpr uint8_t kStatusUnknownCommand = 1;
inline constexpr uint8_t kStatusOutOfRange = 2;
inline constexpr uint8_t kStatusNotWritten = 3;

inline constexpr uint8_t kStatusPwr = 0x10;  // byte 0 bit 4
inline constexpr int kCalibrationParam = 208;

using Frame = std::array<uint8_t, 8>;
using Memory = std::array<uint8_t, kMemorySize>;

// 600..115200 Bd for speed codes 0..8, 0 for any other code.
uint32_t BaudOfSpeedCode(int code);

Memory FactoryMemory();

// A calibrated unit: its converters' own errors, which differ from unit to unit, and the
// calibration words that correct exactly those errors. Units 1..kUnitsApart differ on every
// output.
inline constexpr int kUnitsApart = 1312;
struct UnitWords {
    int offset = 0;    // E, converter codes added at mid-scale
    int gain = 10000;  // G
};
UnitWords UnitCalibration(uint16_t unit, int output);
// Writes the unit's words into the four calibration blocks.
void SetUnitCalibration(Memory& memory, uint16_t unit);
// Factory memory with the calibration blocks of memory.
Memory FactoryMemoryKeepingCalibration(const Memory& memory);

// Voltage asked for by the four value bytes under an OutputMode byte, clamped to the
// range; nothing for a mode outside the sixteen.
std::optional<double> RequestedVoltage(uint8_t mode, uint8_t low, uint8_t high, uint8_t sign,
                                       uint8_t marker);

// Nominal converter code of a voltage: 32768 is 0 V, 16384 codes are 5 V.
uint16_t NominalCode(double volts);

struct ConverterError {
    double offset = 0.0;  // V
    double gain = 1.0;    // factor
};

// The converter error of a unit's output: what its calibration words correct.
ConverterError UnitError(uint16_t unit, int output);

class Module {
public:
    // Saves the memory after a change; false when it could not be saved.
    using SaveFn = std::function<bool(const Memory&)>;
    // Told when an output's converter code changes, with the voltage it had before.
    using ChangeFn = std::function<void(int output, double before)>;

    Module(const Memory& memory, const std::string& name, const std::string& version,
           SaveFn save = nullptr);

    // Address and speed taken at power-up; later writes take effect at the next start.
    uint8_t Address() const { return address_; }
    int SpeedCode() const { return speedCode_; }
    uint32_t Baud() const { return BaudOfSpeedCode(speedCode_); }

    // Reply to a frame addressed to this module.
    Frame Handle(const Frame& request, const Faults& faults);

    uint8_t ReadByte(int address) const { return memory_[static_cast<size_t>(address)]; }
    // Writes and saves one byte; kStatusDone or kStatusNotWritten (memory left as it was).
    uint8_t WriteByte(int address, uint8_t value);
    // Writes and saves the whole memory at once, as WriteByte.
    uint8_t WriteMemory(const Memory& memory);
    const Memory& Contents() const { return memory_; }
    // A power cycle: address and speed from the memory, PWR set, outputs at their initial
    // values. The converters keep their errors.
    void PowerUp();

    const std::array<uint8_t, 4>& Status() const { return status_; }
    void SetStatus(const std::array<uint8_t, 4>& status) { status_ = status; }

    uint16_t Code(int output) const { return codes_[static_cast<size_t>(output)]; }
    double Volts(int output) const;
    ConverterError& Error(int output) { return errors_[static_cast<size_t>(output)]; }
    void OnOutputChange(ChangeFn fn) { onChange_ = std::move(fn); }

private:
    uint16_t CalibratedCode(int output, double volts) const;
    uint8_t WriteOutput(const Frame& request);
    void SetCode(int output, uint16_t code);

    Memory memory_;
    std::array<char, 8> name_{};
    std::array<char, 4> version_{};
    SaveFn save_;
    uint8_t address_;
    int speedCode_;
    std::array<uint8_t, 4> status_{kStatusPwr, 0, 0, 0};
    std::array<uint16_t, kOutputCount> codes_{};
    std::array<ConverterError, kOutputCount> errors_{};
    ChangeFn onChange_;
};

}  // namespace sim
