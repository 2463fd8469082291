// The table both platform halves name their system's error numbers in, and its lookups.
#pragma once

#include <span>

#include "platform/Error.h"

namespace velta::platform {

struct NamedError {
    int error;
    Reason reason;
};

inline Reason ReasonIn(std::span<const NamedError> table, int error) {
    if (error == 0) return Reason::None;
    for (const NamedError& n : table)
        if (n.error == error) return n.reason;
    return Reason::Other;
}

// The first row of a reason is its number; other: the number of a reason without a row.
inline int ErrorIn(std::span<const NamedError> table, Reason reason, int other) {
    if (reason == Reason::None) return 0;
    for (const NamedError& n : table)
        if (n.reason == reason) return n.error;
    return other;
}

}  // namespace velta::platform
