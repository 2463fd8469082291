#include "live/OkamAOUT.h"

#include <cmath>
#include <cstdlib>

#include "config/ConfigMemory.h"
#include "config/NastavAOUT.h"
#include "link/RBxxx.h"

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

// The byte is used whole: bits 2-3 and 6-7 must be clear.
const ModeSpan* SpanOf(uint8_t mode) {
    if (mode & 0xCC) return nullptr;
    return &kModes[(mode >> 4) & 3][mode & 3];
}

constexpr uint8_t kRealMarker = 131;

}  // namespace

std::string OutputModeLabel(uint8_t mode) {
    const ModeSpan* span = SpanOf(mode);
    return span ? span->label : "???";
}

std::optional<std::array<uint8_t, 4>> EncodeOutputValue(const std::string& text, uint8_t mode) {
    double x = 0;
    if (text.empty() || !ParseDecimal(text, x)) return std::nullopt;
    const bool real = ((mode >> 4) & 3) == dfReal && !(mode & 0xCC);
    if (real) x *= 1000.0;
    const double v = RoundHalfEven(x);
    if (!(std::fabs(v) < 9.2e18)) return std::nullopt;  // beyond a 64-bit integer
    const ModeSpan* span = SpanOf(mode);
    if (!span) return std::nullopt;
    const auto value = static_cast<int64_t>(v);
    if (value < span->lo || value > span->hi) return std::nullopt;
    const auto magnitude = static_cast<uint32_t>(std::llabs(value));
    return std::array<uint8_t, 4>{static_cast<uint8_t>(magnitude & 0xFF),
                                  static_cast<uint8_t>(magnitude >> 8),
                                  static_cast<uint8_t>(value < 0 ? 0x80 : 0),
                                  static_cast<uint8_t>(real ? kRealMarker : 0)};
}

namespace OkamAOUT {

OutputModes ReadOutputModes(const TData& data, uint8_t moduleAddress) {
    OutputModes modes;
    ModuleLink link = LinkOf(data);
    link.address = moduleAddress;
    for (int i = 0; i < 4; ++i) {
        uint8_t value = 0;
        const bool ok = link.handle != 0 &&
                        ReadConfigByte(link, static_cast<uint16_t>(cfgOutputMode + i), value) == 0;
        modes.mode[i] = ok ? value : 0;
        modes.label[i] = ok ? OutputModeLabel(value) : "???";
    }
    return modes;
}

void WriteOutputs(const TData& data, uint8_t moduleAddress, const std::array<uint8_t, 4>& modes,
                  const std::array<std::string, 4>& texts, StatusSink& sink) {
    if (!HasLink(data)) {
        sink.Status(kNoLinkText);
        return;
    }
    std::array<std::array<uint8_t, 4>, 4> values{};
    for (int i = 0; i < 4; ++i) {
        auto encoded = EncodeOutputValue(texts[i], modes[i]);
        if (!encoded) {
            sink.Status(" Chyba zadané hodnoty.");
            return;
        }
        values[i] = *encoded;
    }
    sink.Status(" Probíhá komunikace");
    const uint32_t handle = data.LinkHandle;
    for (int i = 0; i < 4; ++i) {
        uint8_t d1 = 0, d2 = values[i][0], d3 = values[i][1], d4 = values[i][2], d5 = values[i][3];
        uint8_t result = 0;
        MessageBuffer reply{};
        ModuleRequest(data.InterfaceType, handle, moduleAddress, cmdWriteOutput,
                      static_cast<uint8_t>(i), d1, d2, d3, d4, d5, result, reply);
        if (result != 0) {
            sink.Status(" " + DrvErrorString(data.InterfaceType, result));
            return;
        }
    }
    sink.Status(" Hodnota zapsána");
}

}  // namespace OkamAOUT
