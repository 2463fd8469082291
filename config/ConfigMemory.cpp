#include "config/ConfigMemory.h"

#include "link/RBxxx.h"

bool HasLink(const TData& data) { return data.Connected && data.LinkHandle != 0; }

ModuleLink LinkOf(const TData& data) {
    return ModuleLink{data.InterfaceType, data.LinkHandle, data.ModuleAddress};
}

namespace {

uint8_t ConfigRequest(const ModuleLink& link, uint8_t command, uint16_t cfgAddress, uint8_t d4d5,
                      uint8_t& d4) {
    const auto high = static_cast<uint8_t>(cfgAddress >> 8);
    const auto low = static_cast<uint8_t>(cfgAddress & 0xFF);
    uint8_t d1 = 0, d2 = low, d3 = low, d5 = d4d5, result = 0;
    d4 = d4d5;
    MessageBuffer reply{};
    ModuleRequest(link.kind, link.handle, link.address, command, high, d1, d2, d3, d4, d5, result,
                  reply);
    return result;
}

}  // namespace

uint8_t ReadConfigByte(const ModuleLink& link, uint16_t cfgAddress, uint8_t& value) {
    uint8_t d4 = 0;
    const uint8_t result = ConfigRequest(link, cmdReadConfig, cfgAddress, 0, d4);
    if (result == 0) value = d4;
    return result;
}

uint8_t WriteConfigRequest(const ModuleLink& link, uint16_t cfgAddress, uint8_t value) {
    uint8_t d4 = 0;
    return ConfigRequest(link, cmdWriteConfig, cfgAddress, value, d4);
}

uint8_t WriteAndVerifyByte(const ModuleLink& link, uint16_t cfgAddress, uint8_t value,
                           uint8_t readBackData, const char* mismatchText, std::string& message,
                           const std::function<void()>& between) {
    message.clear();
    uint8_t result = WriteConfigRequest(link, cfgAddress, value);
    if (result == 0) {
        if (between) between();
        uint8_t readBack = 0;
        result = ConfigRequest(link, cmdReadConfig, cfgAddress, readBackData, readBack);
        if (result == 0) {
            if (readBack == value) return 0;
            message = mismatchText;
            return kReadBackMismatch;
        }
    }
    message = DrvErrorString(link.kind, result);
    return result;
}

uint8_t WriteConfigByte(const ModuleLink& link, uint16_t cfgAddress, uint8_t value,
                        std::string& message) {
    return WriteAndVerifyByte(link, cfgAddress, value, value, kWriteMismatchText, message);
}
