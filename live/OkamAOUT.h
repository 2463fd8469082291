// Driving the four outputs directly: the request sequences of the window (the encoding of a
// value lives in link/OutputValue). No window code here.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "base/Dekl.h"
#include "base/StatusSink.h"
#include "link/ModuleSession.h"
#include "link/OutputValue.h"
#include "link/Result.h"

namespace OkamAOUT {

// The mode byte of each output as read when the window opened; empty where the read failed.
using ModeBytes = std::array<std::optional<uint8_t>, 4>;

// Reads the four mode bytes at the window's module address. A failed read (or no link)
// leaves the mode unknown and gives the label "???".
struct OutputModes {
    ModeBytes mode{};
    std::array<std::string, 4> label;
    std::string failure;  // the text of the first failed read; empty when none failed
};
OutputModes ReadOutputModes(ModuleSession& session, const TData& data, uint8_t moduleAddress);

// " Režim výstupů AOUT0, AOUT2 nelze přečíst (TEXT); jejich hodnotu nelze zapsat." for the modes
// a read left unknown; empty when every mode is known.
std::string UnknownModesText(const OutputModes& modes);

// "Zápis": encodes all four entries first, then sends outputs 0..3, stopping at the first
// failure. An output whose mode is unknown is refused as a mode outside the sixteen: a value
// encoded for a guessed mode would drive the output somewhere else than the user meant.
// refusedOutput, when given, gets the output whose entry was refused, or -1; failedOutput the
// output whose write failed, or -1.
Result WriteOutputs(ModuleSession& session, const TData& data, uint8_t moduleAddress,
                    const ModeBytes& modes, const std::array<std::string, 4>& texts,
                    StatusSink& sink, int* refusedOutput = nullptr, int* failedOutput = nullptr);

// The line beside the status text that names the output a write stopped at: refused (its
// value does not fit its mode, or the mode is unknown) or failed (the outputs before it took
// their values). Empty for none.
std::string WriteNoteText(int refusedOutput, int failedOutput, const OutputModes& modes);

// Reads again the mode bytes still unknown (a read lost as the window opened, an outage
// since then), with their labels; those that fail again stay unknown. Nothing without a
// link. Gives true when any mode became known.
bool RereadUnknownModes(ModuleSession& session, const TData& data, uint8_t moduleAddress,
                        OutputModes& modes);

// One output driven with a typed value, as "Zápis" drives four: its mode byte is read first
// and the text encoded for that mode, with the same refusals.
struct SetOutputResult {
    uint8_t result = 0;                           // 0, or the failing request's code
    std::optional<uint8_t> mode;                  // the mode read (nothing when the read failed)
    std::optional<std::array<uint8_t, 4>> bytes;  // what was sent; nothing when refused
    bool refused = false;                         // the text does not fit the mode (nothing sent)
};
SetOutputResult SetOutput(ModuleSession& session, uint8_t moduleAddress, int output,
                          const std::string& text);

}  // namespace OkamAOUT
