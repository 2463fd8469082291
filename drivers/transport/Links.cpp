#include "drivers/transport/Links.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include "drivers/VeltaDriver.h"
#include "drivers/transport/Crc.h"
#include "drivers/transport/Errors.h"
#include "drivers/transport/Frames.h"
#include "drivers/transport/Serial.h"
#include "drivers/transport/Udp.h"

namespace velta::drv {

namespace {

struct LinkConfig {
    uint32_t rate = 9600;
    uint32_t waitTime = 1000;  // ms
    uint32_t stopBits = 2;
    uint32_t parityCode = 0;   // 0 none, 1 even, 2 odd
};

class Link {
public:
    virtual ~Link() = default;
    // Checks and applies c; keeps it only when it took effect.
    virtual int Configure(const LinkConfig& c) = 0;
    // frame: 8 bytes; reply: the 10-byte reply frame, checked.
    virtual int ExchangeOrbis(const uint8_t*, uint8_t*) { return deNotAvailable; }
    // request: 12 bytes; reply: up to 14 bytes, checked; *size what arrived.
    virtual int ExchangeModbus(const uint8_t*, uint8_t*, size_t*) { return deNotAvailable; }

    LinkConfig config;
};

class OrbisSerialLink : public Link {
public:
    SerialLine line;

    int Configure(const LinkConfig& c) override {
        return line.Configure(c.rate, c.stopBits, Parity::None);
    }

    int ExchangeOrbis(const uint8_t* frame, uint8_t* reply) override {
        uint8_t request[kOrbisSize];
        BuildOrbisRequest(frame, request);
        Clock::time_point lineFree;
        if (int code = line.Send(request, sizeof request, config.waitTime, &lineFree)) return code;
        size_t got = 0;
        const int code =
            line.Receive(reply, kOrbisSize, Deadline(lineFree + std::chrono::milliseconds(config.waitTime)), &got);
        if (code == deTimeout && got > 0) return deShortReply;
        if (code != 0) return code;
        return CheckOrbisReply(frame, reply);
    }
};

class ModbusSerialLink : public Link {
public:
    SerialLine line;
    Clock::time_point lastActivity = Clock::now();

    int Configure(const LinkConfig& c) override {
        if (c.parityCode > 2) return deBadArgument;
        if (c.stopBits != 1 && c.stopBits != 2) return deBadArgument;
        const Parity parity = c.parityCode == 1 ? Parity::Even
                              : c.parityCode == 2 ? Parity::Odd
                                                  : Parity::None;
        return line.Configure(c.rate, parity == Parity::None ? 2 : 1, parity);
    }

    int ExchangeModbus(const uint8_t* request, uint8_t* reply, size_t* size) override {
        *size = 0;
        KeepSilence();
        uint8_t adu[kModbusSize];
        std::memcpy(adu, request, kModbusRequestWords);
        AppendCrc(adu, kModbusRequestWords);
        Clock::time_point lineFree;
        int code = line.Send(adu, sizeof adu, config.waitTime, &lineFree);
        lastActivity = lineFree;
        if (code != 0) return code;
        const Deadline deadline(lineFree + std::chrono::milliseconds(config.waitTime));
        size_t got = 0;
        code = line.Receive(reply, 2, deadline, &got);
        *size = got;
        if (code == 0) {
            const size_t length = ModbusReplyLength(request, reply[0], reply[1]);
            if (length == 0) {
                code = deBadReply;
            } else {
                code = line.Receive(reply + 2, length - 2, deadline, &got);
                *size += got;
                if (code == 0) code = CheckModbusReply(request, reply, length);
            }
        }
        if (code == deTimeout && *size > 0) code = deShortReply;
        lastActivity = std::max(lastActivity, Clock::now());
        return code;
    }

private:
    // 3.5 characters of silence before a request tell the module where it begins.
    void KeepSilence() {
        const auto gap = line.rate() > 19200 ? Clock::duration(std::chrono::microseconds(1750))
                                             : LineTime(35, line.rate()) / 10;
        const auto until = lastActivity + gap;
        if (Clock::now() >= until) return;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            until.time_since_epoch()).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
};

class OrbisUdpLink : public Link {
public:
    UdpLine line;
    uint32_t udpTimeout = 0;

    int Configure(const LinkConfig& c) override {
        speed_t speed;
        if (!SpeedConstant(c.rate, &speed)) return deBadSpeed;
        if (c.stopBits != 1 && c.stopBits != 2) return deBadArgument;
        return 0;
    }

