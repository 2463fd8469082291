// The language of the program's texts: --lang, else the choice the main window's menu keeps
// in W_velta.ini ([Program] Jazyk=cs|en), else the system's locale. It takes effect at start.
#pragma once

#include <optional>
#include <string>

#include "base/Text.h"

// "cs" or "en" as the settings file keeps it; nothing when it keeps none (or another word).
std::optional<Language> SavedLanguage(const std::string& settingsPath);
// Keeps language for the next start; 0 or the system's error with its text in error.
int SaveLanguage(const std::string& settingsPath, Language language, std::string& error);

// The language for this run from the command line, the settings file and the environment.
Language ChosenLanguage(int argc, char** argv, const std::string& settingsPath);
