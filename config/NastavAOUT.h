// The four analog outputs' range, data format and initial value in the module's
// configuration memory: encodings, the verified read and write sequences, and the check
// of the window's entries. No window code here.
#pragma once

#include <array>
#include <string>

#include "base/Dekl.h"
#include "base/StatusSink.h"
#include "base/Text.h"
#include "link/ConfigMap.h"
#include "link/ModuleSession.h"
#include "link/Result.h"

inline constexpr const char* kRangeItems[] = {"+/- 10V", "0 - 10V", "+/- 5V", "0 - 5V"};
inline constexpr const char* kFormatItems[] = {"Bin, 0-65535", "Integer, max. +/-10000mV",
                                               "Real, max. +/-10.000V", "Procenta, max. +/-10000"};

// ((format << 4) + range) AND 0x33.
uint8_t EncodeOutputMode(uint8_t range, uint8_t format);
// Range = bits 0-1, format = bits 4-5; the other bits are ignored.
void DecodeOutputMode(uint8_t mode, uint8_t& range, uint8_t& format);

// Low byte, high byte and sign byte (128 when negative) of an initial value's magnitude,
// and a 0 for the fourth byte. Sign and magnitude, never two's complement.
std::array<uint8_t, 4> EncodeInitialValue(int32_t millivolts);
// high * 256 + low, negated when bit 7 of the sign byte is set.
int32_t DecodeInitialValue(uint8_t low, uint8_t high, uint8_t sign);

// The whole text as a signed 32-bit integer (decimal, or hexadecimal after "$") within
// lo..hi.
bool ParseIntInRange(const std::string& text, int32_t lo, int32_t hi, int32_t& value);

namespace NastavAOUT {

inline constexpr const char* kInitialValueText =
    TrLater(" Inicializační hodnota musí být v rozsahu +/-10000.");

// Sixteen verified reads into record (per output: low, high, sign, mode). Fields read before
// a failure keep their new values. Does nothing without a link.
Result ReadOutputConfiguration(ModuleSession& session, const TData& data, ModuleConfig& record,
                               StatusSink& sink);

// Twenty verified writes from record (per output: low, high, sign, 0, mode); the first
// failure ends the sequence. Does nothing without a link.
Result WriteOutputConfiguration(ModuleSession& session, const TData& data,
                                const ModuleConfig& record, StatusSink& sink);

// A write that failed, and what the module holds after it: the field it failed at is named,
// and the module's values are read back (their read's texts are not shown: the write's failure
// stays the status text), so that the window shows the module rather than what was typed.
struct WriteOutcome {
    Result result;          // the write's
    std::string field;      // after a failure: "AOUT2, počáteční hodnota"
    bool readBack = false;  // module holds what the module has now
    ModuleConfig module;    // read back after a failure (the record's other fields kept)
    std::string note;       // the line that names the field and what the window shows
};
WriteOutcome WriteOutputConfigurationAndConfirm(ModuleSession& session, const TData& data,
                                                const ModuleConfig& record, StatusSink& sink);

// Takes the window's entries into record: four initial-value texts (each -10000..10000,
// stored as soon as it is accepted) and the range and format list positions.
bool TakeEntries(const std::array<std::string, 4>& initialValues, const std::array<int, 4>& ranges,
                 const std::array<int, 4>& formats, ModuleConfig& record, StatusSink& sink);

}  // namespace NastavAOUT
