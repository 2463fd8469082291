/*
 * Builds the read and write requests for configuration memory and puts a verified write on top of
 * them. Each exchange goes through ConfigRequest(), and a nonzero Result ends the sequence at the
 * failing step.
 */
#include "config/ConfigMemory.h"

#include "link/RBxxx.h"

namespace {

ModuleAnswer ConfigRequest(ModuleSession& session, uint8_t command, uint16_t cfgAddress,
                           uint8_t d4d5) {
    const auto high = static_cast<uint8_t>(cfgAddress >> 8);
    const auto low = static_cast<uint8_t>(cfgAddress & 0xFF);
    // Address 0x0123 travels as Param 0x01 with 0x23 in both D2 and D3.
    return session.Exchange(ModuleCommand{command, high, {0, low, low, d4d5, d4d5}});
}

}  // namespace

uint8_t ReadConfigByte(ModuleSession& session, uint16_t cfgAddress, uint8_t& value) {
    const ModuleAnswer answer = ConfigRequest(session, cmdReadConfig, cfgAddress, 0);
    // On failure value keeps what the caller had in it.
    if (answer.result == 0) value = answer.d[3];
    return answer.result;
}

uint8_t WriteConfigRequest(ModuleSession& session, uint16_t cfgAddress, uint8_t value) {
    return ConfigRequest(session, cmdWriteConfig, cfgAddress, value).result;
}

uint8_t WriteAndVerifyByte(ModuleSession& session, uint16_t cfgAddress, uint8_t value,
                           uint8_t readBackData, const char* mismatchText, std::string& message,
                           const std::function<void()>& between) {
    message.clear();
    uint8_t result = WriteConfigRequest(session, cfgAddress, value);
    if (result == 0) {
        // Runs only after an accepted write and before the read-back; a failed write skips both.
        if (between) between();
        const ModuleAnswer back = ConfigRequest(session, cmdReadConfig, cfgAddress, readBackData);
        result = back.result;
        if (result == 0) {
            if (back.d[3] == value) return 0;
            // Both exchanges succeeded here, so the text comes from the caller and not from the
            // session.
            message = mismatchText;
            return kReadBackMismatch;
        }
    }
    message = session.ResultText(result);
    return result;
}

uint8_t WriteConfigByte(ModuleSession& session, uint16_t cfgAddress, uint8_t value,
                        std::string& message) {
    return WriteAndVerifyByte(session, cfgAddress, value, value, kWriteMismatchText, message);
}
