#include "platform/Encoding.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace velta::platform {

namespace {

const char* Name(Charset charset) { return charset == Charset::Utf8 ? "UTF-8" : "WINDOWS-1250"; }

// One conversion descriptor per direction, taken by one thread at a time: iconv_t carries
// shift state. Not per thread: the driver libraries build this file too, and a thread_local
// with a destructor in a library that is loaded and unloaded at run time pins it and leaves
// threads holding blocks of a library that is gone.
class Converter {
public:
    Converter(Charset to, Charset from) : cd_(iconv_open(Name(to), Name(from))) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    void run(std::string_view in, std::string& out, BadSequence bad) {
        out.reserve(out.size() + in.size() * 2);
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
            // EILSEQ or EINVAL (a sequence cut off at the end): the caller replaces it.
            size_t skip = bad(out, std::string_view(src, left));
            if (skip == 0) skip = 1;
            if (skip > left) skip = left;
            src += skip;
            left -= skip;
        }
    }

private:
    iconv_t cd_;
};

}  // namespace

bool Convert(Charset from, Charset to, std::string_view in, std::string& out, BadSequence bad) {
    if (from == to) {
        out.append(in);
        return true;
    }
    struct Shared {
        std::mutex mutex;
        Converter toWindows{Charset::Windows1250, Charset::Utf8};
        Converter toUtf8{Charset::Utf8, Charset::Windows1250};
    };
    static Shared shared;
    std::lock_guard lock(shared.mutex);
    Converter& conv = to == Charset::Utf8 ? shared.toUtf8 : shared.toWindows;
    if (!conv.ok()) return false;
    conv.run(in, out, bad);
    return true;
}

}  // namespace velta::platform
