/*
 * Builds CSV and HTML text in memory and returns it as strings. CsvRow passes each field through
 * CsvField, and HtmlPage passes the title, lines, class names, cells and footnote through HtmlText
 * before they join the markup. The functions share no state, so their order is up to the caller.
 * Bytes above ASCII are copied as they come, so the page's utf-8 declaration relies on UTF-8
 * input.
 */
#include "base/Sheet.h"

std::string CsvField(const std::string& s) {
    if (s.find_first_of(";\"\n\r") == std::string::npos) return s;
    std::string out = "\"";
    // An inner quote is doubled so that a reader can tell it from the closing one: a"b becomes
    // "a""b".
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string CsvRow(const std::vector<std::string>& fields) {
    std::string row;
    // The separator goes before each field but the first: the fields a;b and c give "a;b";c, and
    // an empty list gives a bare line end.
    for (size_t k = 0; k < fields.size(); ++k) row += (k ? ";" : "") + CsvField(fields[k]);
    return row + "\r\n";
}

std::string HtmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Byte by byte works for UTF-8, whose multibyte characters contain no ASCII byte.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '\n':
                out += "<br>";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string HtmlPage(const HtmlSheet& sheet) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"cs\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
        HtmlText(sheet.title) +
        "</title>\n<style>\n"
        "body { font-family: sans-serif; font-size: 10pt; margin: 1.5em; }\n"
        "table { border-collapse: collapse; width: 100%; }\n"
        "th, td { border: 1px solid #888; padding: 3px 6px; text-align: left; vertical-align: top; "
        "}\n"
        "th { background: #e8e8e8; }\n"
        "tr.ok td:first-child { background: #d8f0d8; }\n"
        "tr.changed td:first-child { background: #fff0b0; }\n"
        "tr.missing td:first-child { background: #f8c8c8; }\n"
        "tr.moved td:first-child { background: #d0e0ff; }\n"
        "tr.new td:first-child { background: #e8d8f8; }\n"
        "tr.unclean td:first-child { background: #ffd8a8; }\n"
        "@media print { body { margin: 0; } tr { page-break-inside: avoid; } }\n"
        "</style>\n</head>\n<body>\n<h1>" +
        HtmlText(sheet.title) + "</h1>\n";
    for (const std::string& line : sheet.lines) page += "<p>" + HtmlText(line) + "</p>\n";
    page += "<table>\n";
    for (size_t r = 0; r < sheet.rows.size(); ++r) {
        const bool head = r == 0;
        // rowClasses runs parallel to rows, header at index 0, and may be shorter. The conditional
        // yields a temporary string, which the reference keeps alive for this pass.
        const std::string& cls = r < sheet.rowClasses.size() ? sheet.rowClasses[r] : std::string();
        page += cls.empty() ? "<tr>" : "<tr class=\"" + HtmlText(cls) + "\">";
        for (const std::string& cell : sheet.rows[r])
            page += (head ? "<th>" : "<td>") + HtmlText(cell) + (head ? "</th>" : "</td>");
        page += "</tr>\n";
    }
    page += "</table>\n";
    if (!sheet.footnote.empty()) page += "<p><small>" + HtmlText(sheet.footnote) + "</small></p>\n";
    return page + "</body>\n</html>\n";
}
