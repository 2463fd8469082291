// The text markers: numbered placeholders, Czech counted forms, numbers by language, the
// system's language, and English from the build's catalogue.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Plural.h"
#include "base/Text.h"

namespace {

// Each case starts and ends in Czech, the program's own language.
class Text : public ::testing::Test {
protected:
    void TearDown() override { UseTextLanguage(Language::Czech, VELTA_LOCALE_DIR); }
    void English() { UseTextLanguage(Language::English, VELTA_LOCALE_DIR); }
};

// Sets the locale variables of a case and puts the old ones back.
class Environment {
public:
    Environment(const char* all, const char* messages, const char* lang) {
        Set("LC_ALL", all);
        Set("LC_MESSAGES", messages);
        Set("LANG", lang);
    }
    ~Environment() {
        for (const auto& [name, value] : saved_)
            value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }

private:
    void Set(const char* name, const char* value) {
        const char* old = getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace

TEST_F(Text, PlaceholdersTakeTheirArgumentsInAnyOrder) {
    EXPECT_EQ(Format("{2} před {1}", "A", 7), "7 před A");
    EXPECT_EQ(Format("{1}{1} {3}", std::string("x"), 'y', -5), "xx -5");
    // What is no placeholder of the call stays as it is.
    EXPECT_EQ(Format("{address} {4} {1", 1), "{address} {4} {1");
    EXPECT_EQ(TrF("adresa {1}", 200), "adresa 200");
}

TEST_F(Text, CzechCountedFormsAreTheThreeOfBefore) {
    const struct {
        long long n;
        const char* text;
    } cases[] = {{0, "0 bajtů"}, {1, "1 bajt"},    {2, "2 bajty"},   {4, "4 bajty"},
                 {5, "5 bajtů"}, {11, "11 bajtů"}, {22, "22 bajtů"}, {-1, "-1 bajt"}};
    for (const auto& c : cases) {
        EXPECT_EQ(TrN("{1} bajt", "{1} bajty", "{1} bajtů", c.n), c.text);
        if (c.n >= 0) {
            EXPECT_EQ(BytesText(static_cast<size_t>(c.n)),
                      CzechCount(static_cast<size_t>(c.n), "bajt", "bajty", "bajtů"));
        }
    }
}

TEST_F(Text, EnglishComesFromTheCatalogueWithItsOwnPlural) {
    English();
    EXPECT_STREQ(Tr(" Konfigurace zapsána."), " Configuration written.");
    EXPECT_EQ(TrF("Adresa {1} zapsána a ověřena čtením.", 7),
              "Address 7 written and verified by reading.");
    EXPECT_EQ(BytesText(1), "1 byte");
    EXPECT_EQ(BytesText(3), "3 bytes");
    EXPECT_EQ(BytesText(0), "0 bytes");
    // A text the catalogue does not know stays as it is.
    EXPECT_STREQ(Tr("žádný takový text"), "žádný takový text");
    // One Czech word, two meanings: the context chooses, and Czech is the word itself.
    EXPECT_STREQ(Tr("Zrušit"), "Cancel");
    EXPECT_STREQ(TrC("kalibrace", "Zrušit"), "Abort");
    EXPECT_STREQ(TrC("jinde", "Zrušit"), "Zrušit");
    // The drivers' catalogue answers the same way, through the same process-wide choice.
    EXPECT_STREQ(velta::platform::Translate("velta-drivers", "Bez chyby."), "No error.");
}

TEST_F(Text, NumbersTakeTheLanguagesDecimalSign) {
    EXPECT_EQ(Decimal(1.25, 2), "1,25");
    EXPECT_EQ(Decimal(std::string("-0.500 V")), "-0,500 V");
    English();
    EXPECT_EQ(Decimal(1.25, 2), "1.25");
    EXPECT_EQ(Decimal(std::string("-0.500 V")), "-0.500 V");
}

TEST_F(Text, TheSystemsLanguageFollowsTheLocaleVariables) {
    using velta::platform::LanguageFromEnvironment;
    const struct {
        const char *all, *messages, *lang;
        Language language;
    } cases[] = {
        {nullptr, nullptr, nullptr, Language::Czech},
        {nullptr, nullptr, "C", Language::Czech},
        {nullptr, nullptr, "POSIX", Language::Czech},
        {nullptr, nullptr, "C.UTF-8", Language::Czech},
        {nullptr, nullptr, "cs_CZ.UTF-8", Language::Czech},
        {nullptr, nullptr, "en_US.UTF-8", Language::English},
        {nullptr, nullptr, "de_DE", Language::English},
        {nullptr, "en_GB.UTF-8", "cs_CZ.UTF-8", Language::English},
        {"cs_CZ.UTF-8", "en_GB.UTF-8", "en_US.UTF-8", Language::Czech},
        {"", "", "en_US.UTF-8", Language::English},  // empty counts as unset
    };
    for (const auto& c : cases) {
        Environment env(c.all, c.messages, c.lang);
        EXPECT_EQ(LanguageFromEnvironment(), c.language)
            << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

TEST_F(Text, LangWordsAndTheCataloguesFolder) {
    Language language = Language::Czech;
    EXPECT_TRUE(LanguageFromWord("en", language));
    EXPECT_EQ(language, Language::English);
    EXPECT_TRUE(LanguageFromWord("cs", language));
    EXPECT_EQ(language, Language::Czech);
    EXPECT_FALSE(LanguageFromWord("de", language));
    EXPECT_FALSE(LanguageFromWord("", language));
    EXPECT_EQ(language, Language::Czech);
    // An installed program, whose folder has no locale/ beside it, reads <prefix>/share/locale.
    EXPECT_EQ(LocaleDirBeside("/nowhere/lib/w_velta/velta"),
              "/nowhere/lib/w_velta/../../share/locale");
}
