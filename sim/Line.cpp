/*
 * Reads and prints the line settings, draws random times for them, and models how a USB converter
 * holds bytes back. The parsers write their result only when the whole text is valid, and
 * otherwise fill the error text. UsbConverter never reads a clock: the caller passes the time to
 * Receive, asks NextFire when the held bytes are due, and calls Fire then. Bytes leave it in the
 * order they came.
 */
#include "sim/Line.h"

#include <charconv>

#include "sim/Faults.h"

namespace sim {

const char* const kLineHelp =
    "  line                   -> ok latency=MS turnaround=MIN-MAX|off byte-gap=MIN-MAX\n"
    "                                           the line's settings (a fixed range as one value)\n"
    "  line latency MS        -> ok ...         the converter's latency timer, 0 off\n"
    "  line turnaround MIN-MAX|off -> ok ...    the module's turnaround; off: 1 ms with\n"
    "                                           --wire-timing, none without\n"
    "  line byte-gap MIN-MAX  -> ok ...         extra gap before each reply byte, 0 none\n"
    "  line field             -> ok ...         the --field mix, and wire timing on\n"
    "  line kind              -> ok ...         none of it: latency 0, turnaround off, no gap;\n"
    "                                           wire timing only if --wire-timing was given\n";

LineSettings FieldSettings() {
    LineSettings settings;
    settings.latencyMs = kFieldLatencyMs;
    settings.turnaround = kFieldTurnaround;
    settings.byteGap = kFieldByteGap;
    return settings;
}

namespace {

// MIN-MAX or a single value, both within 0..limit and MIN not above MAX.
bool ParseRange(const std::string& text, double limit, MsRange* range) {
    // The search starts at 1, so a leading minus is not taken for the separator. "0.5-8" splits
    // into 0.5 and 8, while "-5" is read as one number and refused below as negative.
    const size_t dash = text.find('-', 1);
    double low = 0;
    double high = 0;
    if (dash == std::string::npos) {
        if (!ParseDouble(text, &low)) return false;
        high = low;
    } else if (!ParseDouble(text.substr(0, dash), &low) ||
               !ParseDouble(text.substr(dash + 1), &high)) {
        return false;
    }
    // Only digits and a point: no sign, no exponent, no hexadecimal or spaces.
    if (text.find_first_not_of("0123456789.-") != std::string::npos) return false;
    // Checking low against 0, high against low and high against the limit bounds both ends, so
    // "5-2" is refused.
    if (low < 0 || high < low || high > limit) return false;
    *range = {low, high};
    return true;
}

// to_chars gives the shortest text that reads back as the same double, so 0.3 prints as "0.3",
// whatever the locale. It writes no terminator, hence the string is built from two pointers.
std::string Number(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string Describe(const MsRange& range) {
    return range.min == range.max ? Number(range.min) : Number(range.min) + "-" + Number(range.max);
}

}  // namespace

bool ParseLatency(const std::string& text, int* ms, std::string* error) {
    long long value = 0;
    // ParseInt alone would accept a sign, as in "+5", so the digits are checked first. An empty
    // text passes that check and is refused by ParseInt.
    if (text.find_first_not_of("0123456789") != std::string::npos ||
        !ParseInt(text, 0, kMaxLatencyMs, &value)) {
        *error = "latency must be whole milliseconds 0.." + std::to_string(kMaxLatencyMs) +
                 " (0: off), not \"" + text + "\"";
        return false;
    }
    *ms = static_cast<int>(value);
    return true;
}

bool ParseTurnaround(const std::string& text, std::optional<MsRange>* range, std::string* error) {
    // "off" clears the range, which is not the same as "0", a fixed turnaround of zero.
    if (text == "off") {
        range->reset();
        return true;
    }
    MsRange parsed;
    if (!ParseRange(text, kMaxTurnaroundMs, &parsed)) {
        *error = "turnaround must be MIN-MAX in milliseconds within 0.." +
                 Number(kMaxTurnaroundMs) +
                 ", MIN not above MAX (e.g. 0.5-8), one value for a fixed one, or off, not \"" +
                 text + "\"";
        return false;
    }
    *range = parsed;
    return true;
}

bool ParseByteGap(const std::string& text, MsRange* range, std::string* error) {
    if (!ParseRange(text, kMaxByteGapMs, range)) {
        *error = "byte-gap must be MIN-MAX in milliseconds within 0.." + Number(kMaxByteGapMs) +
                 ", MIN not above MAX (e.g. 0-0.3), or one value (0: none), not \"" + text + "\"";
        return false;
    }
    return true;
}

std::string DescribeLine(const LineSettings& settings) {
    return "latency=" + std::to_string(settings.latencyMs) +
           " turnaround=" + (settings.turnaround ? Describe(*settings.turnaround) : "off") +
           " byte-gap=" + Describe(settings.byteGap);
}

double LineRandom::Unit() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits fill a double's precision exactly, so the largest result is 1 - 2^-53 and 1
    // is never reached.
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

double LineRandom::DrawMs(const MsRange& range) {
    if (range.max <= range.min) return range.min;
    // For 1-6, a draw of 0.5 gives 1 + 0.5 * 5 = 3.5 ms.
    return range.min + Unit() * (range.max - range.min);
}

void UsbConverter::SetTimer(Clock::duration period, Clock::time_point epoch) {
    period_ = period;
    epoch_ = epoch;
    // Bytes already held move to the first firing after the new epoch. With a zero period fire_
    // stays as it was, because FiringAfter divides by the period.
    if (!held_.empty() && period_ > Clock::duration::zero()) fire_ = FiringAfter(epoch);
}

UsbConverter::Clock::time_point UsbConverter::FiringAfter(Clock::time_point t) const {
    // Floor division, so that a time before the epoch finds its firing too.
    const Clock::duration since = t - epoch_;
    // With a 16 ms period, 40 ms after the epoch gives k = 2 and a firing at 48. Exactly 32 also
    // gives 48, since the firing must lie after t.
    Clock::rep k = since / period_;
    // Integer division rounds towards zero. For -5 ms it gives 0, which is lowered to -1 so that
    // the firing found is the epoch itself, not one period later.
    if (since < Clock::duration::zero() && since % period_ != Clock::duration::zero()) --k;
    return epoch_ + period_ * (k + 1);
}

std::vector<uint8_t> UsbConverter::Receive(const uint8_t* data, size_t size,
                                           Clock::time_point now) {
    if (period_ <= Clock::duration::zero()) {
        // Bytes left from an earlier timer setting go out ahead of the new ones, which keeps the
        // order.
        std::vector<uint8_t> out = TakeAll();
        out.insert(out.end(), data, data + size);
        return out;
    }
    // A firing that is due already goes first: those bytes came before these.
    std::vector<uint8_t> out = Fire(now);
    // Only the first byte into an empty buffer sets the firing; later ones share it. If bytes are
    // still held after Fire, their firing is yet to come and remains valid.
    if (held_.empty() && size > 0) fire_ = FiringAfter(now);
    held_.insert(held_.end(), data, data + size);
    // Whole packets leave without waiting for the timer.
    const size_t whole = held_.size() / kPacketPayload * kPacketPayload;
    // With 130 bytes held, 124 leave as two packets and 6 stay, still due at the same firing.
    if (whole > 0) {
        out.insert(out.end(), held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(whole));
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(whole));
    }
    return out;
}

std::vector<uint8_t> UsbConverter::Fire(Clock::time_point now) {
    // A firing exactly at now counts as due. fire_ means something only while bytes are held, so
    // the empty test comes first.
    if (held_.empty() || now < fire_) return {};
    return TakeAll();
}

std::optional<UsbConverter::Clock::time_point> UsbConverter::NextFire() const {
    if (held_.empty()) return std::nullopt;
    return fire_;
}

std::vector<uint8_t> UsbConverter::TakeAll() {
    std::vector<uint8_t> out;
    // The swap leaves held_ empty, so the next byte to arrive sets a new firing.
    out.swap(held_);
    return out;
}

}  // namespace sim
