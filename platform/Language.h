// The language a person reads, and the message catalogues that speak it. Czech is the program's
// own language: every text's message id is its Czech form, so Czech needs no catalogue.
#pragma once

#include <string>

namespace velta::platform {

enum class Language { Czech, English };

// The system's choice, from LC_ALL, LC_MESSAGES and LANG as usual (the first one set counts):
// cs* Czech, C, POSIX or none Czech, any other language English.
Language LanguageFromEnvironment();

// Whether this build has the language's catalogues (Czech needs none).
bool Speaks(Language language);

// The language's catalogues under localeDir (<dir>/en/LC_MESSAGES/<domain>.mo) answer from
// now on, for the program's domain and the driver libraries' alike, also where the system has
// no locale generated for the language. Call it at start, before other threads run.
void UseLanguage(Language language, const std::string& localeDir);

// msgid's translation in domain, or msgid itself where the catalogue has none (always in
// Czech, and on a system without catalogues).
const char* Translate(const char* domain, const char* msgid);
// The counted form for n; one and other are the Czech ids of the singular and the plural.
const char* TranslatePlural(const char* domain, const char* one, const char* other,
                            unsigned long n);

}  // namespace velta::platform
