#include "site/SiteExport.h"

#include "base/Plural.h"
#include "base/Sheet.h"
#include "base/TimeText.h"

namespace {

std::string Join(const std::vector<std::string>& lines, const char* separator) {
    std::string text;
    for (const std::string& l : lines) text += (text.empty() ? "" : separator) + l;
    return text;
}

std::string Line(const ProfileDifference& d, DifferenceValue value = nullptr) {
    return d.label + ": modul " + (value ? value(d, true) : d.moduleText) + ", záznam " +
           (value ? value(d, false) : d.fileText);
}

std::string RecordText(const SiteLine& line, const SiteFinding& f) {
    if (f.record < 0) return {};
    const SiteModule& m = line.modules[static_cast<size_t>(f.record)];
    return PlaceText(m.address, m.baud, m.parityCode);
}

std::vector<std::string> Row(const SiteLine& line, const SiteFinding& f) {
    std::vector<std::string> differences, calibration;
    for (const ProfileDifference& d : f.differences) differences.push_back(Line(d));
    for (const ProfileDifference& d : f.calibration) calibration.push_back(Line(d));
    return {SiteStateText(f.state),  std::to_string(f.address),
            std::to_string(f.baud),  ParityText(f.parityCode),
            f.identification,        f.firmware,
            RecordText(line, f),     Join(differences, "\n"),
            Join(calibration, "\n"), f.error};
}

const std::vector<std::string> kHeader = {"stav",         "adresa",   "rychlost [Bd]", "parita",
                                          "identifikace", "firmware", "záznam",        "rozdíly",
                                          "kalibrace",    "chyba"};

}  // namespace

std::vector<std::string> FindingDifferenceLines(const SiteFinding& f, DifferenceValue value) {
    std::vector<std::string> lines;
    for (const ProfileDifference& d : f.differences) lines.push_back(Line(d, value));
    for (const ProfileDifference& d : f.calibration)
        lines.push_back(Line(d, value) + " (kalibrace, jen pro informaci)");
    return lines;
}

std::string SiteCheckCsv(const SiteLine& line, const SiteOutcome& outcome) {
    std::string text = std::string(kUtf8Bom) + CsvRow(kHeader);
    for (const SiteFinding& f : outcome.findings) text += CsvRow(Row(line, f));
    return text;
}

std::string SiteCheckHtml(const Site& site, const SiteLine& line, const SiteOutcome& outcome,
                          const std::string& when) {
    HtmlSheet sheet;
    sheet.title = "Kontrola instalace" + (site.name.empty() ? std::string() : ": " + site.name);
    if (!site.note.empty()) sheet.lines.push_back(site.note);
    sheet.lines.push_back("Záznam ze dne: " + ReadableTime(site.taken));
    sheet.lines.push_back("Kontrola: " + ReadableTime(when));
    sheet.lines.push_back(SiteSummaryText(outcome));
    sheet.rows.push_back(kHeader);
    sheet.rowClasses.emplace_back();
    for (const SiteFinding& f : outcome.findings) {
        sheet.rows.push_back(Row(line, f));
        sheet.rowClasses.emplace_back(SiteStateWord(f.state));
    }
    sheet.footnote =
        "Kalibrační konstanty patří převodníkům jednoho kusu modulu: jejich rozdíl se uvádí, "
        "ale modul nedělá změněným.";
    return HtmlPage(sheet);
}

std::string SiteSummaryText(const SiteOutcome& outcome) {
    struct Forms {
        SiteState state;
        const char *one, *few, *many;
    };
    static const Forms kForms[] = {
        {SiteState::Ok, "v pořádku", "v pořádku", "v pořádku"},
        {SiteState::Changed, "změněn", "změněny", "změněno"},
        {SiteState::Missing, "chybí", "chybí", "chybí"},
        {SiteState::Moved, "přesunut", "přesunuty", "přesunuto"},
        {SiteState::New, "nový", "nové", "nových"},
        {SiteState::Unclean, "nečistá odpověď", "nečisté odpovědi", "nečistých odpovědí"},
    };
    const std::string text = CzechCount(outcome.findings.size(), "modul", "moduly", "modulů");
    std::string parts;
    for (const Forms& f : kForms) {
        const int n = outcome.Count(f.state);
        if (n == 0) continue;
        parts +=
            (parts.empty() ? "" : ", ") + CzechCount(static_cast<size_t>(n), f.one, f.few, f.many);
    }
    return parts.empty() ? text : text + ": " + parts;
}

std::string SiteExportName(const std::string& recordPath, const std::string& extension) {
    if (recordPath.empty()) return "kontrola" + extension;
    std::string stem = recordPath;
    const size_t slash = stem.rfind('/');
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        stem.erase(dot);
    return stem + "-kontrola" + extension;
}
