// The Windows programs speak Czech, the program's own language: no catalogue is read there yet,
// so every text is its Czech message id.
#include "platform/Language.h"

namespace velta::platform {

bool Speaks(Language language) { return language == Language::Czech; }

Language LanguageFromEnvironment() { return Language::Czech; }

void UseLanguage(Language, const std::string&) {}

const char* Translate(const char*, const char* msgid) { return msgid; }

const char* TranslatePlural(const char*, const char* one, const char* other, unsigned long n) {
    return n == 1 ? one : other;
}

}  // namespace velta::platform
