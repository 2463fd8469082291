// The profile reader over any document: it never crashes, and a profile it takes is written
// back as a document it takes again, written the same way a second time.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/Profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Profile profile;
    std::string error;
    if (!ProfileFromJson(text, profile, error)) {
        if (error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    const std::string written = ProfileToJson(profile);
    Profile again;
    if (!ProfileFromJson(written, again, error)) std::abort();
    if (ProfileToJson(again) != written) std::abort();
    return 0;
}
