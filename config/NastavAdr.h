// The module's own bus address and speed code in its configuration memory: reading,
// verified writing, and the check of the window's entries. No window code here.
#pragma once

#include <string>

#include "base/Dekl.h"
#include "base/StatusSink.h"
#include "base/Text.h"
#include "link/ModuleSession.h"
#include "link/Result.h"

namespace NastavAdr {

// Speed list: position + 2 is the speed code.
inline constexpr const char* kSpeedItems[] = {"2400 Bd",  "4800 Bd",  "9600 Bd",  "19200 Bd",
                                              "38400 Bd", "57600 Bd", "115200 Bd"};
inline constexpr int kSpeedItemCount = 7;

inline constexpr const char* kAddressRangeText =
    TrLater(" Adresa modulu musí být v rozsahu 0-255.");
inline constexpr const char* kSpeedRangeText =
    TrLater(" Komunikační rychlost musí být v rozsahu 600Bd-115200Bd.");

// Reads the address and speed bytes into record through the session. Does nothing without a
// link in data.
Result ReadAddressAndSpeed(ModuleSession& session, const TData& data, ModuleConfig& record,
                           StatusSink& sink);

// Writes the record's address and speed code, each read back; the speed byte is never
// written when the address byte failed. Does nothing without a link in data.
Result WriteAddressAndSpeed(ModuleSession& session, const TData& data, const ModuleConfig& record,
                            StatusSink& sink);

// The write, and after a failure what the module holds: the field it failed at is named and
// the address and speed are read back (their read's texts are not shown: the write's failure
// stays the status text), so that the window shows the module rather than what was typed.
struct WriteOutcome {
    Result result;          // the write's
    std::string field;      // after a failure: "adresa modulu" or "komunikační rychlost"
    bool readBack = false;  // module holds what the module has now
    ModuleConfig module;    // read back after a failure (the record's other fields kept)
    std::string note;       // the line that names the field and what the window shows
};
WriteOutcome WriteAddressAndSpeedAndConfirm(ModuleSession& session, const TData& data,
                                            const ModuleConfig& record, StatusSink& sink);

// Takes the window's entries into record: the address text (decimal, or hexadecimal after
// "$") and the speed list position (-1 = nothing selected, refused). Gives false with the
// message in the sink; the address stays in record when only the speed is refused.
bool TakeEntries(const std::string& addressText, int speedPosition, ModuleConfig& record,
                 StatusSink& sink);

// The speed list position that shows a speed code; -1 for codes outside 2..8.
int SpeedPositionOf(uint8_t speedCode);

// The module takes a new address and speed from its memory only at power-up. After the
// memory was written with (or read as) record: the text that says when the module answers at
// those values; empty when they are what it answers at now (data's link) or without a link.
std::string PowerCycleHint(const TData& data, const ModuleConfig& record);

}  // namespace NastavAdr
