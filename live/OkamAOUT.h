// Driving the four outputs directly: the label of each output mode, the encoding of a
// typed value, and the request sequences of the window. No window code here.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "shell/Dekl.h"
#include "shell/StatusSink.h"

// The unit and span of a mode byte ("+/-10000mV (+/-10V)"); "???" for a byte that is not
// one of the sixteen modes.
std::string OutputModeLabel(uint8_t mode);

// The four value bytes (low, high, sign, marker) of a typed number for an output mode, or
// nothing when the text is empty, not a number, outside the mode's span or the mode unknown.
std::optional<std::array<uint8_t, 4>> EncodeOutputValue(const std::string& text, uint8_t mode);

namespace OkamAOUT {

// Reads the four mode bytes at the window's module address. A failed read (or no link)
// gives mode 0 and the label "???".
struct OutputModes {
    std::array<uint8_t, 4> mode{};
    std::array<std::string, 4> label;
};
OutputModes ReadOutputModes(const TData& data, uint8_t moduleAddress);

// "Zápis": encodes all four entries first, then sends outputs 0..3, stopping at the first
// failure. Status texts go to the sink.
void WriteOutputs(const TData& data, uint8_t moduleAddress, const std::array<uint8_t, 4>& modes,
                  const std::array<std::string, 4>& texts, StatusSink& sink);

}  // namespace OkamAOUT
