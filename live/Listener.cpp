/*
 * Turns bytes heard on a line into exchanges and noise, and keeps reply statistics by address.
 * Feed dates the bytes and appends them to one buffer; Run then has Step judge the front of that
 * buffer until more bytes are needed. Step relies on FrameLength to find a frame with a good CRC,
 * which TakeFrame consumes, while bytes that fit nothing go to Noise. At most one request is
 * pending, and Close alone ends, counts and queues it. Chunks must come in time order, with
 * Advance called while the line is quiet and Finish at the end.
 */
#include "live/Listener.h"

#include <algorithm>
#include <cmath>

#include "base/InterfaceKind.h"
#include "base/Plural.h"
#include "base/Text.h"
#include "link/RBxxx.h"

namespace {

constexpr size_t kOrbisLength = 10;
// Address, function, the bytes 0 and 8, eight data bytes and the CRC: 1 + 1 + 2 + 8 + 2 = 14.
constexpr size_t kModbusLength = 14;
constexpr size_t kExceptionLength = 5;
// Also the size of the buffer in FrameLength's CRC check, so a length must be held to it before
// that check.
constexpr size_t kModbusMaxLength = 256;
constexpr uint8_t kFunction = 0x45;

bool KnownCommand(uint8_t command) {
    switch (command) {
        case cmdWriteOutput:
        case cmdReadStatus:
        case cmdClearStatus:
        case cmdReadConfig:
        case cmdWriteConfig:
        case cmdReadIdent:
            return true;
        default:
            return false;
    }
}

}  // namespace

uint16_t ListenCrc(const uint8_t* data, size_t size) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

const char* ListenResultName(ListenResult result) {
    switch (result) {
        case ListenResult::Answered:
            return "answered";
        case ListenResult::NoAnswer:
            return "no_answer";
        case ListenResult::Damaged:
            return "damaged";
        case ListenResult::Refused:
            return "refused";
    }
    return "?";
}

std::chrono::duration<double, std::milli> ListenStats::MeanReply() const {
    if (answers == 0) return std::chrono::duration<double, std::milli>(0);
    return std::chrono::duration<double, std::milli>(replyTotal) / static_cast<double>(answers);
}

Listener::Listener(ListenSettings settings) : settings_(settings) {
    // A baud of 0 counts as 1, which keeps the division defined. At 9600 Bd a character takes
    // about 1.146 ms and the silence of 3.5 characters about 4.01 ms.
    const double baud = std::max<uint32_t>(settings_.baud, 1);
    character_ =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(11.0 / baud));
    // Above 19200 Bd the silence is fixed, as the drivers keep it.
    silence_ = settings_.baud > 19200
                   ? std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(1750))
                   : character_ * 7 / 2;
}

// The pending request is expired before Run sees the new bytes; otherwise a reply that began too
// late would still match it and count as its answer. Of 10 bytes arriving at t, the first is dated
// t less 9 characters.
void Listener::Feed(const uint8_t* data, size_t size, Clock::time_point arrival,
                    std::optional<Clock::time_point> since) {
    if (size == 0) return;
    // The chunk's bytes came one character apart, the last at its arrival.
    const Clock::time_point first = arrival - character_ * static_cast<Clock::rep>(size - 1);
    // The first byte may have come as early as the reader's last look found nothing.
    Expire(since ? std::min(first, *since + character_) : first);
    // Compared with the previous chunk's last byte, so last_ may move on only afterwards. Gaps
    // inside a chunk cannot be seen; just its first byte can carry the mark.
    const bool gap = !last_ || first - *last_ > silence_;
    for (size_t i = 0; i < size; ++i)
        buffer_.push_back(
            {data[i], first + character_ * static_cast<Clock::rep>(i), i == 0 && gap});
    last_ = arrival;
    Run(false);
}

// After enough quiet the held bytes are decided first, so that Expire then finds nothing left that
// might still be the reply. At 9600 Bd with the default idle, the larger of 4.01 ms and 20 ms
// applies.
void Listener::Advance(Clock::time_point now) {
    if (Size() > 0 && last_ && now - *last_ >= std::max<Clock::duration>(silence_, settings_.idle))
        Run(true);
    Expire(now);
}

