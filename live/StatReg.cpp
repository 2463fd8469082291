#include "live/StatReg.h"

#include "config/ConfigMemory.h"
#include "link/RBxxx.h"

std::string BitText(uint8_t statusByte, int bit) {
    if (bit < 0 || bit > 7) return "0";
    return (statusByte >> bit) & 1 ? "1" : "0";
}

std::string StatusBitName(int byte, int bit) {
    if (byte == 0) {
        switch (bit) {
            case 1: return "FN";
            case 2: return "PRF";
            case 4: return "PWR";
            case 5: return "RST";
            case 6: return "ERR24";
            default: break;
        }
    }
    return "---";
}

namespace StatReg {

namespace {

uint8_t Request(const TData& data, uint8_t pollAddress, uint8_t command,
                std::array<uint8_t, 4>& bytes) {
    uint8_t d1 = 0, d2 = 0, d3 = 0, d4 = 0, d5 = 0, result = 0;
    MessageBuffer reply{};
    ModuleRequest(data.InterfaceType, data.LinkHandle, pollAddress, command, 0, d1, d2, d3, d4, d5,
                  result, reply);
    bytes = {d2, d3, d4, d5};
    return result;
}

}  // namespace

bool Poll(const TData& data, uint8_t pollAddress, std::array<uint8_t, 4>& bytes, StatusSink& sink) {
    if (!HasLink(data)) {
        sink.Status(kNoLinkText);
        return false;
    }
    std::array<uint8_t, 4> read{};
    const uint8_t result = Request(data, pollAddress, cmdReadStatus, read);
    const std::string text = DrvErrorString(data.InterfaceType, result);
    if (result != 0) {
        sink.Status(" " + text);
        return false;
    }
    bytes = read;
    sink.Status(" " + text);
    return true;
}

void Clear(const TData& data, uint8_t pollAddress, StatusSink& sink) {
    if (!HasLink(data)) {
        sink.Status(kNoLinkText);
        return;
    }
    std::array<uint8_t, 4> ignored{};
    const uint8_t result = Request(data, pollAddress, cmdClearStatus, ignored);
    if (result != 0) sink.Status(" " + DrvErrorString(data.InterfaceType, result));
}

}  // namespace StatReg
