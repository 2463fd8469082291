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
