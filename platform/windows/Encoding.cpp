/*
 * Converts text between Windows-1250 and UTF-8. One table, built from the system's code page,
 * serves both directions: indexed by byte towards UTF-8, hashed by code point on the way back.
 * Convert takes the input a character at a time; where one has no counterpart it calls bad with
 * the output and the remaining input, and the result says how many bytes to pass over. Converted
 * text is appended, so out keeps what it already held.
 */
#include "platform/Encoding.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <unordered_map>

namespace velta::platform {

namespace {

constexpr UINT kWindows1250 = 1250;

// Code page 1250 as the system has it, byte by byte. The bytes the code page leaves undefined
// (0x81, 0x83, 0x88, 0x90, 0x98), which the system passes on as C1 controls, count as having
// no character, as elsewhere.
struct Table {
    std::array<char32_t, 256> toUnicode{};  // 0: no character
    std::unordered_map<char32_t, char> fromUnicode;
    bool ok = true;

    Table() {
        for (unsigned b = 0; b < 256; ++b) {
            if (b < 0x80) {
                // ASCII is left out of fromUnicode, since Convert copies it before any lookup.
                toUnicode[b] = b;
                continue;
            }
            const char byte = static_cast<char>(b);
            wchar_t wide = 0;
            if (MultiByteToWideChar(kWindows1250, MB_ERR_INVALID_CHARS, &byte, 1, &wide, 1) != 1) {
                // A byte without a mapping just keeps its zero entry; any other error, such as a
                // missing code page, makes the whole table unusable and Convert return false.
                if (GetLastError() != ERROR_NO_UNICODE_TRANSLATION) ok = false;
                continue;
            }
            if (wide >= 0x80 && wide < 0xA0) continue;
            toUnicode[b] = static_cast<char32_t>(wide);
            fromUnicode.emplace(static_cast<char32_t>(wide), byte);
        }
    }
};

const Table& CodePage() {
    // Built on the first call; the language makes other threads arriving meanwhile wait until it
    // is complete.
    static const Table table;
    return table;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Three bytes are enough, as table values come from a single 16-bit wchar_t. The euro
        // sign, U+20AC, becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point of the UTF-8 sequence at the start of in and its length; 0 for a malformed
// or cut-off sequence (overlong forms and surrogates included).
size_t DecodeUtf8(std::string_view in, char32_t& c) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
    // Needs at least one byte in the input, which the loop condition in Convert ensures.
    const unsigned char lead = b(0);
    size_t length;
    char32_t least;
    if (lead < 0x80) {
        c = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (in.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b(i) & 0x3F);
    }
    // least catches overlong forms: C0 80 decodes to 0, which is below 0x80, and is refused.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

size_t Skip(size_t skip, size_t left) {
    // Passes over at least one byte, so a handler returning 0 cannot stall the loop, and no more
    // than is left, so the index stays within the input.
    if (skip == 0) skip = 1;
    return skip > left ? left : skip;
}

}  // namespace

bool Convert(Charset from, Charset to, std::string_view in, std::string& out, BadSequence bad) {
    if (from == to) {
        out.append(in);
        return true;
    }
    const Table& table = CodePage();
    if (!table.ok) return false;
    out.reserve(out.size() + in.size() * (to == Charset::Utf8 ? 2 : 1));
    size_t i = 0;
    while (i < in.size()) {
        const std::string_view rest = in.substr(i);
        if (to == Charset::Utf8) {
            const char32_t c = table.toUnicode[static_cast<unsigned char>(rest[0])];
            // A zero entry means no character, except for the NUL byte, whose code point really is
            // 0.
            if (c == 0 && rest[0] != '\0') {
                i += Skip(bad(out, rest), rest.size());
                continue;
            }
            AppendUtf8(out, c);
            ++i;
        } else {
            char32_t c = 0;
            const size_t length = DecodeUtf8(rest, c);
            if (length > 0 && c < 0x80) {
                out += static_cast<char>(c);
                i += length;
                continue;
            }
            const auto found = length > 0 ? table.fromUnicode.find(c) : table.fromUnicode.end();
            if (found == table.fromUnicode.end()) {
                i += Skip(bad(out, rest), rest.size());
                continue;
            }
            out += found->second;
            i += length;
        }
    }
    return true;
}

}  // namespace velta::platform
