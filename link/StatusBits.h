// The module's status register: four bytes whose bits have fixed names.
#pragma once

#include <string>

// The fixed name of bit n (0..7) of status byte b ("FN", "PWR", ... or "---").
std::string StatusBitName(int byte, int bit);
// True for a bit with a name of its own (not "---").
bool StatusBitNamed(int byte, int bit);
// What bit n of status byte b tells, in Czech (a tooltip beside the bit): its name, where it
// sits, and what is known of it; a bit without a name says it has no meaning here.
std::string StatusBitMeaning(int byte, int bit);