    int ExchangeOrbis(const uint8_t* frame, uint8_t* reply) override {
        const int code = line.Exchange(frame, reply, udpTimeout != 0 ? udpTimeout : config.waitTime);
        if (code != 0) return code;
        return CheckOrbisReply(frame, reply);
    }
};

constexpr size_t kMaxLinks = 32;

std::mutex gTableMutex;
std::array<std::shared_ptr<Link>, kMaxLinks> gTable;

int AddLink(std::shared_ptr<Link> link, uint32_t* handle) {
    std::lock_guard lock(gTableMutex);
    for (size_t i = 0; i < kMaxLinks; ++i) {
        if (!gTable[i]) {
            gTable[i] = std::move(link);
            *handle = static_cast<uint32_t>(i + 1);
            return 0;
        }
    }
    return deTooManyLinks;
}

std::shared_ptr<Link> FindLink(uint32_t handle) {
    std::lock_guard lock(gTableMutex);
    if (handle == 0 || handle > kMaxLinks) return nullptr;
    return gTable[handle - 1];
}

template <typename L>
int32_t OpenSerial(uint32_t* handle, const DeviceChoice& device) {
    if (handle == nullptr) return deBadArgument;
    if (device.code != 0) return device.code;
    auto link = std::make_shared<L>();
    if (int code = link->line.Open(device.path)) return code;
    return AddLink(std::move(link), handle);
}

}  // namespace

int32_t OpenOrbisSerial(uint32_t* handle, const DeviceChoice& device) {
    return OpenSerial<OrbisSerialLink>(handle, device);
}

int32_t OpenModbusSerial(uint32_t* handle, const DeviceChoice& device) {
    return OpenSerial<ModbusSerialLink>(handle, device);
}

int32_t OpenOrbisUdp(uint32_t* handle, const uint32_t* block16, const char* ipText) {
    if (handle == nullptr || block16 == nullptr) return deBadArgument;
    if (block16[3] != 4) return deNotAvailable;
    auto link = std::make_shared<OrbisUdpLink>();
    if (int code = link->line.Open(ipText, block16[1])) return code;
    link->udpTimeout = block16[2];
    return AddLink(std::move(link), handle);
}

int32_t SetConfig(uint32_t handle, uint32_t rate, uint32_t waitTime, uint32_t stopBits,
                  uint32_t parityCode) {
    auto link = FindLink(handle);
    if (!link) return deBadHandle;
    const LinkConfig c{rate, waitTime, stopBits, parityCode};
    if (int code = link->Configure(c)) return code;
    link->config = c;
    return 0;
}

int32_t GetConfig(uint32_t handle, uint32_t* rate, uint32_t* waitTime, uint32_t* stopBits,
                  uint32_t* parityCode) {
    auto link = FindLink(handle);
    if (!link) return deBadHandle;
    if (rate == nullptr || waitTime == nullptr || stopBits == nullptr) return deBadArgument;
    *rate = link->config.rate;
    *waitTime = link->config.waitTime;
    *stopBits = link->config.stopBits;
    if (parityCode != nullptr) *parityCode = link->config.parityCode;
    return 0;
}

int32_t SendOrbis(uint32_t handle, const uint32_t* request, uint32_t* reply, uint32_t* d1,
                  uint32_t* error) {
    int code = deBadArgument;
    if (request != nullptr && reply != nullptr && d1 != nullptr) {
        auto link = FindLink(handle);
        code = deBadHandle;
        if (link) {
            uint8_t frame[kFrameSize];
            for (size_t i = 0; i < kFrameSize; ++i) frame[i] = static_cast<uint8_t>(request[i]);
            uint8_t answer[kOrbisSize];
            code = link->ExchangeOrbis(frame, answer);
            *d1 = 0;
            if (code == 0) {
                *d1 = answer[3];
                for (size_t i = 0; i < 4; ++i) reply[i] = answer[4 + i];
            }
        }
    }
    if (error != nullptr) *error = static_cast<uint32_t>(code);
    return code;
}

int32_t SendModbus(uint32_t handle, const uint32_t* request, uint32_t count, uint32_t* reply,
                   uint32_t* extra, uint32_t* error) {
    int code = deBadArgument;
    if (request != nullptr && reply != nullptr && extra != nullptr &&
        count == kModbusRequestWords) {
        auto link = FindLink(handle);
        code = deBadHandle;
        if (link) {
            uint8_t adu[kModbusRequestWords];
            for (size_t i = 0; i < kModbusRequestWords; ++i)
                adu[i] = static_cast<uint8_t>(request[i]);
            uint8_t answer[kModbusSize];
            size_t size = 0;
            code = link->ExchangeModbus(adu, answer, &size);
            *extra = 0;
            if (code == 0) {
                for (size_t i = 0; i < size; ++i) reply[i] = answer[i];
                *extra = static_cast<uint32_t>(size);
            }
        }
    }
    if (error != nullptr) *error = static_cast<uint32_t>(code);
    return code;
}

int32_t CloseLink(uint32_t* handle) {
    if (handle == nullptr) return deBadArgument;
    std::shared_ptr<Link> link;
    {
        std::lock_guard lock(gTableMutex);
        if (*handle == 0 || *handle > kMaxLinks || !gTable[*handle - 1]) return deBadHandle;
        link = std::move(gTable[*handle - 1]);
    }
    *handle = 0;
    return 0;
}

int OpenLinkCount() {
    std::lock_guard lock(gTableMutex);
    int n = 0;
    for (const auto& link : gTable) n += link ? 1 : 0;
    return n;
}

}  // namespace velta::drv
