/*
 * Works out how late a device may hand a received byte on. A stated margin wins over the system's,
 * and only without either do the latenesses count that Observe puts in a ring and Current reads
 * back.
 */
#include "drivers/transport/Margin.h"

#include <algorithm>

namespace velta::drv {

void DeliveryMargin::Reset(std::optional<Clock::duration> known) {
    // A stated margin survives the reset. Old ring entries stay in place, but with count_ at 0
    // they are no longer read.
    known_ = known;
    count_ = 0;
}

void DeliveryMargin::Observe(Clock::duration lateness) {
    seen_[count_ % kWindow] = std::max(lateness, Clock::duration::zero());
    ++count_;
}

MarginSource DeliveryMargin::Source() const {
    if (stated_) return MarginSource::Stated;
    if (known_) return MarginSource::System;
    return count_ < kFirstReplies ? MarginSource::Learning : MarginSource::Learned;
}

Clock::duration DeliveryMargin::Current() const {
    switch (Source()) {
        case MarginSource::Stated:
            return *stated_;
        case MarginSource::System:
            return *known_;
        case MarginSource::Learning:
            return kUnknownDeliveryMargin;
        case MarginSource::Learned:
            break;
    }
    const size_t n = std::min(count_, kWindow);
    const auto [low, high] = std::minmax_element(seen_, seen_ + n);
    const Clock::duration spread = *high - *low;
    if (spread < kPromptSpread) return spread;
    // A spread of 16 ms that gets here gives 16 + 4 + 1 = 21 ms, unless kUnknownDeliveryMargin is
    // larger.
    return std::max(kUnknownDeliveryMargin, spread + spread / 4 + std::chrono::milliseconds(1));
}

}  // namespace velta::drv
