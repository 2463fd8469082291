// RB350.DLL: one EUART of the RB-350 PCI card, ORBIS-2.
#include "drivers/VeltaDriver.h"
#include "drivers/transport/Links.h"

VELTA_ORBIS_ENTRY_POINTS(RB350)

int32_t RB350_Init(uint32_t* handle, const uint32_t* block16, const char* device) {
    if (block16 == nullptr) return deBadArgument;
    return velta::drv::OpenOrbisSerial(
        handle, velta::drv::EuartDevice(block16[3] & 0xFFFF, velta::drv::GivenDevice(device)));
}
