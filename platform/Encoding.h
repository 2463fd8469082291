// Text between UTF-8 and Windows-1250 through the system's converter. What to put for a
// sequence the other side has no character for is the caller's choice.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velta::platform {

enum class Charset { Utf8, Windows1250 };

// At a sequence that cannot be converted (malformed, cut off at the end, or without a
// character on the other side): appends a replacement to out and gives how many bytes of rest
// to skip, at least 1.
using BadSequence = size_t (*)(std::string& out, std::string_view rest);

// Converts in from one charset to the other, appending to out. false when the system has no
// converter for the pair (out untouched). Any thread may call it.
bool Convert(Charset from, Charset to, std::string_view in, std::string& out, BadSequence bad);

}  // namespace velta::platform
