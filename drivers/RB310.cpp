// RB310.DLL: the RB-310 ISA card, found by its I/O base address, ORBIS-2.
#include "drivers/VeltaDriver.h"
#include "drivers/transport/Links.h"

VELTA_ORBIS_ENTRY_POINTS(RB310)

int32_t RB310_Init(uint32_t* handle, uint32_t word0, const char* device) {
    return velta::drv::OpenOrbisSerial(
        handle, velta::drv::IsaCardDevice(word0, velta::drv::GivenDevice(device)));
}
