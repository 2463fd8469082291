// Which scanner channel measures which output: "101,102,103,104" gives output 0 channel 101,
// output 1 channel 102, and so on. Fewer entries cover fewer outputs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace meter {

inline constexpr int kMeterOutputs = 4;

struct ChannelMap {
    std::vector<int> channels;  // index: output; empty: no scanner, the leads are moved by hand

    bool Empty() const { return channels.empty(); }
    // The channel of an output, or 0 when the map does not cover it.
    int ChannelOf(int output) const;
};

// Parses "101,102,103,104" (blanks allowed around the numbers): 1 to 4 channels 1..99999,
// none twice. false with a Czech text naming the bad entry; an empty text is an empty map.
bool ParseChannelMap(std::string_view text, ChannelMap& map, std::string& error);

// The map as it was written, "101,102,103,104"; empty for an empty map.
std::string FormatChannelMap(const ChannelMap& map);

}  // namespace meter
