// The line as it is found on site rather than on a bench: a USB converter that hands bytes on
// when its latency timer fires, a module whose turnaround varies from reply to reply, small
// gaps between a reply's bytes; and the draws behind them, repeatable for a seed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Milliseconds anywhere between min and max (a draw is uniform); min == max: fixed.
struct MsRange {
    double min = 0;
    double max = 0;
    bool operator==(const MsRange&) const = default;
};

struct LineSettings {
    int latencyMs = 0;                  // 0: bytes reach the master the moment they pass
    std::optional<MsRange> turnaround;  // none: 1 ms on a timed line, at once otherwise
    MsRange byteGap;                    // before each reply byte but the first
    bool operator==(const LineSettings&) const = default;
    // Replies must wait their turn on the line: their bytes are spread out or held back.
    bool Paced(bool wireTiming) const { return wireTiming || turnaround || byteGap.max > 0; }
};

// The figures --field uses: an FTDI converter's default latency timer, a small
// microcontroller's turnaround, and a pause of a fraction of a character now and then.
inline constexpr int kFieldLatencyMs = 16;
inline constexpr MsRange kFieldTurnaround{1, 6};
inline constexpr MsRange kFieldByteGap{0, 0.3};
LineSettings FieldSettings();

// Bounds of what may be asked for: the converter's timer is set in whole ms up to 255, a
// turnaround beyond a second is a module that does not answer, and a gap beyond 100 ms ends
// any frame.
inline constexpr int kMaxLatencyMs = 255;
inline constexpr double kMaxTurnaroundMs = 1000;
inline constexpr double kMaxByteGapMs = 100;

// Each reads the value of the switch it names; false with a text that begins with the
// switch's name ("latency must be ..."), for "--" or "error " to go in front.
bool ParseLatency(const std::string& text, int* ms, std::string* error);
// "off" gives none: the turnaround as without the switch.
bool ParseTurnaround(const std::string& text, std::optional<MsRange>* range, std::string* error);
bool ParseByteGap(const std::string& text, MsRange* range, std::string* error);

// "latency=16 turnaround=1-6 byte-gap=0-0.3"; a fixed range is one value, no turnaround "off".
std::string DescribeLine(const LineSettings& settings);

// "line ..." on the control channel; the command summary --help prints.
extern const char* const kLineHelp;

// Draws for the line (splitmix64), the same sequence on every platform for one seed.
class LineRandom {
public:
    explicit LineRandom(uint64_t seed) : state_(seed) {}
    // A fixed range costs no draw, so a fixed part leaves the others' sequence as it was.
    double DrawMs(const MsRange& range);
    // Uniform in [0, 1).
    double Unit();

private:
    uint64_t state_;
};

// The receiving side of a USB serial converter: bytes wait in its buffer until its latency
// timer fires, or leave at once as a full packet once its payload (62 bytes) has gathered.
// The timer runs freely, firing at epoch + k * period, whether bytes wait or not.
class UsbConverter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kPacketPayload = 62;

    // A period of zero hands every byte on as it comes. Bytes still held are left for the
    // caller to take first (TakeAll).
    void SetTimer(Clock::duration period, Clock::time_point epoch);
    // Bytes that came at now; gives what is handed on at now, oldest first.
    std::vector<uint8_t> Receive(const uint8_t* data, size_t size, Clock::time_point now);
    // What a timer that fired by now hands on.
    std::vector<uint8_t> Fire(Clock::time_point now);
    // When the held bytes go; none while nothing is held.
    std::optional<Clock::time_point> NextFire() const;
    std::vector<uint8_t> TakeAll();
    size_t Held() const { return held_.size(); }

private:
    // The timer's first firing after t.
    Clock::time_point FiringAfter(Clock::time_point t) const;

    Clock::duration period_{};
    Clock::time_point epoch_{};
    Clock::time_point fire_{};  // while bytes are held
    std::vector<uint8_t> held_;
};

}  // namespace sim
