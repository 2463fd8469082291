// Finds requests in the byte stream of a serial line. A window slides byte by byte until
// it holds a layout with a good CRC, so garbage or a broken frame never wedges the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/Module.h"

namespace sim {

enum class LineForm { Orbis, Modbus };

inline constexpr uint8_t kModbusFunction = 0x45;
inline constexpr uint8_t kExceptionIllegalFunction = 1;
inline constexpr uint8_t kExceptionIllegalValue = 3;

struct LineRequest {
    uint8_t address = 0;    // the ADU address on Modbus, the frame's own on ORBIS-2
    Frame frame{};          // valid when exception == 0
    uint8_t function = 0;   // Modbus function code
    uint8_t exception = 0;  // Modbus exception the module answers with, 0 for none
    size_t length = 0;      // bytes the request took on the line
};

class Deframer {
public:
    explicit Deframer(LineForm form) : form_(form) {}

    void Feed(const uint8_t* data, size_t size);
    // The next complete request; bytes before it are dropped as garbage.
    std::optional<LineRequest> Next();
    // Bytes moved inside the buffer so far: stays within the bytes fed, whatever they are.
    size_t BytesMoved() const { return moved_; }

private:
    std::optional<LineRequest> TryAt(size_t start) const;

    LineForm form_;
    std::vector<uint8_t> buffer_;
    size_t head_ = 0;  // bytes before it are consumed; dropped in bulk, never one by one
    size_t moved_ = 0;
};

// Reply bytes on the line: R and its CRC (ORBIS-2), or the Modbus ADU around R.
std::vector<uint8_t> OrbisReply(const Frame& reply);
std::vector<uint8_t> ModbusReply(uint8_t address, const Frame& reply);
std::vector<uint8_t> ModbusException(uint8_t address, uint8_t function, uint8_t code);

}  // namespace sim
