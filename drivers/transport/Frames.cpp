/*
 * Builds requests and turns reply bytes into the libraries' error codes, working only on the bytes
 * it is handed. A reply is judged from the outside in: the CRC, then the echo of the request, and
 * only when these agree the module's own status. The Modbus check ends in the same status table as
 * the ORBIS-2 one, and a UDP request is the ORBIS-2 request behind two more bytes.
 */
#include "drivers/transport/Frames.h"

#include <cstring>

#include "drivers/VeltaDriver.h"
#include "drivers/transport/Crc.h"

namespace velta::drv {

int StatusCode(uint8_t status) {
    switch (status) {
        case 0:
            return deOk;
        case 1:
            return deUnknownCommand;
        case 2:
            return deOutOfRange;
        case 3:
            return deMemoryWrite;
        default:
            return deRefused;
    }
}

int ExceptionCode(uint8_t exception) {
    switch (exception) {
        case 1:
            return deMbIllegalFunction;
        case 2:
            return deMbIllegalAddress;
        case 3:
            return deMbIllegalValue;
        case 4:
            return deMbDeviceFailure;
        default:
            return deMbException;
    }
}

void BuildOrbisRequest(const uint8_t* frame, uint8_t* out) {
    std::memcpy(out, frame, kFrameSize);
    AppendCrc(out, kFrameSize);
}

int CheckOrbisReply(const uint8_t* frame, const uint8_t* reply) {
    // Tested before the echo, so that a damaged address byte gives deBadCrc and not deWrongEcho,
    // which after a timeout SerialLink counts as a late reply.
    if (!CrcMatches(reply, kOrbisSize)) return deBadCrc;
    if (reply[0] != frame[0] || reply[1] != frame[1]) return deWrongEcho;
    return StatusCode(reply[2]);
}

// The address in first plays no part here; CheckModbusReply compares it once the CRC is in. For
// function 0x45 an exception carries 0xC5.
size_t ModbusReplyLength(const uint8_t* request, uint8_t first, uint8_t second) {
    (void)first;
    if (second == request[1]) return kModbusSize;
    if (second == (request[1] | 0x80)) return kModbusExceptionSize;
    return 0;
}

int CheckModbusReply(const uint8_t* request, const uint8_t* reply, size_t size) {
    if (size != kModbusSize && size != kModbusExceptionSize) return deBadReply;
    if (!CrcMatches(reply, size)) return deBadCrc;
    if (reply[0] != request[0]) return deWrongEcho;
    if (size == kModbusExceptionSize) {
        if (reply[1] != (request[1] | 0x80)) return deWrongEcho;
        return ExceptionCode(reply[2]);
    }
    if (reply[1] != request[1]) return deWrongEcho;
    if (reply[2] != 0 || reply[3] != kFrameSize) return deBadReply;
    const uint8_t* frame = request + 4;
    const uint8_t* answer = reply + 4;
    if (answer[0] != frame[0] || answer[1] != frame[1]) return deWrongEcho;
    return StatusCode(answer[2]);
}

void BuildUdpRequest(uint16_t transaction, const uint8_t* frame, uint8_t* out) {
    out[0] = static_cast<uint8_t>(transaction >> 8);
    out[1] = static_cast<uint8_t>(transaction & 0xFF);
    BuildOrbisRequest(frame, out + 2);
}

bool UdpReplyBelongs(uint16_t transaction, const uint8_t* data, size_t size) {
    // The size test must come first, as a shorter datagram lacks the bytes compared after it.
    // Number 0x1234 has to arrive as 0x12, 0x34.
    return size == kUdpSize && data[0] == (transaction >> 8) && data[1] == (transaction & 0xFF) &&
           CrcMatches(data + 2, kOrbisSize);
}

}  // namespace velta::drv
