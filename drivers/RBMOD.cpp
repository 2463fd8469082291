// RBMOD.DLL: a standard COM port, Modbus RTU with function 69.
#include "drivers/VeltaDriver.h"
#include "drivers/transport/Links.h"

// The entry points are written out here because the Modbus forms carry a parity code and a request
// word count, which the ORBIS-2 forms lack.
int32_t RBMOD_Version(void) { return kVeltaDriverVersion; }

int32_t RBMOD_Init(uint32_t* handle, uint32_t word0, const char* device) {
    return velta::drv::OpenModbusSerial(
        handle, velta::drv::ComPortDevice(word0, velta::drv::GivenDevice(device)));
}

int32_t RBMOD_SetConfig(uint32_t handle, uint32_t rate, uint32_t waitTime, uint32_t stopBits,
                        uint32_t parityCode) {
    return velta::drv::SetConfig(handle, rate, waitTime, stopBits, parityCode);
}

int32_t RBMOD_GetConfig(uint32_t handle, uint32_t* rate, uint32_t* waitTime, uint32_t* stopBits,
                        uint32_t* parityCode) {
    // Tested before the shared GetConfig is called, so a null parity pointer gives deBadArgument
    // even when the handle is bad too.
    if (parityCode == nullptr) return deBadArgument;
    return velta::drv::GetConfig(handle, rate, waitTime, stopBits, parityCode);
}

int32_t RBMOD_Send(uint32_t handle, const uint32_t* request, uint32_t count, uint32_t* reply,
                   uint32_t* extra, uint32_t* error) {
    return velta::drv::SendModbus(handle, request, count, reply, extra, error);
}

// CloseLink gets the pointer and not the value, because closing also sets the caller's handle to
// 0.
int32_t RBMOD_Done(uint32_t* handle) { return velta::drv::CloseLink(handle); }

VELTA_MARGIN_ENTRY_POINTS(RBMOD)

int32_t RBMOD_Error(int32_t code, uint32_t* buffer) {
    return velta::drv::WriteErrorText(code, buffer);
}
