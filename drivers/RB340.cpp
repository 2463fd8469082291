// RB340.DLL: the RB-340 LAN converter, ORBIS-2 over UDP.
#include "drivers/VeltaDriver.h"
#include "drivers/transport/Links.h"

VELTA_ORBIS_ENTRY_POINTS(RB340)

int32_t RB340_Init(uint32_t* handle, const uint32_t* block16, const char* ipText) {
    return velta::drv::OpenOrbisUdp(handle, block16, ipText);
}
