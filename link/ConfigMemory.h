// Reading and writing single bytes of the module's configuration memory through the module
// session. A configuration address is 16 bits: its high byte travels in Param, its low byte
// in both D2 and D3. The addresses themselves are named in link/ConfigMap.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/Text.h"
#include "link/ConfigMap.h"
#include "link/ModuleSession.h"
#include "link/Result.h"

// One cmdReadConfig; gives its Result and on success the byte read. The module at the link's
// address, or at moduleAddress on the same link.
uint8_t ReadConfigByte(ModuleSession& session, uint16_t cfgAddress, uint8_t& value);
uint8_t ReadConfigByte(ModuleSession& session, uint8_t moduleAddress, uint16_t cfgAddress,
                       uint8_t& value);

// What the read that checks a write carries in D4 and D5: zeros, or the written byte again
// (the output configuration's writes).
enum class ReadBack : uint8_t { Zero, Echo };

// The one verified write: a cmdWriteConfig of value (in D4 and D5), then a cmdReadConfig of
// the same byte; between runs after the write. Gives success; a failure with the failing
// request's code and the library's text; or a mismatch with mismatchText when the byte read
// back differs (its value in *readBack when given).
Result WriteVerifiedByte(ModuleSession& session, uint16_t cfgAddress, uint8_t value,
                         ReadBack readBack, const char* mismatchText,
                         const std::function<void()>& between = {},
                         uint8_t* readBackValue = nullptr);

inline constexpr const char* kWriteMismatchText = TrLater("Chyba zápisu dat.");
