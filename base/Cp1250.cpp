#include "base/Cp1250.h"

#include <cstdint>

#include "platform/Encoding.h"

namespace {

// Length of the UTF-8 sequence that starts with lead, or 1 for a stray byte.
size_t Utf8Length(const unsigned char* p, size_t left) {
    unsigned char c = p[0];
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (n > left) return 1;
    for (size_t i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 1;
    return n;
}

}  // namespace

using velta::platform::Charset;

std::string Utf8ToCp1250(std::string_view utf8) {
    std::string out;
    const bool ok = velta::platform::Convert(
        Charset::Utf8, Charset::Windows1250, utf8, out,
        [](std::string& o, std::string_view rest) -> size_t {
            const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
            const size_t n = Utf8Length(p, rest.size());
            // C1 controls map back onto the unassigned bytes they came from.
            if (n == 2 && p[0] == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) {
                o.push_back(static_cast<char>(p[1]));
            } else {
                o.push_back('?');
            }
            return n;
        });
    return ok ? out : std::string(utf8);
}

std::string Cp1250ToUtf8(std::string_view bytes) {
    std::string out;
    const bool ok = velta::platform::Convert(Charset::Windows1250, Charset::Utf8, bytes, out,
                                             [](std::string& o, std::string_view rest) -> size_t {
                                                 // An unassigned byte becomes the C1 control of the
                                                 // same number (two UTF-8 bytes).
                                                 o.push_back(static_cast<char>(0xC2));
                                                 o.push_back(rest.front());
                                                 return 1;
                                             });
    return ok ? out : std::string(bytes);
}
