// RB330.DLL: the RB-330 USB converter, ORBIS-2.
#include "drivers/VeltaDriver.h"
#include "drivers/transport/Links.h"

VELTA_ORBIS_ENTRY_POINTS(RB330)

int32_t RB330_Init(uint32_t* handle, const char* device) {
    // The device may be null or empty; the choice then falls to the USB rule in UsbDevice.
    return velta::drv::OpenOrbisSerial(handle,
                                       velta::drv::UsbDevice(velta::drv::GivenDevice(device)));
}
