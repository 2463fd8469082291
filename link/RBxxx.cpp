#include "link/RBxxx.h"

#include "drivers/VeltaDriver.h"

namespace {

// Whether the bound library talks the kind's protocol: a call in the other form finds no entry
// point of its form.
bool Serves(uint8_t kind) {
    const InterfaceKindInfo* k = KindInfo(kind);
    const InterfaceKindInfo* bound = ProgramDriverBinding().Row();
    return k != nullptr && bound != nullptr && bound->protocol == k->protocol;
}

}  // namespace

const char* DriverLibraryName(uint8_t kind) {
    const InterfaceKindInfo* k = KindInfo(kind);
    return k ? k->library : nullptr;
}

int DrvInit(uint8_t kind, uint32_t& handle, const InitParamBlock& params, const std::string& ipText,
            const std::string& device) {
    return ProgramDriverBinding().Init(KindInfo(kind), handle, params, ipText, device);
}

int DrvSetConfig(uint8_t kind, uint32_t handle, uint32_t rate, uint32_t waitTime, uint32_t constant,
                 uint32_t parityCode) {
    if (!Serves(kind)) return kDrvNotAvailable;
    return ProgramDriverBinding().SetConfig(handle, rate, waitTime, constant, parityCode);
}

int DrvSend(uint8_t kind, uint32_t handle, const MessageBuffer& request, MessageBuffer& reply,
            uint32_t& d1, uint32_t& error) {
    if (!Serves(kind)) return kDrvNotAvailable;
    return ProgramDriverBinding().Send(handle, request, reply, d1, error);
}

int DrvSetMargin(uint32_t handle, int32_t marginUs) {
    return ProgramDriverBinding().SetMargin(handle, marginUs);
}

int DrvGetMargin(uint32_t handle, uint32_t& marginUs, uint32_t& source) {
    return ProgramDriverBinding().GetMargin(handle, marginUs, source);
}

int DrvDone(uint8_t kind, uint32_t& handle) {
    if (KindInfo(kind) == nullptr) return kDrvNotAvailable;
    return ProgramDriverBinding().Done(handle);
}

int DrvErrorText(uint8_t kind, int code, MessageBuffer& buffer) {
    if (code < 100 && KindInfo(kind) == nullptr) {
        TextToBuffer("", buffer);
        return kDrvNotAvailable;
    }
    return ProgramDriverBinding().ErrorText(code, buffer);
}

std::string DrvErrorString(uint8_t kind, int code) {
    MessageBuffer buffer{};
    DrvErrorText(kind, code, buffer);
    return BufferToText(buffer);
}

void ModuleRequest(uint8_t kind, uint32_t linkHandle, uint8_t address, uint8_t command,
                   uint8_t param, uint8_t& d1, uint8_t& d2, uint8_t& d3, uint8_t& d4, uint8_t& d5,
                   uint8_t& result, MessageBuffer& reply) {
    if (linkHandle == 0) return;
    if (!Serves(kind)) {
        result = kDrvNotAvailable;
        d1 = d2 = d3 = d4 = d5 = 0;
        return;
    }
    ProgramDriverBinding().Request(linkHandle, address, command, param, d1, d2, d3, d4, d5, result,
                                   reply);
}

bool IsLinkFailure(int code) {
    switch (code) {
        case deBadHandle:
        case deNoDevice:
        case deOpenFailed:
        case deAccessDenied:
        case deNotTerminal:
        case deBadSpeed:
        case deLineSetup:
        case deNotAvailable:
        case deBadArgument:
        case deWriteFailed:
        case deSocket:
        case deConnectionRefused:
        case deBusy:
        case deDisconnected:
            return true;
        default:
            return code >= kDrvCannotLoad;
    }
}

bool IsTimeout(int code) { return code == deTimeout; }

bool IsLostReply(int code) { return code == deDisconnected || VeltaReplyMayBeAstray(code); }
