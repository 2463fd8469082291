// Finds what a translation missed: the first Czech letter in a text, with the line it is on.
#pragma once

#include <string>
#include <string_view>

// The line of text holding the first letter with a Czech diacritic (á č ď é ě í ň ó ř š ť ú ů
// ý ž, capitals too); empty when there is none.
inline std::string FirstCzechLine(std::string_view text) {
    static constexpr std::string_view kLetters[] = {
        "á", "č", "ď", "é", "ě", "í", "ň", "ó", "ř", "š", "ť", "ú", "ů", "ý", "ž",
        "Á", "Č", "Ď", "É", "Ě", "Í", "Ň", "Ó", "Ř", "Š", "Ť", "Ú", "Ů", "Ý", "Ž"};
    size_t first = std::string_view::npos;
    for (std::string_view letter : kLetters) first = std::min(first, text.find(letter));
    if (first == std::string_view::npos) return {};
    const size_t begin = text.rfind('\n', first);
    const size_t end = text.find('\n', first);
    return std::string(
        text.substr(begin == std::string_view::npos ? 0 : begin + 1,
                    end == std::string_view::npos ? std::string_view::npos : end - (begin + 1)));
}
