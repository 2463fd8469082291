// The marker of the line layer's texts: they reach a person through the driver libraries as
// well as the program, so they share the drivers' catalogue (domain velta-drivers).
#pragma once

#include <string>
#include <string_view>

#include "platform/Language.h"

namespace velta::line {

inline const char* DTr(const char* czech) {
    return velta::platform::Translate("velta-drivers", czech);
}

// pattern with {1} and {2} replaced, so that a translation may order them as it needs.
inline std::string Fill(std::string_view pattern, std::string_view first,
                        std::string_view second = {}) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}' &&
            (pattern[i + 1] == '1' || pattern[i + 1] == '2')) {
            out += pattern[i + 1] == '1' ? first : second;
            i += 2;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

}  // namespace velta::line
