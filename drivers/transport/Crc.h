// CRC-16/MODBUS, the checksum of every frame on the wire.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velta::drv {

// Reflected polynomial 0xA001, initial value 0xFFFF, no final XOR. Sent low byte first.
uint16_t Crc16(const uint8_t* data, size_t size);

// Appends the CRC of data[0..size) at data[size], data[size + 1].
void AppendCrc(uint8_t* data, size_t size);

// True when the last two of size bytes are the CRC of the ones before.
bool CrcMatches(const uint8_t* data, size_t size);

}  // namespace velta::drv
