#include "live/OkamAOUT.h"

#include <cmath>
#include <cstdlib>

#include "link/ConfigMap.h"
#include "link/ConfigMemory.h"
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
    return std::array<uint8_t, 4>{
        static_cast<uint8_t>(magnitude & 0xFF), static_cast<uint8_t>(magnitude >> 8),
        static_cast<uint8_t>(value < 0 ? 0x80 : 0), static_cast<uint8_t>(real ? kRealMarker : 0)};
}

namespace OkamAOUT {

OutputModes ReadOutputModes(ModuleSession& session, const TData& data, uint8_t moduleAddress) {
    OutputModes modes;
    for (int i = 0; i < 4; ++i) {
        // Without a handle nothing is sent and every read counts as failed.
        if (data.LinkHandle == 0) {
            modes.label[i] = "???";
            continue;
        }
        if (uint8_t mode = 0;
            ReadConfigByte(session, moduleAddress, OutputModeAddress(i), mode) == 0)
            modes.mode[i] = mode;
        modes.label[i] = modes.mode[i] ? OutputModeLabel(*modes.mode[i]) : "???";
    }
    return modes;
}

void WriteOutputs(ModuleSession& session, const TData& data, uint8_t moduleAddress,
                  const ModeBytes& modes, const std::array<std::string, 4>& texts,
                  StatusSink& sink) {
    if (!HasLink(data)) {
        sink.Status(kNoLinkText);
        return;
    }
    std::array<std::array<uint8_t, 4>, 4> values{};
    for (int i = 0; i < 4; ++i) {
        auto encoded = modes[i] ? EncodeOutputValue(texts[i], *modes[i]) : std::nullopt;
        if (!encoded) {
            sink.Status(" Chyba zadané hodnoty.");
            return;
        }
        values[i] = *encoded;
    }
    sink.Status(" Probíhá komunikace");
    for (int i = 0; i < 4; ++i) {
        const auto& v = values[i];
        const ModuleCommand write{
            cmdWriteOutput, static_cast<uint8_t>(i), {0, v[0], v[1], v[2], v[3]}};
        const uint8_t result = session.Exchange(moduleAddress, write).result;
        if (result != 0) {
            sink.Status(" " + session.ResultText(result));
            return;
        }
    }
    sink.Status(" Hodnota zapsána");
}

SetOutputResult SetOutput(ModuleSession& session, uint8_t moduleAddress, int output,
                          const std::string& text) {
    SetOutputResult out;
    uint8_t mode = 0;
    if (const uint8_t r = ReadConfigByte(session, moduleAddress, OutputModeAddress(output), mode);
        r != 0) {
        out.result = r;
        return out;
    }
    out.mode = mode;
    out.bytes = EncodeOutputValue(text, *out.mode);
    if (!out.bytes) {
        out.refused = true;
        return out;
    }
    const auto& v = *out.bytes;
    out.result = session
                     .Exchange(moduleAddress, ModuleCommand{cmdWriteOutput,
                                                            static_cast<uint8_t>(output),
                                                            {0, v[0], v[1], v[2], v[3]}})
                     .result;
    return out;
}

}  // namespace OkamAOUT
