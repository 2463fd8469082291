// What a fake driver library records and answers; the binding tests reach it with dlsym.
#pragma once

#include <cstdint>

struct FakeDriverState {
    uint32_t initCalls;
    uint32_t initWord0;
    uint32_t initBlock[16];
    char initIp[64];
    char initDevice[256];  // the device text as _Init got it; "(null)" for a null pointer
    uint32_t setConfigCalls;
    uint32_t setConfigArgs[5];  // handle, rate, wait time, stop bits, parity code
    uint32_t sendCalls;
    uint32_t sendHandle;
    uint32_t sendRequest[16];
    uint32_t sendCount;
    int32_t sendResult;
    uint32_t sendError;
    uint32_t replyD1;
    uint32_t reply[1024];  // ORBIS-2 form: words 0..3 used; Modbus form: the whole buffer
    uint32_t doneCalls;
    int32_t doneResult;
};
