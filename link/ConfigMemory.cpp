/*
 * Reads single configuration bytes and writes them with a check, each as one or two exchanges over
 * the module session. ConfigCommand lays out the frame for both directions; a write counts as done
 * only when a second request reads the same value back.
 */
#include "link/ConfigMemory.h"

#include "link/RBxxx.h"

namespace {

ModuleCommand ConfigCommand(uint8_t command, uint16_t cfgAddress, uint8_t d4d5) {
    const auto high = static_cast<uint8_t>(cfgAddress >> 8);
    const auto low = static_cast<uint8_t>(cfgAddress & 0xFF);
    // Address 0x1E80 gives Param 0x1E and 0x80 in both D2 and D3; D1 stays 0.
    return ModuleCommand{command, high, {0, low, low, d4d5, d4d5}};
}

ModuleAnswer ConfigRequest(ModuleSession& session, uint8_t command, uint16_t cfgAddress,
                           uint8_t d4d5) {
    return session.Exchange(ConfigCommand(command, cfgAddress, d4d5));
}

}  // namespace

uint8_t ReadConfigByte(ModuleSession& session, uint16_t cfgAddress, uint8_t& value) {
    return ReadConfigByte(session, session.Link().address, cfgAddress, value);
}

uint8_t ReadConfigByte(ModuleSession& session, uint8_t moduleAddress, uint16_t cfgAddress,
                       uint8_t& value) {
    const ModuleAnswer answer =
        session.Exchange(moduleAddress, ConfigCommand(cmdReadConfig, cfgAddress, 0));
    // On failure value keeps what the caller had in it.
    if (answer.result == 0) value = answer.d[3];
    return answer.result;
}

Result WriteVerifiedByte(ModuleSession& session, uint16_t cfgAddress, uint8_t value,
                         ReadBack readBack, const char* mismatchText,
                         const std::function<void()>& between, uint8_t* readBackValue) {
    uint8_t result = ConfigRequest(session, cmdWriteConfig, cfgAddress, value).result;
    if (result == 0) {
        // Runs only after an accepted write and before the check, so the check may still fail
        // after it.
        if (between) between();
        const ModuleAnswer back = ConfigRequest(session, cmdReadConfig, cfgAddress,
                                                readBack == ReadBack::Echo ? value : 0);
        result = back.result;
        if (result == 0) {
            // Stored before the comparison, so a mismatch reports its byte too; a failed request
            // leaves it untouched.
            if (readBackValue) *readBackValue = back.d[3];
            if (back.d[3] == value) return Result::Success();
            return Result::Mismatch(mismatchText);
        }
    }
    // Reached by a failed write as well as a failed read; result holds the code of whichever
    // failed.
    return Result::Failure(result, session.ResultText(result));
}
