// A point in time that bounds a whole wait, however many reads it takes.
#pragma once

#include <chrono>
#include <cstddef>

namespace velta::line {

using Clock = std::chrono::steady_clock;

class Deadline {
public:
    explicit Deadline(Clock::time_point at) : at_(at) {}
    static Deadline After(Clock::duration d) { return Deadline(Clock::now() + d); }

    Clock::time_point at() const { return at_; }
    bool Passed() const { return Clock::now() >= at_; }

private:
    Clock::time_point at_;
};

// Time a number of characters of 11 bits take on a line of the given speed.
inline Clock::duration LineTime(size_t chars, unsigned rate) {
    if (rate == 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(static_cast<long long>(chars) * 11 * 1000000000LL / rate));
}

}  // namespace velta::line
