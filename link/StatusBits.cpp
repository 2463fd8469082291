/*
 * Turns a bit of the status register into a short name and a Czech tooltip. StatusBitName holds
 * the only table of names; the other two functions ask it, so a name added there also changes what
 * they say.
 */
#include "link/StatusBits.h"

#include "base/Text.h"

// Relies on the exact fallback text of StatusBitName, so the two must change together.
bool StatusBitNamed(int byte, int bit) { return StatusBitName(byte, bit) != "---"; }

std::string StatusBitName(int byte, int bit) {
    if (byte == 0) {
        switch (bit) {
            case 1:
                return "FN";
            case 2:
                return "PRF";
            case 4:
                return "PWR";
            case 5:
                return "RST";
            case 6:
                return "ERR24";
            default:
                break;
        }
    }
    // Bits 0, 3 and 7 of byte 0, all bits of other bytes and numbers out of range end here.
    return "---";
}

std::string StatusBitMeaning(int byte, int bit) {
    const std::string where = TrF("bajt {1}, bit {2}", byte, bit);
    if (!StatusBitNamed(byte, bit))
        return TrF("Bit bez jména ({1}): program mu žádný význam nepřipisuje.", where);
    const std::string name = StatusBitName(byte, bit);
    // Begins with a blank because both texts append it straight after their full stop.
    const std::string cleared = Tr(" Tlačítko Vynulovat smaže všechny bity registru.");
    // Power-up is the one event whose bit the module's description explains; the other named
    // bits are the firmware's own, and a guess would mislead.
    if (name == "PWR")
        return TrF(
            "PWR – zapnutí napájení ({1}): modul jej nastaví při každém zapnutí. Je-li po "
            "vynulování opět nastaven, modul byl mezitím bez napájení.{2}",
            where, cleared);
    return TrF(
        "{1} – stavový příznak modulu ({2}), který nastavuje firmware modulu; jeho význam uvádí "
        "dokumentace modulu.{3}",
        name, where, cleared);
}
