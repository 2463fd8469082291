#include "sim/Framing.h"

#include <algorithm>

#include "sim/Crc16.h"

namespace sim {

namespace {

constexpr size_t kOrbisLength = 10;
constexpr size_t kModbusLength = 14;
constexpr size_t kModbusMaxData = 248;  // a Modbus RTU ADU has at most 256 bytes
constexpr size_t kMaxLength = 4 + kModbusMaxData + 2;

}  // namespace

void Deframer::Feed(const uint8_t* data, size_t size) {
    buffer_.insert(buffer_.end(), data, data + size);
}

std::optional<LineRequest> Deframer::TryAt(size_t start) const {
    const uint8_t* p = buffer_.data() + start;
    const size_t avail = buffer_.size() - start;
    LineRequest request;
    request.address = p[0];

    if (form_ == LineForm::Orbis) {
        if (avail < kOrbisLength || !CrcMatches(p, 8)) return std::nullopt;
        std::copy_n(p, 8, request.frame.begin());
        request.length = kOrbisLength;
        return request;
    }

    if (avail < 4) return std::nullopt;
    request.function = p[1];
    if (p[1] == kModbusFunction) {
        const size_t count = static_cast<size_t>(p[2]) * 256 + p[3];
        if (count > kModbusMaxData || avail < 6 + count || !CrcMatches(p, 4 + count))
            return std::nullopt;
        request.length = 6 + count;
        if (count != 8) {
            request.exception = kExceptionIllegalValue;
        } else {
            std::copy_n(p + 4, 8, request.frame.begin());
            request.frame[0] = p[0];  // the ADU address is the frame's address
        }
        return request;
    }
    // Another function: its length is unknown, so try the common request lengths.
    for (size_t length : {size_t{8}, kModbusLength}) {
        if (avail >= length && CrcMatches(p, length - 2)) {
            request.length = length;
            request.exception = kExceptionIllegalFunction;
            return request;
        }
    }
    return std::nullopt;
}

std::optional<LineRequest> Deframer::Next() {
    // Consumed bytes are dropped once they are the larger part of the buffer, so a long run
    // of frames for other modules costs linear time, not a move of the rest per frame.
    auto compact = [this] {
        if (head_ > 4096 && head_ * 2 > buffer_.size()) {
            moved_ += buffer_.size() - head_;
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    };
    for (size_t start = head_; start < buffer_.size(); ++start) {
        if (std::optional<LineRequest> request = TryAt(start)) {
            head_ = start + request->length;
            if (head_ == buffer_.size()) {
                buffer_.clear();
                head_ = 0;
            }
            compact();
            return request;
        }
    }
    // Nothing complete yet: keep only what could still be the start of a request.
    if (buffer_.size() - head_ >= kMaxLength) head_ = buffer_.size() - (kMaxLength - 1);
    compact();
    return std::nullopt;
}

std::vector<uint8_t> OrbisReply(const Frame& reply) {
    std::vector<uint8_t> bytes(reply.begin(), reply.end());
    bytes.resize(kOrbisLength);
    AppendCrc(bytes.data(), 8);
    return bytes;
}

std::vector<uint8_t> ModbusReply(uint8_t address, const Frame& reply) {
    std::vector<uint8_t> bytes = {address, kModbusFunction, 0x00, 0x08};
    bytes.insert(bytes.end(), reply.begin(), reply.end());
    bytes.resize(kModbusLength);
    AppendCrc(bytes.data(), 12);
    return bytes;
}

std::vector<uint8_t> ModbusException(uint8_t address, uint8_t function, uint8_t code) {
    std::vector<uint8_t> bytes = {address, static_cast<uint8_t>(0x80 | function), code, 0, 0};
    AppendCrc(bytes.data(), 3);
    return bytes;
}

}  // namespace sim
