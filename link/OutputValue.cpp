/*
 * Turns a number for an analog output into the four bytes of a write, and converts between units
 * and volts. The mode byte picks the row of kModes: bits 4-5 give the format, bits 0-1 the range.
 * EncodeOutputValue parses and rounds text and leaves the span check to EncodeOutputUnits;
 * OutputScaleOf supplies the scale that UnitsNearVolts and VoltsOfUnits work with.
 */
#include "link/OutputValue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/Dekl.h"
#include "link/ConfigMap.h"

namespace {

struct ModeSpan {
    const char* label;
    int32_t lo, hi;
};

// Indexed by format, then range.
constexpr ModeSpan kModes[4][4] = {
    {{"0-65535 (+/-10V)", 0, 65535},
     {"0-65535 (0-10V)", 0, 65535},
     {"0-65535 (+/-5V)", 0, 65535},
     {"0-65535 (0-5V)", 0, 65535}},
    {{"+/-10000mV (+/-10V)", -10000, 10000},
     {"0-10000mV (0-10V)", 0, 10000},
     {"+/-5000mV (+/-5V)", -5000, 5000},
     {"0-5000mV (0-5V)", 0, 5000}},
    {{"+/-10.000V (+/-10V)", -10000, 10000},
     {"0-10.000V (0-10V)", 0, 10000},
     {"+/-5.000V (+/-5V)", -5000, 5000},
     {"0-5.000V (0-5V)", 0, 5000}},
    {{"+/-10000 (+/-10V)", -10000, 10000},
     {"0-10000 (0-10V)", 0, 10000},
     {"+/-10000 (+/-5V)", -10000, 10000},
     {"0-10000 (0-5V)", 0, 10000}},
};

// Indexed by range.
constexpr double kRangeLowV[4] = {-10.0, 0.0, -5.0, 0.0};
constexpr double kRangeHighV[4] = {10.0, 10.0, 5.0, 5.0};

// The byte is used whole: bits 2-3 and 6-7 must be clear.
const ModeSpan* SpanOf(uint8_t mode) {
    if (mode & 0xCC) return nullptr;
    // Mode 0x21 is format 2, range 1: "0-10.000V (0-10V)".
    return &kModes[(mode >> 4) & 3][mode & 3];
}

constexpr uint8_t kRealMarker = 131;

}  // namespace

std::string OutputModeLabel(uint8_t mode) {
    const ModeSpan* span = SpanOf(mode);
    return span ? span->label : "???";
}

std::optional<std::array<uint8_t, 4>> EncodeOutputUnits(int64_t value, uint8_t mode) {
    const ModeSpan* span = SpanOf(mode);
    if (!span) return std::nullopt;
    if (value < span->lo || value > span->hi) return std::nullopt;
    const bool real = ((mode >> 4) & 3) == dfReal;
    // Sign and magnitude, not two's complement: -5000 gives 0x88, 0x13 and the sign byte 0x80. No
    // span goes past 65535, so two bytes hold the magnitude.
    const auto magnitude = static_cast<uint32_t>(std::llabs(value));
    return std::array<uint8_t, 4>{
        static_cast<uint8_t>(magnitude & 0xFF), static_cast<uint8_t>(magnitude >> 8),
        static_cast<uint8_t>(value < 0 ? 0x80 : 0), static_cast<uint8_t>(real ? kRealMarker : 0)};
}

std::optional<std::array<uint8_t, 4>> EncodeOutputValue(const std::string& text, uint8_t mode) {
    double x = 0;
    if (text.empty() || !ParseDecimal(text, x)) return std::nullopt;
    const bool real = ((mode >> 4) & 3) == dfReal && !(mode & 0xCC);
    // The real format is typed in volts but checked and sent in thousandths: "1.5" becomes 1500.
    if (real) x *= 1000.0;
    const double v = RoundHalfEven(x);
    // Written as a negated "less than" so that NaN is refused too, before the cast.
    if (!(std::fabs(v) < 9.2e18)) return std::nullopt;  // beyond a 64-bit integer
    return EncodeOutputUnits(static_cast<int64_t>(v), mode);
}

std::optional<OutputScale> OutputScaleOf(uint8_t mode) {
    const ModeSpan* span = SpanOf(mode);
    if (!span) return std::nullopt;
    return OutputScale{span->lo, span->hi, kRangeLowV[mode & 3], kRangeHighV[mode & 3]};
}

int32_t UnitsNearVolts(const OutputScale& scale, double volts) {
    const double v = std::clamp(volts, scale.lowV, scale.highV);
    // Linear between the ends: 0 V on 0-65535 (+/-10V) is 10/20 of 65535, 32767.5, which rounds to
    // 32768.
    const double units = scale.lowUnits + (v - scale.lowV) / (scale.highV - scale.lowV) *
                                              (scale.highUnits - scale.lowUnits);
    return std::clamp(static_cast<int32_t>(std::lround(units)), scale.lowUnits, scale.highUnits);
}

double VoltsOfUnits(const OutputScale& scale, int32_t units) {
    // Not clamped: units outside the span give volts outside the range. The scale needs highUnits
    // different from lowUnits.
    return scale.lowV + static_cast<double>(units - scale.lowUnits) /
                            static_cast<double>(scale.highUnits - scale.lowUnits) *
                            (scale.highV - scale.lowV);
}
