// The listen-only monitor's framer: bytes heard on a line that another master drives, with the
// time each chunk arrived, become exchanges (a request and its reply, or what went wrong with
// the reply) and noise. Frames are found by their CRC; on Modbus RTU the 3.5-character
// silence also ends a frame where the timestamps show it. No window code and no threads.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/ModuleSession.h"

enum class ListenProtocol { Orbis, Modbus };

enum class ListenResult { Answered, NoAnswer, Damaged, Refused };

// "answered", "no_answer", "damaged", "refused".
const char* ListenResultName(ListenResult result);

struct ListenSettings {
    ListenProtocol protocol = ListenProtocol::Orbis;
    uint32_t baud = 9600;
    // How long after the end of a request its reply may begin.
    std::chrono::milliseconds waitTime{500};
    // Bytes followed by this long a quiet line are final: no later byte completes them. It
    // covers a USB converter's delivery delay, which can split a frame into two chunks.
    std::chrono::milliseconds idle{20};
};

// One request and what came of it.
struct ListenedExchange {
    using Clock = std::chrono::steady_clock;
    Clock::time_point time;                    // the request's last byte
    std::optional<Clock::duration> replyTime;  // from the request's end to the reply's end
    ListenResult result = ListenResult::NoAnswer;
    std::array<uint8_t, 8> request{};  // F: address, command, Param, D1..D5
    std::array<uint8_t, 8> reply{};    // R, when a whole reply came (answered or refused)
    uint8_t function = 0x45;           // Modbus RTU function of the request
    uint8_t exception = 0;             // Modbus RTU exception code of a refusal, else 0
    std::vector<uint8_t> damaged;      // the bytes of a damaged reply

    uint8_t Address() const { return request[0]; }
    uint8_t Command() const { return request[1]; }
};

// Bytes that formed no frame, in the order heard.
struct ListenedNoise {
    ListenedExchange::Clock::time_point time;
    std::vector<uint8_t> bytes;
};

struct ListenStats {
    uint64_t requests = 0;
    uint64_t answers = 0;  // answered or refused: a whole reply came
    uint64_t missing = 0;
    uint64_t damaged = 0;
    ListenedExchange::Clock::duration replyTotal{};
    ListenedExchange::Clock::duration replyWorst{};
    std::chrono::duration<double, std::milli> MeanReply() const;
};

class Listener {
public:
    using Clock = ListenedExchange::Clock;

    explicit Listener(ListenSettings settings);

    // Bytes as the device handed them over; arrival is when the chunk came (its last byte).
    // since, when known, is the last time the reader found no byte waiting: the chunk came
    // after it, so a reader that was held up does not turn a timely reply into a late one.
    void Feed(const uint8_t* data, size_t size, Clock::time_point arrival,
              std::optional<Clock::time_point> since = std::nullopt);
    // Lets time pass without bytes: a reply whose wait time is over is missing, and bytes
    // followed by silence are final.
    void Advance(Clock::time_point now);
    // End of listening: whatever is held is decided now.
    void Finish();
    // How long a reader may wait for bytes (at most most ms) before the listener has something
    // to decide: a request's wait ends then. A reader that slept past that end would hand on
    // the next frame as if it might have come in time, and it would pass for the reply.
    int ReadTimeoutMs(Clock::time_point now, int most) const;

    // What was decided since the last call, in line order.
    std::vector<ListenedExchange> TakeExchanges();
    std::vector<ListenedNoise> TakeNoise();

    const std::map<uint8_t, ListenStats>& Stats() const { return stats_; }
    uint64_t NoiseBytes() const { return noiseBytes_; }
    // One character's line time (11 bits) and the silence that ends a Modbus RTU frame.
    Clock::duration CharacterTime() const { return character_; }
    Clock::duration Silence() const { return silence_; }

private:
    struct Byte {
        uint8_t value;
        Clock::time_point time;
        bool gapBefore;  // silence before this byte
    };
    struct Pending {
        ListenedExchange exchange;
        Clock::time_point deadline;  // the reply must have begun by then
    };
    enum class Scan { Frame, Noise, Wait };

    // Decides what starts at the front of the buffer; final: no more bytes will follow.
    Scan Step(bool final);
    size_t FrameLength(size_t at, bool* isReply) const;
    bool ReplyPrefix(size_t at) const;
    void TakeFrame(size_t length, bool isReply);
    void Noise(size_t count);
    void Close(ListenResult result);
    void Expire(Clock::time_point now);
    void Run(bool final);

    ListenSettings settings_;
    Clock::duration character_;
    Clock::duration silence_;
    size_t Size() const { return buffer_.size() - head_; }
    const Byte& At(size_t i) const { return buffer_[head_ + i]; }
    void Drop(size_t count);

    std::vector<Byte> buffer_;
    size_t head_ = 0;  // bytes before it are decided
    bool noiseOpen_ = false;
    bool final_ = false;  // no byte will follow what is held  // the last thing decided was noise:
                          // more joins it
    std::optional<Pending> pending_;
    std::optional<Clock::time_point> last_;  // time of the last byte heard
    std::vector<ListenedExchange> exchanges_;
    std::vector<ListenedNoise> noise_;
    std::map<uint8_t, ListenStats> stats_;
    uint64_t noiseBytes_ = 0;
};

// The monitor's record of an exchange, so that TrafficDecoder gives its meaning. wallTime
// is the request's time on the wall clock.
TrafficRecord ListenRecord(const ListenedExchange& exchange, uint8_t kind,
                           std::chrono::system_clock::time_point wallTime);

// CRC-16/MODBUS of size bytes.
uint16_t ListenCrc(const uint8_t* data, size_t size);
