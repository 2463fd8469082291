// A peer on a pseudo-terminal answers the driver's request with the fuzzer's bytes, for the
// ORBIS-2 and the Modbus RTU form. Whatever arrives, the exchange ends with a code, and a
// success carries exactly a well-formed reply to the request.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/VeltaDriver.h"
#include "drivers/transport/Crc.h"
#include "drivers/transport/Frames.h"
#include "drivers/transport/Links.h"

using namespace velta::drv;

namespace {

constexpr uint32_t kWaitMs = 3;  // keeps short replies cheap

// A pseudo-terminal each: a library opens a device for one handle alone.
int NewPty(std::string* slave) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
    *slave = ptsname(master);
    return master;
}

struct Rig {
    int orbisMaster = -1;
    int modbusMaster = -1;
    uint32_t orbis = 0;
    uint32_t modbus = 0;

    Rig() {
        std::string orbisSlave, modbusSlave;
        orbisMaster = NewPty(&orbisSlave);
        modbusMaster = NewPty(&modbusSlave);
        if (OpenOrbisSerial(&orbis, DeviceChoice{0, orbisSlave}) != 0 ||
            OpenModbusSerial(&modbus, DeviceChoice{0, modbusSlave}) != 0)
            std::abort();
        if (SetConfig(orbis, 115200, kWaitMs, 2, 0) != 0 ||
            SetConfig(modbus, 115200, kWaitMs, 2, 0) != 0)
            std::abort();
    }
};

// Reads the whole request from the master side, then writes the reply bytes.
void Peer(int master, size_t requestSize, const std::vector<uint8_t>& reply) {
    size_t got = 0;
    uint8_t buffer[64];
    while (got < requestSize) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) got += static_cast<size_t>(n);
    }
    size_t done = 0;
    while (done < reply.size()) {
        const ssize_t n = write(master, reply.data() + done, reply.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

// data[0]: bit 0 Modbus, bit 1 give the reply a right CRC over its first data[1] & 63 bytes;
// data[2..10): the request frame; the rest: the reply bytes on the line (at most 64).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    if (size < 10) return 0;
    const bool modbus = data[0] & 1;
    uint8_t frame[kFrameSize];
    std::memcpy(frame, data + 2, kFrameSize);
    std::vector<uint8_t> reply(data + 10, data + std::min<size_t>(size, 10 + 64));
    const size_t crcAt = data[1] & 63;
    if ((data[0] & 2) && crcAt + 2 <= reply.size()) AppendCrc(reply.data(), crcAt);

    uint32_t request[kModbusRequestWords] = {};
    size_t at = 0;
    if (modbus) {
        request[0] = frame[0];
        request[1] = kModbusFunction;
        request[2] = 0;
        request[3] = kFrameSize;
        at = 4;
    }
    for (uint8_t b : frame) request[at++] = b;

    std::thread peer(Peer, modbus ? rig.modbusMaster : rig.orbisMaster,
                     modbus ? kModbusSize : kOrbisSize, std::cref(reply));
    uint32_t out[16];
    for (uint32_t& w : out) w = 0xDEADBEEF;
    uint32_t extra = 7, error = 99;
    int code;
    if (modbus)
        code = SendModbus(rig.modbus, request, kModbusRequestWords, out, &extra, &error);
    else
        code = SendOrbis(rig.orbis, request, out, &extra, &error);
    peer.join();

    if (code != static_cast<int>(error)) std::abort();
    if (code != 0) {
        // A failure writes nothing into the reply and gives no D1 / byte count.
        if (extra != 0) std::abort();
        for (uint32_t w : out)
            if (w != 0xDEADBEEF) std::abort();
        return 0;
    }
    // A success: the first bytes on the line were a whole, right reply to this request.
    if (modbus) {
        uint8_t req[kModbusRequestWords];
        for (size_t i = 0; i < kModbusRequestWords; ++i) req[i] = static_cast<uint8_t>(request[i]);
        if (reply.size() < kModbusSize || extra != kModbusSize ||
            CheckModbusReply(req, reply.data(), kModbusSize) != 0)
            std::abort();
        for (size_t i = 0; i < kModbusSize; ++i)
            if (out[i] != reply[i]) std::abort();
    } else {
        if (reply.size() < kOrbisSize || CheckOrbisReply(frame, reply.data()) != 0) std::abort();
        if (extra != reply[3]) std::abort();
        for (size_t i = 0; i < 4; ++i)
            if (out[i] != reply[4 + i]) std::abort();
    }
    return 0;
}
