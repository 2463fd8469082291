#include "drivers/transport/Links.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "drivers/VeltaDriver.h"
#include "drivers/transport/Crc.h"
#include "drivers/transport/Deadline.h"
#include "drivers/transport/Errors.h"
#include "drivers/transport/Frames.h"
#include "drivers/transport/LineCodes.h"
#include "drivers/transport/Margin.h"
#include "drivers/transport/Udp.h"
#include "platform/Terminal.h"

namespace velta::drv {

namespace {

struct LinkConfig {
    uint32_t rate = 9600;
    uint32_t waitTime = 1000;  // ms
    uint32_t stopBits = 2;
    uint32_t parityCode = 0;  // 0 none, 1 even, 2 odd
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
    // The delivery margin of a serial line; none over UDP.
    virtual DeliveryMargin* Margin() { return nullptr; }

    LinkConfig config;
};

// A serial line has no transaction number: a reply that comes after the wait time looks just
// like the reply to the next request with the same address and command. A slow module or a
// queueing converter may answer several wait times late, so after a failed exchange that
// pair is held back until a reply that started up to kLateWaits wait times after the end of
// its request would be wholly in (and read away), and the line has been quiet for a wait
// time. One more wait time is held on top: a loaded computer on either side hands a reply on
// later than the module sent it, and the edge must not be where the promise ends. Other
// pairs go at once, as their echo already tells a stray reply apart.
class LateReplyGuard {
public:
    static constexpr int kLateWaits = 3;
    static constexpr int kAllowanceWaits = 1;

    // Before a request: holds it back while a late reply to (address, command) may still come.
    // Gives a byte line's code.
    int BeforeRequest(line::ByteLine& line, uint8_t address, uint8_t command, uint32_t waitTime) {
        if (holds_.empty()) return 0;  // nothing failed: no cost at all
        const auto quiet = std::chrono::milliseconds(waitTime);
        const Clock::time_point now = Clock::now();
        // Bytes that came since the failure (whenever that was) keep the window open.
        if (line.Waiting() > 0) lastByte_ = std::max(lastByte_, now);
        std::erase_if(holds_,
                      [&](const Hold& h) { return now >= h.until && now >= lastByte_ + quiet; });
        const uint16_t key = Key(address, command);
        const auto held = std::find_if(holds_.begin(), holds_.end(),
                                       [key](const Hold& h) { return h.key == key; });
        if (held == holds_.end()) return 0;
        // A line that never falls quiet must not hold the request for ever.
        const Clock::time_point until = held->until;
        const int code =
            line.WaitForQuiet(&lastByte_, quiet, until, std::max(until, now) + 4 * quiet);
        if (code == 0) std::erase_if(holds_, [key](const Hold& h) { return h.key == key; });
        return code;
    }

    // After an exchange: a failure that may leave the module's reply on its way holds its pair
    // until `until` (see SerialLink::AfterExchange), counted from the end of the request even
    // when the exchange ended early on a stray reply: its own reply is as late as any other.
    void AfterExchange(int code, uint8_t address, uint8_t command, Clock::time_point until) {
        if (!VeltaReplyMayBeAstray(code)) return;
        // Every failure but silence saw bytes on the line just now.
        if (code != deTimeout && code != deWriteFailed && code != deReadFailed)
            lastByte_ = std::max(lastByte_, Clock::now());
        const uint16_t key = Key(address, command);
        for (Hold& h : holds_) {
            if (h.key == key) {
                h.until = std::max(h.until, until);
                return;
            }
        }
        holds_.push_back({key, until});
    }

    void Forget() { holds_.clear(); }
    // The time of the last byte seen on the line while holding.
    Clock::time_point LastByte() const { return lastByte_; }

private:
    struct Hold {
        uint16_t key;  // address << 8 | command
        Clock::time_point until;
    };

    static uint16_t Key(uint8_t address, uint8_t command) {
        return static_cast<uint16_t>(address << 8 | command);
    }
    std::vector<Hold> holds_;  // failed pairs; a bus scan's expire within a few wait times
    Clock::time_point lastByte_{};
};

// A reply that came whole and checked, whatever the module said in it: its timing is the
// line's.
bool IsWholeReply(int code) {
    switch (code) {
        case deOk:
        case deUnknownCommand:
        case deOutOfRange:
        case deMemoryWrite:
        case deRefused:
        case deMbIllegalFunction:
        case deMbIllegalAddress:
        case deMbIllegalValue:
        case deMbDeviceFailure:
        case deMbException:
            return true;
        default:
            return false;
    }
}

// What both serial protocols do around one exchange: open the device again after an unplug,
// and keep a late reply from being taken for another request's.
class SerialLink : public Link {
public:
    explicit SerialLink(size_t longestReply) : longestReply_(longestReply) {}

