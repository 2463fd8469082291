/*
 * Computes the CRC one byte at a time from a table built at compile time. The appending and the
 * checking function share that calculation, so both agree on coverage and byte order.
 */
#include "drivers/transport/Crc.h"

#include <array>

namespace velta::drv {

namespace {

constexpr std::array<uint16_t, 256> MakeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

uint16_t Crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// data needs room for size + 2 bytes.
void AppendCrc(uint8_t* data, size_t size) {
    const uint16_t crc = Crc16(data, size);
    data[size] = static_cast<uint8_t>(crc & 0xFF);
    data[size + 1] = static_cast<uint8_t>(crc >> 8);
}

bool CrcMatches(const uint8_t* data, size_t size) {
    // Below two bytes, size - 2 would wrap to a huge size_t. With exactly two, the CRC covers
    // nothing and stays 0xFFFF, so only FF FF matches.
    if (size < 2) return false;
    const uint16_t crc = Crc16(data, size - 2);
    return data[size - 2] == (crc & 0xFF) && data[size - 1] == (crc >> 8);
}

}  // namespace velta::drv
