// RBSER.DLL: a standard COM port, ORBIS-2.
#include "drivers/VeltaDriver.h"
#include "drivers/transport/Links.h"

VELTA_ORBIS_ENTRY_POINTS(RBSER)

int32_t RBSER_Init(uint32_t* handle, uint32_t word0, const char* device) {
    // With word0 = 3, no variable set and no device given, this opens /dev/ttyS2, or COM3 on
    // Windows.
    return velta::drv::OpenOrbisSerial(
        handle, velta::drv::ComPortDevice(word0, velta::drv::GivenDevice(device)));
}
