// CRC-16/MODBUS as every line form of the module uses it (sent low byte first).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

uint16_t Crc16(const uint8_t* data, size_t size);

// True when the two bytes after `size` bytes of data hold their CRC, low byte first.
bool CrcMatches(const uint8_t* data, size_t size);

// Writes the CRC of data[0..size) into data[size] and data[size + 1].
void AppendCrc(uint8_t* data, size_t size);

}  // namespace sim