    // A local terminal, an RFC 2217 server's port or a raw TCP port, by its name.
    std::unique_ptr<line::ByteLine> line;

    DeliveryMargin* Margin() override { return &line->margin(); }

    int Open(const std::string& name) { return DriverCode(*line, line::OpenByteLine(name, &line)); }

protected:
    // The library's code of a line's result.
    int Code(int lineCode) const { return DriverCode(*line, lineCode); }

    int BeforeExchange(uint8_t address, uint8_t command) {
        if (!line->IsOpen()) {
            // Reopened under the same path with the same settings; no late reply survives that.
            if (int code = Code(line->Reopen())) return code;
            guard_.Forget();
        }
        const bool waiting = line->Waiting() > 0;
        const Clock::time_point lastByte = guard_.LastByte();
        const int code = Code(guard_.BeforeRequest(*line, address, command, config.waitTime));
        // Bytes after silence (waiting now, or read away while a held pair waited for quiet):
        // the reply came after it was given up.
        if (timedOut_ && (waiting || guard_.LastByte() != lastByte)) line->margin().LateReply();
        // Until the request is out, a failure's reply could come within a wait from now.
        replyDue = ReplyDue(Clock::now());
        return code;
    }

    // A failed pair is held until its latest reply, starting kLateWaits wait times after the
    // end of the request (kLateWaits - 1 past replyDue), would be wholly in, and the allowance
    // has passed.
    int AfterExchange(int code, uint8_t address, uint8_t command) {
        // A reply that comes after its exchange gave up on it shows the line holds bytes back:
        // found waiting before the next request, or taken as that request's foreign reply.
        if (timedOut_ && (line->DiscardedStale() || code == deWrongEcho))
            line->margin().LateReply();
        // Given up on with nothing or only part of the reply in: the rest may still come.
        timedOut_ = code == deTimeout || code == deShortReply;
        const Clock::time_point until =
            replyDue +
            (LateReplyGuard::kLateWaits - 1 + LateReplyGuard::kAllowanceWaits) *
                std::chrono::milliseconds(config.waitTime) +
            LineTime(longestReply_, line->rate());
        guard_.AfterExchange(code, address, command, until);
        return code;
    }

    // The end of the running exchange's wait for its reply.
    Clock::time_point replyDue{};

    // The wait time is the module's: its reply must be off the line by then. The device may
    // hand the reply on later by its delivery margin.
    Clock::time_point ReplyDue(Clock::time_point lineFree) const {
        return lineFree + std::chrono::milliseconds(config.waitTime) + line->deliveryMargin();
    }

    // When the first reply byte must be in for a reply of at least shortest bytes to complete
    // by replyDue: its other bytes still take their line time on the line, and reach us at most
    // the margin later. A silent address is given up there.
    Clock::time_point FirstByteDue(size_t shortest) const {
        return replyDue - LineTime(shortest - 1, line->rate());
    }

    // A request of size bytes must be out within its line time and the wait time.
    Clock::time_point SendDeadline(size_t size) const {
        return Clock::now() + LineTime(size, line->rate()) +
               std::chrono::milliseconds(config.waitTime);
    }

    // A whole reply of size bytes came now, its line time (and the silence before it) after
    // the end of sending: how much later than that is what the delivery margin learns from.
    void Learn(Clock::time_point lineFree, size_t size, Clock::duration before = {}) {
        line->margin().Observe(Clock::now() - (lineFree + before + LineTime(size, line->rate())));
    }

private:
    size_t longestReply_;
    LateReplyGuard guard_;
    bool timedOut_ = false;  // the last exchange gave its reply up (silence or part of it)
};

class OrbisSerialLink : public SerialLink {
public:
    OrbisSerialLink() : SerialLink(kOrbisSize) {}

    int Configure(const LinkConfig& c) override {
        return Code(line->Configure({c.rate, c.stopBits, Parity::None}));
    }

    int ExchangeOrbis(const uint8_t* frame, uint8_t* reply) override {
        if (int code = BeforeExchange(frame[0], frame[1])) return code;
        return AfterExchange(Exchange(frame, reply), frame[0], frame[1]);
    }

private:
    int Exchange(const uint8_t* frame, uint8_t* reply) {
        uint8_t request[kOrbisSize];
        BuildOrbisRequest(frame, request);
        Clock::time_point lineFree;
        if (int code =
                Code(line->Send(request, sizeof request, SendDeadline(sizeof request), &lineFree)))
            return code;
        replyDue = ReplyDue(lineFree);
        size_t got = 0;
        int code = Code(line->Receive(reply, 1, FirstByteDue(kOrbisSize), &got));
        if (code != 0) return code;
        code = Code(line->Receive(reply + 1, kOrbisSize - 1, replyDue, &got));
        if (code == deTimeout) return deShortReply;
        if (code != 0) return code;
        code = CheckOrbisReply(frame, reply);
        if (IsWholeReply(code)) Learn(lineFree, kOrbisSize);
        return code;
    }
};

class ModbusSerialLink : public SerialLink {
public:
    ModbusSerialLink() : SerialLink(kModbusSize) {}

