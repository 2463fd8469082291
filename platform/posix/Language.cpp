// Catalogues through the C library's gettext.
#include "platform/Language.h"

#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace velta::platform {

namespace {

bool StartsWith(const char* text, const char* head) {
    return std::strncmp(text, head, std::strlen(head)) == 0;
}

}  // namespace

bool Speaks(Language) { return true; }

Language LanguageFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        if (StartsWith(value, "cs") || std::strcmp(value, "POSIX") == 0 ||
            std::strcmp(value, "C") == 0 || StartsWith(value, "C.") || StartsWith(value, "C@"))
            return Language::Czech;
        return Language::English;
    }
    return Language::Czech;
}

void UseLanguage(Language language, const std::string& localeDir) {
    // LANGUAGE outranks the locale's own language in gettext, so the choice holds whatever
    // locale the system has.
    setenv("LANGUAGE", language == Language::English ? "en" : "cs", 1);
    // gettext reads no catalogue in the "C" locale, and a locale that is not generated leaves
    // it there; C.UTF-8 is built into the C library.
    if (language == Language::English) {
        const char* now = std::setlocale(LC_MESSAGES, "");
        if (now == nullptr || std::strcmp(now, "C") == 0 || std::strcmp(now, "POSIX") == 0)
            std::setlocale(LC_MESSAGES, "C.UTF-8");
    }
    for (const char* domain : {"velta", "velta-drivers"}) {
        bindtextdomain(domain, localeDir.c_str());
        bind_textdomain_codeset(domain, "UTF-8");
    }
}

const char* Translate(const char* domain, const char* msgid) {
    if (msgid == nullptr || *msgid == '\0') return msgid;  // "" would give the header
    return dgettext(domain, msgid);
}

const char* TranslatePlural(const char* domain, const char* one, const char* other,
                            unsigned long n) {
    return dngettext(domain, one, other, n);
}

}  // namespace velta::platform