void Listener::Finish() {
    Run(true);
    if (pending_) Close(ListenResult::NoAnswer);
}

// With 12.3 ms left the wait is 13 + 1 = 14 ms, because Expire does nothing at the deadline
// itself. A deadline long past gives 0.
int Listener::ReadTimeoutMs(Clock::time_point now, int most) const {
    if (!pending_) return most;
    // A millisecond past the end, so that the look after it finds the wait over.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(pending_->deadline - now).count() + 1;
    return static_cast<int>(std::clamp<long long>(left, 0, most));
}

std::vector<ListenedExchange> Listener::TakeExchanges() {
    std::vector<ListenedExchange> out;
    out.swap(exchanges_);
    return out;
}

std::vector<ListenedNoise> Listener::TakeNoise() {
    std::vector<ListenedNoise> out;
    out.swap(noise_);
    noiseOpen_ = false;
    return out;
}

// Moves head_ instead of erasing each time, which keeps taking bytes off the front cheap. Decided
// bytes are erased once they exceed 4096 and half the buffer. References from At do not outlive
// this call.
void Listener::Drop(size_t count) {
    head_ += count;
    if (head_ == buffer_.size()) {
        buffer_.clear();
        head_ = 0;
    } else if (head_ > 4096 && head_ * 2 > buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

// Tests only the first two bytes, without a CRC, so a match is a hint that the pending request's
// reply starts here. For function 0x45 both 0x45 and 0xC5 match.
bool Listener::ReplyPrefix(size_t at) const {
    if (!pending_ || Size() - at < 2) return false;
    const ListenedExchange& q = pending_->exchange;
    if (At(at).value != q.Address()) return false;
    if (settings_.protocol == ListenProtocol::Orbis) return At(at + 1).value == q.Command();
    const uint8_t function = At(at + 1).value;
    return function == q.function || function == (0x80 | q.function);
}

// Consumes nothing. A result of 0 means no good frame at this offset, which includes one that is
// still incomplete.
size_t Listener::FrameLength(size_t at, bool* isReply) const {
    const size_t avail = Size() - at;
    // The caller must first make sure that length bytes are held and that length is within 2..256.
    // The CRC's low byte comes first.
    auto crcOk = [&](size_t length) {
        uint8_t bytes[kModbusMaxLength];
        for (size_t i = 0; i < length; ++i) bytes[i] = At(at + i).value;
        const uint16_t crc = ListenCrc(bytes, length - 2);
        return bytes[length - 2] == (crc & 0xFF) && bytes[length - 1] == (crc >> 8);
    };
    const bool echo = ReplyPrefix(at);
    *isReply = false;
    if (settings_.protocol == ListenProtocol::Orbis) {
        if (avail < kOrbisLength || !crcOk(kOrbisLength)) return 0;
        // A reply echoes the pending request; a request carries a command the module knows,
        // which also keeps random bytes from passing for frames.
        *isReply = echo;
        return echo || KnownCommand(At(at + 1).value) ? kOrbisLength : 0;
    }
    if (avail < 2) return 0;
    const uint8_t function = At(at + 1).value;
    // Requests and replies have the same form here; a frame is a reply only if a pending request
    // has the same address, function and command.
    if (function == kFunction && avail >= kModbusLength && At(at + 2).value == 0 &&
        At(at + 3).value == 8 && crcOk(kModbusLength)) {
        *isReply = echo && At(at + 5).value == pending_->exchange.Command();
        return kModbusLength;
    }
    if ((function & 0x80) != 0 && echo && avail >= kExceptionLength && crcOk(kExceptionLength)) {
        *isReply = true;
        return kExceptionLength;
    }
    // A request of another function: its length shows only by the silence around it.
    if ((function & 0x80) == 0 && At(at).gapBefore) {
        // Counts up to the next byte with a gap before it. Four bytes are the least: address,
        // function and CRC. If the count reaches the last held byte, only final_ shows that the
        // frame is over. An overlong run stops at 257 and is turned down.
        size_t end = 1;
        while (end < avail && end <= kModbusMaxLength && !At(at + end).gapBefore) ++end;
        if (end >= 4 && end <= kModbusMaxLength && (end < avail || final_) && crcOk(end))
            return end;
    }
    return 0;
}

// Wait means that nothing was consumed; the other results took at least one byte, so Run's loop
// ends. With final set it never waits, and Run(true) therefore empties the buffer.
Listener::Scan Listener::Step(bool final) {
    bool isReply = false;
    if (const size_t length = FrameLength(0, &isReply)) {
        TakeFrame(length, isReply);
        return Scan::Frame;
    }
    const size_t size = Size();
    if (ReplyPrefix(0)) {
        const size_t full = settings_.protocol == ListenProtocol::Orbis ? kOrbisLength
                            : (At(1).value & 0x80)                      ? kExceptionLength
                                                                        : kModbusLength;
        size_t gap = 1;
        while (gap < size && !At(gap).gapBefore) ++gap;
        // A reply cut short by silence, or one whose frame length of bytes (and a frame's
        // worth more, where a good frame could still start) came without a good CRC.
        bool decided = final || (gap < full && gap < size) || size >= 2 * full - 1;
        // For a full length of 10 the limit is 19 bytes: a good frame starting at offset 9, the
        // last inside the suspected reply, ends at offset 18.
        if (!decided) return Scan::Wait;
        // Where a good frame starts inside the suspected reply, giving up a single byte keeps that
        // frame whole for a later step, with the request still pending.
        for (size_t k = 1; k < std::min(full, size); ++k) {
            if (FrameLength(k, &isReply)) {
                Noise(1);
                return Scan::Noise;
            }
        }
        ListenedExchange& q = pending_->exchange;
        // Stopping at the silence leaves the bytes after it to be judged on their own.
        const size_t taken = std::min({full, gap, size});
        for (size_t i = 0; i < taken; ++i) q.damaged.push_back(At(i).value);
        q.replyTime = At(taken - 1).time - q.time;
        Drop(taken);
        noiseOpen_ = false;
        Close(ListenResult::Damaged);
        return Scan::Frame;
    }
    const size_t longest =
        settings_.protocol == ListenProtocol::Orbis ? kOrbisLength : kModbusLength;
    if (!final && size < longest) {
        // On Modbus RTU a request of another function may still be waiting for its silence.
        return Scan::Wait;
    }
    // At(1) exists, as without final at least 14 bytes are held here. A run with no silence after
    // it may still become a good frame, unless it is over 256 bytes.
    if (!final && settings_.protocol == ListenProtocol::Modbus && At(0).gapBefore &&
        (At(1).value & 0x80) == 0) {
        size_t end = 1;
        while (end < size && !At(end).gapBefore) ++end;
        if (end == size && size <= kModbusMaxLength) return Scan::Wait;
    }
    Noise(1);
    return Scan::Noise;
}

void Listener::TakeFrame(size_t length, bool isReply) {
    const bool modbus = settings_.protocol == ListenProtocol::Modbus;
    const Clock::time_point end = At(length - 1).time;
    if (isReply) {
        ListenedExchange& q = pending_->exchange;
        q.replyTime = end - q.time;
        ListenResult result = ListenResult::Answered;
        if (modbus && length == kExceptionLength) {
            q.exception = At(2).value;
            result = ListenResult::Refused;
        } else {
            // On Modbus the data follows four leading bytes. Its own first byte is then replaced
            // by the frame's address, as in a request.
            const size_t from = modbus ? 4 : 0;
            for (size_t i = 0; i < 8; ++i) q.reply[i] = At(from + i).value;
            q.reply[0] = At(0).value;
            if (q.reply[2] != 0) result = ListenResult::Refused;
        }
        Drop(length);
        noiseOpen_ = false;
        Close(result);
        return;
    }
    // A new request before the reply to the last one: that one got none.
    if (pending_) Close(ListenResult::NoAnswer);
    Pending next;
    ListenedExchange& q = next.exchange;
    q.time = end;
    if (!modbus) {
        for (size_t i = 0; i < 8; ++i) q.request[i] = At(i).value;
    } else if (length == kModbusLength) {
        for (size_t i = 0; i < 8; ++i) q.request[i] = At(4 + i).value;
        q.request[0] = At(0).value;  // the ADU's address is the frame's
    } else {
        q.function = At(1).value;
        q.request[0] = At(0).value;
        q.request[1] = At(1).value;
    }
    next.deadline = end + settings_.waitTime;
    pending_ = std::move(next);
    Drop(length);
    noiseOpen_ = false;
}

void Listener::Noise(size_t count) {
    if (!noiseOpen_ || noise_.empty()) {
        noise_.push_back({At(0).time, {}});
        noiseOpen_ = true;
    }
    for (size_t i = 0; i < count; ++i) noise_.back().bytes.push_back(At(i).value);
    noiseBytes_ += count;
    Drop(count);
}

// Needs a pending request, and for Answered or Refused a replyTime already set. Each call raises
// requests and one of answers, missing or damaged, so those three add up to requests. A damaged
// reply's time stays out of the mean and the worst.
void Listener::Close(ListenResult result) {
    ListenedExchange q = std::move(pending_->exchange);
    pending_.reset();
    q.result = result;
    if (result == ListenResult::NoAnswer) q.replyTime.reset();
    ListenStats& s = stats_[q.Address()];
    ++s.requests;
    switch (result) {
        case ListenResult::Answered:
        case ListenResult::Refused:
            ++s.answers;
            s.replyTotal += *q.replyTime;
            s.replyWorst = std::max(s.replyWorst, *q.replyTime);
            break;
        case ListenResult::NoAnswer:
            ++s.missing;
            break;
        case ListenResult::Damaged:
            ++s.damaged;
            break;
    }
    exchanges_.push_back(std::move(q));
}

void Listener::Expire(Clock::time_point now) {
    if (!pending_ || now <= pending_->deadline) return;
    // A reply that began in time is decided by its bytes, not by the clock.
    if (Size() > 0 && At(0).time <= pending_->deadline && ReplyPrefix(0)) return;
    // One byte is too short for ReplyPrefix, so a matching address alone keeps the request open
    // for now.
    if (Size() == 1 && At(0).time <= pending_->deadline &&
        At(0).value == pending_->exchange.Address())
        return;
    Close(ListenResult::NoAnswer);
}

// final_ passes the flag on to FrameLength. It must be cleared again, or a later Feed would take
// the end of the held bytes for the end of a frame.
void Listener::Run(bool final) {
    final_ = final;
    while (Size() > 0 && Step(final) != Scan::Wait) {
    }
    final_ = false;
}

// Reply data is copied only for a good answer. A refusal is told by its text: the exception code
// or, where that is 0, the reply's third byte.
TrafficRecord ListenRecord(const ListenedExchange& q, uint8_t kind,
                           std::chrono::system_clock::time_point wallTime) {
    TrafficRecord r;
    r.started = wallTime;
    r.duration = q.replyTime.value_or(ListenedExchange::Clock::duration::zero());
    r.kind = kind;
    r.address = q.Address();
    r.request.command = q.Command();
    r.request.param = q.request[2];
    std::copy_n(q.request.begin() + 3, 5, r.request.d.begin());
    switch (q.result) {
        case ListenResult::Answered:
            r.reply.result = 0;
            std::copy_n(q.reply.begin() + 3, 5, r.reply.d.begin());
            r.resultText = Tr("odpověď v pořádku");
            break;
        case ListenResult::NoAnswer:
            r.reply.result = 1;
            r.resultText = Tr("bez odpovědi");
            break;
        case ListenResult::Damaged:
            r.reply.result = 2;
            r.resultText = TrF("poškozená odpověď ({1}, chybné CRC)", BytesText(q.damaged.size()));
            break;
        case ListenResult::Refused:
            r.reply.result = 3;
            r.resultText = q.exception != 0 ? TrF("odmítnuto: výjimka Modbus {1}", q.exception)
                                            : TrF("odmítnuto: stav {1}", q.reply[2]);
            break;
    }
    return r;
}
