// Reading and writing single bytes of the module's configuration memory through the module
// session. A configuration address is 16 bits: its high byte travels in Param, its low byte
// in both D2 and D3. The addresses themselves are named in link/ConfigMap.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "link/ConfigMap.h"
#include "link/ModuleSession.h"
#include "link/Result.h"

// One cmdReadConfig; gives its Result and on success the byte read.
uint8_t ReadConfigByte(ModuleSession& session, uint16_t cfgAddress, uint8_t& value);

// One cmdWriteConfig of value (in D4 and D5); gives its Result.
uint8_t WriteConfigRequest(ModuleSession& session, uint16_t cfgAddress, uint8_t value);

// Writes a byte and reads it back; the read-back carries readBackData in D4 and D5, and
// between runs after the write. Gives 0
// with an empty message, the failing request's Result with the driver's text, or 9 with
// mismatchText when the byte read back differs.
uint8_t WriteAndVerifyByte(ModuleSession& session, uint16_t cfgAddress, uint8_t value,
                           uint8_t readBackData, const char* mismatchText, std::string& message,
                           const std::function<void()>& between = {});

// The output configuration's write: the read-back repeats the written byte in D4 and D5, and
// a differing byte gives 9 with "Chyba zápisu dat.".
uint8_t WriteConfigByte(ModuleSession& session, uint16_t cfgAddress, uint8_t value,
                        std::string& message);

inline constexpr const char* kWriteMismatchText = "Chyba zápisu dat.";
