/*
 * Turns the outcome of a site check into a CSV table, an HTML page, a one-line summary and
 * difference lines for one module. The table and the page use the same header and row builders, so
 * both show the same columns in the same order. A row finds its recorded module by the finding's
 * index into the line's modules, so the outcome has to be passed with the line it was made from.
 */
#include "site/SiteExport.h"

#include "base/Files.h"
#include "base/Plural.h"
#include "base/Sheet.h"
#include "base/Text.h"
#include "base/TimeText.h"

namespace {

// The separator depends on whether text is still empty, not on the position, so an empty first
// string leaves no separator behind it.
std::string Join(const std::vector<std::string>& lines, const char* separator) {
    std::string text;
    for (const std::string& l : lines) text += (text.empty() ? "" : separator) + l;
    return text;
}

// value is asked twice, with true for the module's side and false for the record's.
std::string Line(const ProfileDifference& d, DifferenceValue value = nullptr) {
    return TrF("{1}: modul {2}, záznam {3}", d.label, (value ? value(d, true) : d.moduleText),
               (value ? value(d, false) : d.fileText));
}

std::string RecordText(const SiteLine& line, const SiteFinding& f) {
    // A negative index means there is no recorded module and the cell stays empty. It must be
    // caught before the cast, which would turn -1 into a huge index.
    if (f.record < 0) return {};
    const SiteModule& m = line.modules[static_cast<size_t>(f.record)];
    return PlaceText(m.address, m.baud, m.parityCode);
}

std::vector<std::string> Row(const SiteLine& line, const SiteFinding& f) {
    std::vector<std::string> differences, calibration;
    for (const ProfileDifference& d : f.differences) differences.push_back(Line(d));
    for (const ProfileDifference& d : f.calibration) calibration.push_back(Line(d));
    // These ten cells stand in the order of the ten names in Header; a change to one needs the
    // same change in the other.
    return {SiteStateText(f.state),  std::to_string(f.address),
            std::to_string(f.baud),  ParityText(f.parityCode),
            f.identification,        f.firmware,
            RecordText(line, f),     Join(differences, "\n"),
            Join(calibration, "\n"), f.error};
}

// The header in the language of the texts.
std::vector<std::string> Header() {
    return {Tr("stav"),     Tr("adresa"), Tr("rychlost [Bd]"), Tr("parita"),    Tr("identifikace"),
            Tr("firmware"), Tr("záznam"), Tr("rozdíly"),       Tr("kalibrace"), Tr("chyba")};
}

}  // namespace

std::vector<std::string> FindingDifferenceLines(const SiteFinding& f, DifferenceValue value) {
    std::vector<std::string> lines;
    for (const ProfileDifference& d : f.differences) lines.push_back(Line(d, value));
    for (const ProfileDifference& d : f.calibration)
        lines.push_back(TrF("{1} (kalibrace, jen pro informaci)", Line(d, value)));
    return lines;
}

std::string SiteCheckCsv(const SiteLine& line, const SiteOutcome& outcome) {
    std::string text = std::string(kUtf8Bom) + CsvRow(Header());
    for (const SiteFinding& f : outcome.findings) text += CsvRow(Row(line, f));
    return text;
}

std::string SiteCheckHtml(const Site& site, const SiteLine& line, const SiteOutcome& outcome,
                          const std::string& when) {
    HtmlSheet sheet;
    sheet.title =
        TrF("Kontrola instalace{1}", (site.name.empty() ? std::string() : ": " + site.name));
    if (!site.note.empty()) sheet.lines.push_back(site.note);
    sheet.lines.push_back(TrF("Záznam ze dne: {1}", ReadableTime(site.taken)));
    sheet.lines.push_back(TrF("Kontrola: {1}", ReadableTime(when)));
    sheet.lines.push_back(SiteSummaryText(outcome));
    sheet.rows.push_back(Header());
    // The header's empty class keeps rowClasses in step with rows; without it each class would
    // land one row too early.
    sheet.rowClasses.emplace_back();
    for (const SiteFinding& f : outcome.findings) {
        sheet.rows.push_back(Row(line, f));
        sheet.rowClasses.emplace_back(SiteStateWord(f.state));
    }
    sheet.footnote =
        Tr("Kalibrační konstanty patří převodníkům jednoho kusu modulu: jejich rozdíl se uvádí, "
           "ale modul nedělá změněným.");
    return HtmlPage(sheet);
}

std::string SiteSummaryText(const SiteOutcome& outcome) {
    struct Forms {
        SiteState state;
        CountedText text;  // {1} the number
    };
    // The order of the entries is the order of the parts in the summary.
    static const Forms kForms[] = {
        {SiteState::Ok, TrNLater("{1} v pořádku", "{1} v pořádku", "{1} v pořádku")},
        {SiteState::Changed, TrNLater("{1} změněn", "{1} změněny", "{1} změněno")},
        {SiteState::Missing, TrNLater("{1} chybí", "{1} chybí", "{1} chybí")},
        {SiteState::Moved, TrNLater("{1} přesunut", "{1} přesunuty", "{1} přesunuto")},
        {SiteState::New, TrNLater("{1} nový", "{1} nové", "{1} nových")},
        {SiteState::Unclean,
         TrNLater("{1} nečistá odpověď", "{1} nečisté odpovědi", "{1} nečistých odpovědí")},
    };
    const std::string text = TrN("{1} modul", "{1} moduly", "{1} modulů",
                                 static_cast<long long>(outcome.findings.size()));
    std::string parts;
    for (const Forms& f : kForms) {
        const int n = outcome.Count(f.state);
        // States with no finding are left out: 2 Ok and 1 Missing give "3 moduly: 2 v pořádku, 1
        // chybí". With no findings the total stands alone, without a colon.
        if (n == 0) continue;
        parts += (parts.empty() ? "" : ", ") + TrN(f.text, n);
    }
    return parts.empty() ? text : text + ": " + parts;
}

std::string SiteExportName(const std::string& recordPath, const std::string& extension) {
    if (recordPath.empty()) return "kontrola" + extension;
    const size_t dot = ExtensionStart(recordPath);
    // extension has to bring its own dot, as none is added. The directory of recordPath is kept.
    return recordPath.substr(0, dot) + "-kontrola" + extension;
}
