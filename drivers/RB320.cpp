// RB320.DLL: the RB-320 PCI card, ORBIS-2.
#include "drivers/VeltaDriver.h"
#include "drivers/transport/Links.h"

VELTA_ORBIS_ENTRY_POINTS(RB320)

int32_t RB320_Init(uint32_t* handle, const char* device) {
    // No port number or index comes in here, so the caller's text is all PciCardDevice is given.
    return velta::drv::OpenOrbisSerial(handle,
                                       velta::drv::PciCardDevice(velta::drv::GivenDevice(device)));
}
