// The frames below the module's 8-byte frame and their checks, free of any I/O so that they
// can be fed bytes directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velta::drv {

inline constexpr size_t kFrameSize = 8;            // address, command, Param/status, D1..D5
inline constexpr size_t kOrbisSize = 10;           // frame + CRC
inline constexpr size_t kModbusRequestWords = 12;  // address, 0x45, 0, 8, frame
inline constexpr size_t kModbusSize = 14;          // the 12 bytes + CRC, request and reply
inline constexpr size_t kModbusExceptionSize = 5;  // address, 0x80 + function, code, CRC
inline constexpr size_t kUdpSize = 12;             // transaction number + ORBIS-2 frame
inline constexpr uint8_t kModbusFunction = 0x45;

// Module status byte of a reply frame to an error code (0 for status 0).
int StatusCode(uint8_t status);

// Modbus exception code to an error code.
int ExceptionCode(uint8_t exception);

// Frame + CRC.
void BuildOrbisRequest(const uint8_t* frame, uint8_t* out);

// A complete 10-byte reply to frame: CRC first, then the address and command echo, then the
// module's status. Gives 0 or deBadCrc, deWrongEcho, a status code.
int CheckOrbisReply(const uint8_t* frame, const uint8_t* reply);

// How long a Modbus reply is, known from its first two bytes: kModbusSize for the normal
// form, kModbusExceptionSize for an exception, 0 for neither.
size_t ModbusReplyLength(const uint8_t* request, uint8_t first, uint8_t second);

// A complete Modbus reply of size bytes (as ModbusReplyLength gave) to the 12-byte request.
// Gives 0 or deBadCrc, deWrongEcho, deBadReply, an exception code or a status code.
int CheckModbusReply(const uint8_t* request, const uint8_t* reply, size_t size);

// Transaction number (high byte first) + frame + CRC.
void BuildUdpRequest(uint16_t transaction, const uint8_t* frame, uint8_t* out);

// A datagram is the reply to the request with this transaction number only when it has the
// right length, the same number and a good CRC; anything else is dropped.
bool UdpReplyBelongs(uint16_t transaction, const uint8_t* data, size_t size);

}  // namespace velta::drv
