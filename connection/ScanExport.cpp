/*
 * Turns the modules a scan found into a CSV text or an HTML page. Both outputs take their cells
 * from the same Header and Row, so a column added to one of these must be added to the other at
 * the same position.
 */
#include "connection/ScanExport.h"

#include "base/Sheet.h"
#include "base/Text.h"
#include "base/TimeText.h"

namespace {

// A reply that is not clean leaves the identification and firmware cells empty and puts its text
// in the last column; a clean one leaves that last cell empty.
std::vector<std::string> Row(const FoundModule& m) {
    return {std::to_string(m.address),         std::to_string(m.baud),
            ParityText(m.parityCode),          m.clean ? Tr("odpovídá") : Tr("nečistá odpověď"),
            m.clean ? m.ident : std::string(), m.clean ? m.firmware : std::string(),
            m.clean ? std::string() : m.text};
}

// The header in the language of the texts.
std::vector<std::string> Header() {
    return {Tr("adresa"),       Tr("rychlost [Bd]"), Tr("parita"), Tr("stav"),
            Tr("identifikace"), Tr("firmware"),      Tr("chyba")};
}

}  // namespace

std::string FoundModulesCsv(const std::vector<FoundModule>& modules) {
    std::string text = std::string(kUtf8Bom) + CsvRow(Header());
    for (const FoundModule& m : modules) text += CsvRow(Row(m));
    return text;
}

std::string FoundModulesHtml(const std::vector<FoundModule>& modules,
                             const std::string& interfaceText, const std::string& when) {
    HtmlSheet sheet;
    sheet.title = Tr("Nalezené moduly");
    sheet.lines = {TrF("Rozhraní: {1}", interfaceText), TrF("Čas: {1}", ReadableTime(when)),
                   TrF("Nalezeno modulů: {1}", modules.size())};
    sheet.rows.push_back(Header());
    // The header's empty class keeps rowClasses index for index with rows.
    sheet.rowClasses.emplace_back();
    for (const FoundModule& m : modules) {
        sheet.rows.push_back(Row(m));
        sheet.rowClasses.emplace_back(m.clean ? "ok" : "unclean");
    }
    return HtmlPage(sheet);
}
