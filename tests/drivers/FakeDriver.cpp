// A stand-in for a driver library, built once per stem with FAKE_STEM and FAKE_INIT_FORM
// (0: handle + word + device, 1: handle + device, 2: handle + block + IP text, 3: handle + block
// + device). FAKE_MODBUS
// gives the Modbus forms, FAKE_NO_GETCONFIG leaves _GetConfig out. _Init gives the value of
// $FAKE_INIT_RESULT; everything else is steered through FakeDriverState.
#include "tests/drivers/FakeDriver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define FAKE_API extern "C" __attribute__((visibility("default")))
#define FAKE_JOIN2(a, b) a##b
#define FAKE_JOIN(a, b) FAKE_JOIN2(a, b)
#define FAKE_ENTRY(suffix) FAKE_JOIN(FAKE_STEM, suffix)
// Declared before defined, as the warning set asks of every function with linkage.
#define FAKE_DEF(suffix, params)                \
    FAKE_API int32_t FAKE_ENTRY(suffix) params; \
    FAKE_API int32_t FAKE_ENTRY(suffix)         \
    params

FAKE_API FakeDriverState FakeState;
FakeDriverState FakeState{};

namespace {

int32_t InitResult(uint32_t* handle) {
    ++FakeState.initCalls;
    const char* value = std::getenv("FAKE_INIT_RESULT");
    const int32_t result = value ? std::atoi(value) : 0;
    if (result == 0) *handle = 7;
    return result;
}

// A null device is told apart from an empty one.
[[maybe_unused]] void KeepDevice(const char* device) {
    std::memset(FakeState.initDevice, 0, sizeof FakeState.initDevice);
    if (device == nullptr)
        std::strcpy(FakeState.initDevice, "(null)");
    else
        std::strncpy(FakeState.initDevice, device, sizeof FakeState.initDevice - 1);
}

}  // namespace

FAKE_DEF(_Version, (void)) { return 1; }

#if FAKE_INIT_FORM == 0
FAKE_DEF(_Init, (uint32_t * handle, uint32_t word0, const char* device)) {
    FakeState.initWord0 = word0;
    KeepDevice(device);
    return InitResult(handle);
}
#elif FAKE_INIT_FORM == 1
FAKE_DEF(_Init, (uint32_t * handle, const char* device)) {
    KeepDevice(device);
    return InitResult(handle);
}
#elif FAKE_INIT_FORM == 2
FAKE_DEF(_Init, (uint32_t * handle, const uint32_t* block, const char* ip)) {
    std::memcpy(FakeState.initBlock, block, sizeof FakeState.initBlock);
    std::strncpy(FakeState.initIp, ip, sizeof FakeState.initIp - 1);
    return InitResult(handle);
}
#else
FAKE_DEF(_Init, (uint32_t * handle, const uint32_t* block, const char* device)) {
    std::memcpy(FakeState.initBlock, block, sizeof FakeState.initBlock);
    KeepDevice(device);
    return InitResult(handle);
}
#endif

#if FAKE_MODBUS
FAKE_DEF(_SetConfig,
         (uint32_t handle, uint32_t rate, uint32_t wait, uint32_t stop, uint32_t parity)) {
    ++FakeState.setConfigCalls;
    const uint32_t args[5] = {handle, rate, wait, stop, parity};
    std::memcpy(FakeState.setConfigArgs, args, sizeof args);
    return 0;
}
#ifndef FAKE_NO_GETCONFIG
FAKE_DEF(_GetConfig, (uint32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*)) { return 0; }
#endif
FAKE_DEF(_Send, (uint32_t handle, const uint32_t* request, uint32_t count, uint32_t* reply,
                 uint32_t* extra, uint32_t* error)) {
    ++FakeState.sendCalls;
    FakeState.sendHandle = handle;
    std::memcpy(FakeState.sendRequest, request, sizeof FakeState.sendRequest);
    FakeState.sendCount = count;
    std::memcpy(reply, FakeState.reply, sizeof FakeState.reply);
    *extra = 99;
    *error = FakeState.sendError;
    return FakeState.sendResult;
}
#else
FAKE_DEF(_SetConfig, (uint32_t handle, uint32_t rate, uint32_t wait, uint32_t stop)) {
    ++FakeState.setConfigCalls;
    const uint32_t args[5] = {handle, rate, wait, stop, 0xFFFFFFFF};
    std::memcpy(FakeState.setConfigArgs, args, sizeof args);
    return 0;
}
#ifndef FAKE_NO_GETCONFIG
FAKE_DEF(_GetConfig, (uint32_t, uint32_t*, uint32_t*, uint32_t*)) { return 0; }
#endif
FAKE_DEF(_Send, (uint32_t handle, const uint32_t* request, uint32_t* reply, uint32_t* d1,
                 uint32_t* error)) {
    ++FakeState.sendCalls;
    FakeState.sendHandle = handle;
    std::memcpy(FakeState.sendRequest, request, sizeof FakeState.sendRequest);
    FakeState.sendCount = 0;
    std::memcpy(reply, FakeState.reply, 4 * sizeof(uint32_t));
    *d1 = FakeState.replyD1;
    *error = FakeState.sendError;
    return FakeState.sendResult;
}
#endif

FAKE_DEF(_Done, (uint32_t * handle)) {
    ++FakeState.doneCalls;
    *handle = 0;
    return FakeState.doneResult;
}

// "fake <code>" from word 0, as a library writes its texts.
FAKE_DEF(_Error, (int32_t code, uint32_t* buffer)) {
    // No std::string here: its inline statics would keep the library from unloading.
    char text[32];
    const int n = std::snprintf(text, sizeof text, "fake %d", static_cast<int>(code));
    int i = 0;
    for (; i < n; ++i) buffer[i] = static_cast<unsigned char>(text[i]);
    buffer[i] = 0;
    return 0;
}
