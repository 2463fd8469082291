// The module's configuration memory: one byte per 16-bit address. In cmdReadConfig and
// cmdWriteConfig the high byte of an address travels in Param, its low byte in D2 and D3.
// Every part of the program that reads or writes configuration memory takes the addresses
// from here.
#pragma once

#include <cstdint>

// OutputMode of output i (0..3) at cfgOutputMode + i: bits 4-5 data format, bits 0-1 range.
inline constexpr uint16_t cfgOutputMode = 0;
enum : uint8_t { rgBipolar10V = 0, rgUnipolar10V = 1, rgBipolar5V = 2, rgUnipolar5V = 3 };
enum : uint8_t { dfBin = 0, dfInteger = 1, dfReal = 2, dfPercent = 3 };
// Speed code 0..8 (600..115200 Bd), taken by the module at power-up.
inline constexpr uint16_t cfgSpeedCode = 62;
// The module's own bus address, taken at power-up.
inline constexpr uint16_t cfgModuleAddress = 63;
// Initial value of output i at cfgInitialValue + 4 * i: magnitude low, magnitude high, sign
// (128 = negative), and a fourth byte written as 0.
inline constexpr uint16_t cfgInitialValue = 64;
inline constexpr int kInitialValueBytes = 4;
// Calibration block of output i at cfgCalibration + 128 * i: offset word, gain word, 10000, 0,
// each low byte first.
inline constexpr uint16_t cfgCalibration = 7680;
inline constexpr int kCalibrationStride = 128;
inline constexpr int kCalibrationBytes = 8;

constexpr uint16_t OutputModeAddress(int output) {
    return static_cast<uint16_t>(cfgOutputMode + output);
}

// Byte k (0 low, 1 high, 2 sign, 3 spare) of output i's initial value.
constexpr uint16_t InitialValueAddress(int output, int k) {
    return static_cast<uint16_t>(cfgInitialValue + kInitialValueBytes * output + k);
}

// Byte k (0..7) of output i's calibration block.
constexpr uint16_t CalibrationAddress(int output, int k) {
    return static_cast<uint16_t>(cfgCalibration + kCalibrationStride * output + k);
}

static_assert(CalibrationAddress(1, 0) == 0x1E80 && CalibrationAddress(2, 7) == 0x1F07);
