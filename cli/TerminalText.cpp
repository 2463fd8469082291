/*
 * Makes text harmless to show on a terminal while keeping readable characters. EscapeControls
 * walks the text, and PrintableSequence tells it how many bytes from the current position may pass
 * unchanged; when the answer is 0, AppendHex writes that one byte as an escape. ForStdout chooses
 * between this and a plain copy.
 */
#include "cli/TerminalText.h"

#include <cstdint>

#include "platform/File.h"

namespace {

void AppendHex(std::string& out, unsigned char byte) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

// The length of the valid UTF-8 sequence at text[i] that is not a control character, or 0.
size_t PrintableSequence(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead >= 0x20 && lead < 0x7F) return 1;
    size_t length = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;  // a control character, DEL, a stray continuation byte or an invalid lead
    }
    // The caller keeps i below text.size(), so the subtraction cannot wrap. A sequence cut off by
    // the end of the text is refused.
    if (text.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C4 8D gives 0x04, then 0x04 << 6 | 0x0D = 0x10D.
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    const bool c1 = code >= 0x80 && code <= 0x9F;  // CSI and its kin in their 8-bit form
    if (overlong || surrogate || c1 || code > 0x10FFFF) return 0;
    return length;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (const size_t n = PrintableSequence(text, i); n > 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            AppendHex(out, static_cast<unsigned char>(text[i]));
            // Only one byte is skipped, so a valid character right after a broken lead byte is
            // still recognised.
            ++i;
        }
    }
    return out;
}

std::string ForStdout(std::string_view text) {
    static const bool terminal = velta::platform::StandardOutputIsTerminal();
    return terminal ? EscapeControls(text) : std::string(text);
}
