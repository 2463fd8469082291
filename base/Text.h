// The marker of every text a person reads. The message id is the text's Czech form, so Czech
// (the program's own language) needs no catalogue and the core needs no Qt; xgettext collects
// the ids into po/velta.pot by the keywords Tr, TrF, TrN:1,2 and TrLater (po/CMakeLists.txt).
//
//   Tr("Konfigurace zapsána.")                          a whole text
//   TrF("Modul odpovídá na adrese {1}.", address)        {1} … {9} take the arguments, so a
//                                                        translation may put them in any order
//   TrN("{1} modul", "{1} moduly", "{1} modulů", n)      Czech counted forms (1; 2 to 4; 0 and
//                                                        5 on), {1} is n
//   TrC("kalibrace", "Zrušit")                           a word that means another thing in
//                                                        another place; the context tells the
//                                                        catalogue which
//   TrLater("…")                                         a text kept in a table, looked up with
//                                                        Tr where it is shown (TrNLater for
//                                                        counted forms)
//
// Whole sentences only: a sentence glued from marked fragments cannot be translated.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "platform/Language.h"

using velta::platform::Language;

// The language the texts are in (Czech until UseTextLanguage).
Language TextLanguage();
// Chooses the language of the texts and of the numbers in them, with the catalogues under
// localeDir, and gives the one in use: Czech where this build has no catalogue for language
// (texts and numbers stay together). At start, before other threads run.
Language UseTextLanguage(Language language, const std::string& localeDir);
// The catalogues' folder beside the program: <bin>/../locale in a build tree, else
// <prefix>/share/locale for an installed <prefix>/lib/w_velta/<program>.
std::string LocaleDirBeside(const std::string& executablePath);
// --lang's word: "cs" or "en"; false for anything else.
bool LanguageFromWord(std::string_view word, Language& language);

const char* Tr(const char* czech);
const char* TrC(const char* context, const char* czech);

constexpr const char* TrLater(const char* czech) { return czech; }

std::string TrN(const char* one, const char* few, const char* many, long long n);

// Counted forms kept in a table, shown with TrN(forms, n).
struct CountedText {
    const char* one;
    const char* few;
    const char* many;
};
constexpr CountedText TrNLater(const char* one, const char* few, const char* many) {
    return {one, few, many};
}
inline std::string TrN(const CountedText& forms, long long n) {
    return TrN(forms.one, forms.few, forms.many, n);
}

// A number's text in the language: decimal comma in Czech, point in English. For windows and
// terminal text only; files and JSON keep the point.
std::string Decimal(std::string text);
std::string Decimal(double value, int decimals);

// pattern with {1} … {9} replaced by the arguments, which are texts or integers.
std::string FormatText(std::string_view pattern, const std::string* args, size_t count);

namespace text_detail {
inline std::string Arg(const std::string& s) { return s; }
inline std::string Arg(std::string_view s) { return std::string(s); }
inline std::string Arg(const char* s) { return s ? std::string(s) : std::string(); }
inline std::string Arg(char c) { return std::string(1, c); }
template <std::integral T>
std::string Arg(T n) {
    return std::to_string(n);
}
}  // namespace text_detail

template <class... A>
std::string Format(std::string_view pattern, const A&... args) {
    const std::string texts[] = {std::string(), text_detail::Arg(args)...};
    return FormatText(pattern, texts + 1, sizeof...(A));
}

template <class... A>
std::string TrF(const char* czech, const A&... args) {
    return Format(Tr(czech), args...);
}
