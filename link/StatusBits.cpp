#include "link/StatusBits.h"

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
    return "---";
}

std::string StatusBitMeaning(int byte, int bit) {
    const std::string where = "bajt " + std::to_string(byte) + ", bit " + std::to_string(bit);
    if (!StatusBitNamed(byte, bit))
        return "Bit bez jména (" + where + "): program mu žádný význam nepřipisuje.";
    const std::string name = StatusBitName(byte, bit);
    const std::string cleared = " Tlačítko Vynulovat smaže všechny bity registru.";
    // Power-up is the one event whose bit the module's description explains; the other named
    // bits are the firmware's own, and a guess would mislead.
    if (name == "PWR")
        return "PWR – zapnutí napájení (" + where +
               "): modul jej nastaví při každém zapnutí. Je-li po vynulování opět nastaven, "
               "modul byl mezitím bez napájení." +
               cleared;
    return name + " – stavový příznak modulu (" + where +
           "), který nastavuje firmware modulu; jeho význam uvádí dokumentace modulu." + cleared;
}
