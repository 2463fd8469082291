/*
 * Turns the lateness of whole replies into the time to allow for bytes handed on late. Observe
 * keeps the latest 32 samples in a ring. Own picks the value by the rank Source gives: stated,
 * then known, then what the samples show.
 */
#include "line/Margin.h"

#include <algorithm>

namespace velta::line {

void DeliveryMargin::Reset(std::optional<Clock::duration> known, Clock::duration start) {
    known_ = known;
    start_ = start;
    heldBack_ = false;
    warm_ = false;
    // Own reads only the first min(count_, kWindow) slots, so a zero count is enough to forget the
    // old samples.
    count_ = 0;
}

void DeliveryMargin::Observe(Clock::duration lateness) {
    // The first reply after opening carries the start-up of both ends (pages, caches, a
    // process's first wake), not the line's delay.
    if (!warm_) {
        warm_ = true;
        return;
    }
    seen_[count_ % kWindow] = std::max(lateness, Clock::duration::zero());
    ++count_;
}

MarginSource DeliveryMargin::Source() const {
    if (stated_) return MarginSource::Stated;
    if (known_) return MarginSource::System;
    if (heldBack_) return MarginSource::HeldBack;
    return count_ < kFirstReplies ? MarginSource::Learning : MarginSource::Learned;
}

Clock::duration DeliveryMargin::Own() const {
    switch (Source()) {
        case MarginSource::Stated:
            return *stated_;
        case MarginSource::System:
            return *known_;
        case MarginSource::Learning:
            return start_;
        case MarginSource::Learned:
        case MarginSource::HeldBack:
            break;
    }
    const Clock::duration floor = heldBack_ ? kUnknownDeliveryMargin : Clock::duration::zero();
    if (count_ < kFirstReplies) return std::max(start_, floor);
    const size_t n = std::min(count_, kWindow);
    const auto [low, high] = std::minmax_element(seen_, seen_ + n);
    const Clock::duration spread = *high - *low;
    if (spread < kPromptSpread) return std::max(spread, floor);
    // A spread of 20 ms gives 20 + 5 + 1 = 26 ms; one of 10 ms comes to 13.5 ms and is raised to
    // 16 ms.
    return std::max(kUnknownDeliveryMargin, spread + spread / 4 + std::chrono::milliseconds(1));
}

}  // namespace velta::line
