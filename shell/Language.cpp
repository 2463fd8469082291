/*
 * Keeps the language as one word in the settings file and settles it for a run. The environment
 * gives the starting value, a saved word replaces it, and the command line is applied last.
 */
#include "shell/Language.h"

#include <cstring>
#include <string_view>

#include "base/Files.h"
#include "base/Settings.h"
#include "base/Text.h"

namespace {

constexpr const char* kSection = "Program";
constexpr const char* kKey = "Jazyk";

}  // namespace

std::optional<Language> SavedLanguage(const std::string& settingsPath) {
    int err = 0;
    const auto bytes = ReadWholeFile(settingsPath, err);
    // An unreadable file, a missing key and an unknown word all give nullopt, so ChosenLanguage
    // stays with the environment's language.
    if (!bytes) return std::nullopt;
    const auto word = ini::ReadValue(*bytes, kSection, kKey);
    Language language = Language::Czech;
    if (!word || !LanguageFromWord(*word, language)) return std::nullopt;
    return language;
}

int SaveLanguage(const std::string& settingsPath, Language language, std::string& error) {
    const int err =
        ini::UpdateValue(settingsPath, kSection, kKey, language == Language::English ? "en" : "cs");
    if (err != 0)
        error = TrF("Nelze zapsat soubor nastavení {1}: {2}", settingsPath,
                    PathReasonText(settingsPath, err));
    return err;
}

Language ChosenLanguage(int argc, char** argv, const std::string& settingsPath) {
    Language language = velta::platform::LanguageFromEnvironment();
    if (const auto saved = SavedLanguage(settingsPath)) language = *saved;
    // Later options override earlier ones; a final "--lang" with no word after it is passed over.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--lang" && i + 1 < argc)
            LanguageFromWord(argv[i + 1], language);
        else if (a.starts_with("--lang="))
            LanguageFromWord(a.substr(7), language);
    }
    return language;
}
