// Tables for other programs and for paper: CSV as spreadsheet programs read it (separator ';',
// UTF-8 with a byte-order mark so that Czech letters come out right) and a printable HTML page.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";

// A field quoted when it holds the separator, a quote or a line break.
std::string CsvField(const std::string& text);
// Fields joined by ';', ending with "\r\n".
std::string CsvRow(const std::vector<std::string>& fields);

// Text safe inside HTML elements and attributes.
std::string HtmlText(const std::string& text);

// A whole page: a heading, lines under it, one table (the header row first), a footnote. Each
// row may carry a class name for its colour ("ok", "changed", ...), given in rowClasses.
struct HtmlSheet {
    std::string title;
    std::vector<std::string> lines;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> rowClasses;
    std::string footnote;
};
std::string HtmlPage(const HtmlSheet& sheet);
