/*
 * Looks up texts and formats numbers by one process-wide language, g_language. UseTextLanguage
 * sets it together with the platform's catalogue; Tr, TrC, TrN and Decimal then read it on each
 * call. In Czech the lookups return or choose among the caller's own strings without asking the
 * catalogue. Placeholders are filled after the lookup, by FormatText.
 */
#include "base/Text.h"

#include <algorithm>
#include <cstdio>

#include "base/Plural.h"
#include "platform/File.h"

namespace {

constexpr const char* kDomain = "velta";
// A plain variable read without a lock, hence the rule that it is set before other threads start.
Language g_language = Language::Czech;

}  // namespace

Language TextLanguage() { return g_language; }

Language UseTextLanguage(Language language, const std::string& localeDir) {
    g_language = velta::platform::Speaks(language) ? language : Language::Czech;
    velta::platform::UseLanguage(g_language, localeDir);
    return g_language;
}

std::string LocaleDirBeside(const std::string& executablePath) {
    const size_t slash = executablePath.rfind('/');
    const std::string bin = slash == std::string::npos ? "." : executablePath.substr(0, slash);
    const std::string built = bin + "/../locale";
    velta::platform::FileInfo info;
    if (velta::platform::PathInfo(built, info) == 0 &&
        info.kind == velta::platform::FileKind::Folder)
        return built;
    // For /usr/lib/w_velta/prog this is /usr/lib/w_velta/../../share/locale, that is
    // /usr/share/locale.
    return bin + "/../../share/locale";
}

bool LanguageFromWord(std::string_view word, Language& language) {
    if (word == "cs")
        language = Language::Czech;
    else if (word == "en")
        language = Language::English;
    else
        return false;
    return true;
}

const char* Tr(const char* czech) {
    if (g_language == Language::Czech) return czech;
    return velta::platform::Translate(kDomain, czech);
}

const char* TrC(const char* context, const char* czech) {
    if (g_language == Language::Czech) return czech;
    // gettext's form of a text with its context: the two joined by EOT.
    const std::string key = std::string(context) + '\004' + czech;
    const char* found = velta::platform::Translate(kDomain, key.c_str());
    // Getting the same pointer back means no translation was found. The key must not be returned
    // then: it holds the context and EOT, and it dies with this call.
    return found == key.c_str() ? czech : found;
}

std::string TrN(const char* one, const char* few, const char* many, long long n) {
    // Negating in unsigned arithmetic also covers the lowest long long, whose positive value does
    // not fit the signed type. The size picks the form; the text shows n with its sign.
    const unsigned long long size =
        n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    const char* form = nullptr;
    if (g_language == Language::Czech)
        form = CzechForm(size, one, few, many);
    else
        form =
            velta::platform::TranslatePlural(kDomain, one, few, static_cast<unsigned long>(size));
    return Format(form, n);
}

std::string Decimal(std::string text) {
    if (g_language == Language::Czech) std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

std::string Decimal(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return Decimal(std::string(buffer));
}

std::string FormatText(std::string_view pattern, const std::string* args, size_t count) {
    std::string out;
    out.reserve(pattern.size() + 16);
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // Just one digit from 1 to 9 between braces counts as a placeholder. With two arguments,
        // {3} is copied as it stands. Inserted arguments are not scanned again, so braces in them
        // stay literal.
        if (c == '{' && i + 2 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9' &&
            pattern[i + 2] == '}') {
            const size_t index = static_cast<size_t>(pattern[i + 1] - '1');
            if (index < count) {
                out += args[index];
                // Skips the digit and the closing brace; the loop's own step passes the opening
                // one.
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}
