// The links a library has open, in a table of handles, and the bodies of the entry points
// that every library shares. A library file only names its stem, its device rule and the form
// of its _Init.
#pragma once

#include <cstdint>

#include "drivers/VeltaDriver.h"
#include "drivers/transport/Devices.h"
#include "drivers/transport/Errors.h"

namespace velta::drv {

// _Init of the serial kinds: opens device for ORBIS-2 or Modbus RTU.
int32_t OpenOrbisSerial(uint32_t* handle, const DeviceChoice& device);
int32_t OpenModbusSerial(uint32_t* handle, const DeviceChoice& device);
// _Init of the LAN converter.
int32_t OpenOrbisUdp(uint32_t* handle, const uint32_t* block16, const char* ipText);

int32_t SetConfig(uint32_t handle, uint32_t rate, uint32_t waitTime, uint32_t stopBits,
                  uint32_t parityCode);
int32_t GetConfig(uint32_t handle, uint32_t* rate, uint32_t* waitTime, uint32_t* stopBits,
                  uint32_t* parityCode);
int32_t SendOrbis(uint32_t handle, const uint32_t* request, uint32_t* reply, uint32_t* d1,
                  uint32_t* error);
int32_t SendModbus(uint32_t handle, const uint32_t* request, uint32_t count, uint32_t* reply,
                   uint32_t* extra, uint32_t* error);
int32_t CloseLink(uint32_t* handle);
// The delivery margin of a serial link: stated (marginUs >= 0) or back to the system's or the
// learned one (marginUs < 0); and what it is now, with where it comes from (MarginSource).
int32_t SetMargin(uint32_t handle, int32_t marginUs);
int32_t GetMargin(uint32_t handle, uint32_t* marginUs, uint32_t* source);

// Number of open links, for tests of the table.
int OpenLinkCount();

}  // namespace velta::drv

// The two optional entry points of the delivery margin, which every library has.
#define VELTA_MARGIN_ENTRY_POINTS(STEM)                                               \
    int32_t STEM##_SetMargin(uint32_t handle, int32_t marginUs) {                     \
        return velta::drv::SetMargin(handle, marginUs);                               \
    }                                                                                 \
    int32_t STEM##_GetMargin(uint32_t handle, uint32_t* marginUs, uint32_t* source) { \
        return velta::drv::GetMargin(handle, marginUs, source);                       \
    }

// The entry points every ORBIS-2 library shares; its file adds <STEM>_Init.
#define VELTA_ORBIS_ENTRY_POINTS(STEM)                                                           \
    int32_t STEM##_Version(void) { return kVeltaDriverVersion; }                                 \
    int32_t STEM##_SetConfig(uint32_t handle, uint32_t rate, uint32_t waitTime,                  \
                             uint32_t stopBits) {                                                \
        return velta::drv::SetConfig(handle, rate, waitTime, stopBits, 0);                       \
    }                                                                                            \
    int32_t STEM##_GetConfig(uint32_t handle, uint32_t* rate, uint32_t* waitTime,                \
                             uint32_t* stopBits) {                                               \
        return velta::drv::GetConfig(handle, rate, waitTime, stopBits, nullptr);                 \
    }                                                                                            \
    int32_t STEM##_Send(uint32_t handle, const uint32_t* request, uint32_t* reply, uint32_t* d1, \
                        uint32_t* error) {                                                       \
        return velta::drv::SendOrbis(handle, request, reply, d1, error);                         \
    }                                                                                            \
    int32_t STEM##_Done(uint32_t* handle) { return velta::drv::CloseLink(handle); }              \
    VELTA_MARGIN_ENTRY_POINTS(STEM)                                                              \
    int32_t STEM##_Error(int32_t code, uint32_t* buffer) {                                       \
        return velta::drv::WriteErrorText(code, buffer);                                         \
    }
