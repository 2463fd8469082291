// What an ordinary output write carries: the four value bytes of a number in an output's
// mode (range and data format), and the voltage a value stands for. Shared by the window that
// drives the outputs and by the calibration run, which drives them the same way.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The unit and span of a mode byte ("+/-10000mV (+/-10V)"); "???" for a byte that is not
// one of the sixteen modes.
std::string OutputModeLabel(uint8_t mode);

// The four value bytes (low, high, sign, marker) of a typed number for an output mode, or
// nothing when the text is empty, not a number, outside the mode's span or the mode unknown.
std::optional<std::array<uint8_t, 4>> EncodeOutputValue(const std::string& text, uint8_t mode);

// A mode's values and voltages: the integer a write carries runs from lowUnits to highUnits
// (codes, mV or hundredths of a percent) while the output runs from lowV to highV.
struct OutputScale {
    int32_t lowUnits = 0;
    int32_t highUnits = 0;
    double lowV = 0.0;
    double highV = 0.0;
};

// Nothing for a mode outside the sixteen.
std::optional<OutputScale> OutputScaleOf(uint8_t mode);

// The four value bytes of an integer value of the mode (its unit, before the real format's
// scaling); nothing when outside the mode's span or the mode unknown.
std::optional<std::array<uint8_t, 4>> EncodeOutputUnits(int64_t value, uint8_t mode);

// The value nearest to volts (clamped to the range), and the voltage that value stands for.
int32_t UnitsNearVolts(const OutputScale& scale, double volts);
double VoltsOfUnits(const OutputScale& scale, int32_t units);