    Clock::time_point lastActivity = Clock::now();

    int Configure(const LinkConfig& c) override {
        if (c.parityCode > 2) return deBadArgument;
        if (c.stopBits != 1 && c.stopBits != 2) return deBadArgument;
        const Parity parity = c.parityCode == 1   ? Parity::Even
                              : c.parityCode == 2 ? Parity::Odd
                                                  : Parity::None;
        return Code(line->Configure({c.rate, parity == Parity::None ? 2u : 1u, parity}));
    }

    // The module's address is the server address; its command sits in the frame after the
    // function and the byte count.
    int ExchangeModbus(const uint8_t* request, uint8_t* reply, size_t* size) override {
        *size = 0;
        if (int code = BeforeExchange(request[0], request[5])) return code;
        return AfterExchange(Exchange(request, reply, size), request[0], request[5]);
    }

private:
    int Exchange(const uint8_t* request, uint8_t* reply, size_t* size) {
        KeepSilence();
        uint8_t adu[kModbusSize];
        std::memcpy(adu, request, kModbusRequestWords);
        AppendCrc(adu, kModbusRequestWords);
        Clock::time_point lineFree;
        int code = Code(line->Send(adu, sizeof adu, SendDeadline(sizeof adu), &lineFree));
        lastActivity = lineFree;
        if (code != 0) return code;
        replyDue = ReplyDue(lineFree);
        const Clock::time_point deadline = replyDue;
        size_t got = 0;
        code = Code(line->Receive(reply, 1, FirstByteDue(kModbusExceptionSize), &got));
        *size = got;
        if (code == 0) {
            code = Code(line->Receive(reply + 1, 1, deadline, &got));
            *size += got;
        }
        if (code == 0) {
            const size_t length = ModbusReplyLength(request, reply[0], reply[1]);
            if (length == 0) {
                code = deBadReply;
            } else {
                code = Code(line->Receive(reply + 2, length - 2, deadline, &got));
                *size += got;
                if (code == 0) {
                    code = CheckModbusReply(request, reply, length);
                    // The module answers once the silence after the request has passed.
                    if (IsWholeReply(code)) Learn(lineFree, length, Silence());
                }
            }
        }
        if (code == deTimeout && *size > 0) code = deShortReply;
        lastActivity = std::max(lastActivity, Clock::now());
        return code;
    }

    // 3.5 characters of silence tell the module where a request begins and ends.
    Clock::duration Silence() const {
        return line->rate() > 19200 ? Clock::duration(std::chrono::microseconds(1750))
                                    : LineTime(35, line->rate()) / 10;
    }

    void KeepSilence() {
        const auto until = lastActivity + Silence();
        if (Clock::now() >= until) return;
        std::this_thread::sleep_until(until);
    }
};

class OrbisUdpLink : public Link {
public:
    UdpLine line;
    uint32_t udpTimeout = 0;

    int Configure(const LinkConfig& c) override {
        if (!platform::KnownSpeed(c.rate)) return deBadSpeed;
        if (c.stopBits != 1 && c.stopBits != 2) return deBadArgument;
        return 0;
    }

    int ExchangeOrbis(const uint8_t* frame, uint8_t* reply) override {
        const int code =
            line.Exchange(frame, reply, udpTimeout != 0 ? udpTimeout : config.waitTime);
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
    if (int code = link->Open(device.path)) return code;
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

int32_t SetMargin(uint32_t handle, int32_t marginUs) {
    auto link = FindLink(handle);
    if (!link) return deBadHandle;
    DeliveryMargin* margin = link->Margin();
    if (margin == nullptr) return deNotAvailable;
    if (marginUs > 1000000) return deBadArgument;
    margin->State(marginUs < 0
                      ? std::nullopt
                      : std::optional<Clock::duration>(std::chrono::microseconds(marginUs)));
    return 0;
}

int32_t GetMargin(uint32_t handle, uint32_t* marginUs, uint32_t* source) {
    auto link = FindLink(handle);
    if (!link) return deBadHandle;
    if (marginUs == nullptr || source == nullptr) return deBadArgument;
    const DeliveryMargin* margin = link->Margin();
    if (margin == nullptr) return deNotAvailable;
    *marginUs = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(margin->Current()).count());
    *source = static_cast<uint32_t>(margin->Source());
    return 0;
}

int OpenLinkCount() {
    std::lock_guard lock(gTableMutex);
    int n = 0;
    for (const auto& link : gTable) n += link ? 1 : 0;
    return n;
}

}  // namespace velta::drv
