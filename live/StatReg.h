// The status register monitor's logic: bit texts, the label of each bit, and one poll or
// clear. No window code here.
#pragma once

#include <array>
#include <string>

#include "base/Dekl.h"
#include "base/StatusSink.h"
#include "link/ModuleSession.h"
#include "link/Result.h"
#include "link/StatusBits.h"

// "1" when bit n (0..7) of the byte is set, else "0"; any other n gives "0".
std::string BitText(uint8_t statusByte, int bit);

// Number of the name label (1..32) and of the value label (33..64) of byte b, bit n.
inline int NameLabelNumber(int byte, int bit) { return 1 + 8 * byte + bit; }
inline int ValueLabelNumber(int byte, int bit) { return 33 + 8 * byte + bit; }

// What a poll shows: the 32 bits, and the status text after them.
class RegisterView : public StatusSink {
public:
    virtual void Bits(const std::array<uint8_t, 4>& bytes) = 0;
};

namespace StatReg {

// One tick: reads the register at pollAddress. Gives true with the four bytes when the read
// succeeded, and shows them before the status text; the status text (no link, the driver's
// text, or the text for result 0) is shown either way.
bool Poll(ModuleSession& session, const TData& data, uint8_t pollAddress,
          std::array<uint8_t, 4>& bytes, RegisterView& view);

// "Vynulovat": clears the register; only a failure is shown.
Result Clear(ModuleSession& session, const TData& data, uint8_t pollAddress, StatusSink& sink);

}  // namespace StatReg
