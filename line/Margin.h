// How late a device hands a received byte on: told by the system (a USB converter's latency
// timer in sysfs), stated by the user, or learned from the replies that come.
//
// A pseudo-terminal may be a relay to a converter elsewhere (socat, a device server's virtual
// port), and a converter without a timer in sysfs holds bytes back too, so on such a device the
// margin is learned: how much later than its own line time a clean reply's last byte comes
// varies by the device's delivery delay (the module's turnaround varies little). Once a few
// replies came, a line whose replies all come within a hair of each other hands bytes on at
// once, and its margin tightens to that spread; any other keeps at least the usual timer and
// widens to what it shows, with a quarter more for what a few replies cannot have shown yet. A
// loaded computer, whose scheduling delays a reply as a converter does, is seen the same way.
//
// A network line (a device server's port) adds the connection's round trip to all of it
// (SetBase): the replies' spread cannot show a delay every reply has.
//
// Until then the margin is where it started: a converter's usual timer on a device that tells
// nothing, nothing on a pseudo-terminal, which is most often the far end of a program that
// answers at once. A reply that comes after it was given up (found waiting before the next
// request, or taken as the next request's foreign reply) shows the line holds bytes back: from
// then on the margin is at least the usual timer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "line/Deadline.h"

namespace velta::line {

// What a USB converter's latency timer usually is: the margin of a device that does not tell.
inline constexpr Clock::duration kUnknownDeliveryMargin = std::chrono::milliseconds(16);

// Where a margin comes from (the values of <STEM>_GetMargin's source).
enum class MarginSource : uint32_t {
    System = 0,
    Stated = 1,
    Learning = 2,  // not enough replies yet: where it started
    Learned = 3,   // from the replies
    HeldBack = 4,  // from the replies, and a reply came after it was given up
};

class DeliveryMargin {
public:
    // Replies seen before the margin is learned (after the first, which is not counted), and
    // how many the learning looks back on.
    static constexpr size_t kFirstReplies = 6;
    static constexpr size_t kWindow = 32;
    // A spread of the replies' lateness below this is a line that hands bytes on at once.
    static constexpr Clock::duration kPromptSpread = std::chrono::milliseconds(2);

    // known: what the system tells of the device; none to learn it, starting at start.
    void Reset(std::optional<Clock::duration> known,
               Clock::duration start = kUnknownDeliveryMargin);
    // The user's statement, which wins over everything; none to go back to known or learned.
    void State(std::optional<Clock::duration> stated) { stated_ = stated; }

    // A whole reply came: its last byte lateness after its own line time ended.
    void Observe(Clock::duration lateness);
    // A reply came after it was given up.
    void LateReply() { heldBack_ = true; }
    // What a network line adds to whatever the margin is: the connection's round trip, which
    // the replies' spread cannot show.
    void SetBase(Clock::duration base) { base_ = base; }
    Clock::duration Base() const { return base_; }

    Clock::duration Current() const { return base_ + Own(); }
    MarginSource Source() const;

private:
    Clock::duration Own() const;

    std::optional<Clock::duration> known_, stated_;
    Clock::duration start_ = kUnknownDeliveryMargin;
    Clock::duration base_{};
    bool heldBack_ = false;  // a reply came after it was given up
    bool warm_ = false;      // the first reply was seen
    Clock::duration seen_[kWindow]{};
    size_t count_ = 0;  // replies seen, all told
};

}  // namespace velta::line
