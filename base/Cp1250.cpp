#include "base/Cp1250.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace {

// One conversion descriptor per direction and thread; iconv_t carries shift state, so it
// is not shared between threads.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts in; on a sequence it cannot convert calls onBad(pointer, remaining), which
    // appends a replacement and says how many input bytes to skip.
    template <typename OnBad>
    std::string run(std::string_view in, OnBad onBad) {
        std::string out;
        out.reserve(in.size() * 2);
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        size_t left = in.size();
        char buf[256];
        while (left > 0) {
            char* dst = buf;
            size_t room = sizeof buf;
            size_t r = iconv(cd_, &src, &left, &dst, &room);
            out.append(buf, static_cast<size_t>(dst - buf));
            if (r != static_cast<size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (truncated sequence at the end): replace and go on.
            size_t skip = onBad(out, reinterpret_cast<const unsigned char*>(src), left);
            src += skip;
            left -= skip;
        }
        return out;
    }

private:
    iconv_t cd_;
};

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

std::string Utf8ToCp1250(std::string_view utf8) {
    thread_local Converter conv("WINDOWS-1250", "UTF-8");
    if (!conv.ok()) return std::string(utf8);
    return conv.run(utf8, [](std::string& out, const unsigned char* p, size_t left) -> size_t {
        size_t n = Utf8Length(p, left);
        // C1 controls map back onto the unassigned bytes they came from.
        if (n == 2 && p[0] == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) {
            out.push_back(static_cast<char>(p[1]));
        } else {
            out.push_back('?');
        }
        return n;
    });
}

std::string Cp1250ToUtf8(std::string_view bytes) {
    thread_local Converter conv("UTF-8", "WINDOWS-1250");
    if (!conv.ok()) return std::string(bytes);
    return conv.run(bytes, [](std::string& out, const unsigned char* p, size_t) -> size_t {
        // An unassigned byte becomes the C1 control of the same number (two UTF-8 bytes).
        out.push_back(static_cast<char>(0xC2));
        out.push_back(static_cast<char>(p[0]));
        return 1;
    });
}
