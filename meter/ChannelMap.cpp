/*
 * Turns channel text into a vector indexed by output, looks one output up in it, and writes it
 * back as text. Parsing collects into a local map and copies it out only at the end, so a failed
 * parse leaves the caller's map as it was. What parsing accepts, formatting writes so that it
 * parses to the same map.
 */
#include "meter/ChannelMap.h"

#include <algorithm>

#include "base/Text.h"

namespace meter {

// 0 can mean "not covered" because parsing refuses channels below 1.
int ChannelMap::ChannelOf(int output) const {
    if (output < 0 || static_cast<size_t>(output) >= channels.size()) return 0;
    return channels[static_cast<size_t>(output)];
}

bool ParseChannelMap(std::string_view text, ChannelMap& map, std::string& error) {
    ChannelMap parsed;
    const bool blank = text.find_first_not_of(" \t") == std::string_view::npos;
    if (blank) {
        map = parsed;
        return true;
    }
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        std::string_view item =
            text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        const std::string shown(item);
        // An entry's output is the number of entries accepted before it, so the third one belongs
        // to output 2.
        const int output = static_cast<int>(parsed.channels.size());
        // Five digits at most set the upper limit of 99999 and keep std::stoi in range. The empty
        // item after a trailing comma, as in "101,", fails here too.
        bool digits =
            !item.empty() && item.size() <= 5 &&
            std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
        const int channel = digits ? std::stoi(shown) : 0;
        if (!digits || channel < 1) {
            error = TrF("Kanál pro výstup AOUT{1} „{2}“ není číslo 1 až 99999.", output, shown);
            return false;
        }
        if (output >= kMeterOutputs) {
            error = TrF("Kanálů je víc než výstupů (nejvýš {1}).", kMeterOutputs);
            return false;
        }
        // Numbers are compared, not their spelling, so "101,0101" counts as a duplicate.
        if (std::find(parsed.channels.begin(), parsed.channels.end(), channel) !=
            parsed.channels.end()) {
            error = TrF("Kanál {1} je přiřazen dvěma výstupům.", shown);
            return false;
        }
        parsed.channels.push_back(channel);
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    map = parsed;
    return true;
}

std::string FormatChannelMap(const ChannelMap& map) {
    std::string out;
    for (size_t i = 0; i < map.channels.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(map.channels[i]);
    }
    return out;
}

}  // namespace meter
