#include "connection/ScanExport.h"

#include "base/Sheet.h"
#include "base/TimeText.h"

namespace {

std::vector<std::string> Row(const FoundModule& m) {
    return {std::to_string(m.address),         std::to_string(m.baud),
            ParityText(m.parityCode),          m.clean ? "odpovídá" : "nečistá odpověď",
            m.clean ? m.ident : std::string(), m.clean ? m.firmware : std::string(),
            m.clean ? std::string() : m.text};
}

const std::vector<std::string> kHeader = {"adresa",       "rychlost [Bd]", "parita", "stav",
                                          "identifikace", "firmware",      "chyba"};

}  // namespace

std::string FoundModulesCsv(const std::vector<FoundModule>& modules) {
    std::string text = std::string(kUtf8Bom) + CsvRow(kHeader);
    for (const FoundModule& m : modules) text += CsvRow(Row(m));
    return text;
}

std::string FoundModulesHtml(const std::vector<FoundModule>& modules,
                             const std::string& interfaceText, const std::string& when) {
    HtmlSheet sheet;
    sheet.title = "Nalezené moduly";
    sheet.lines = {"Rozhraní: " + interfaceText, "Čas: " + ReadableTime(when),
                   "Nalezeno modulů: " + std::to_string(modules.size())};
    sheet.rows.push_back(kHeader);
    sheet.rowClasses.emplace_back();
    for (const FoundModule& m : modules) {
        sheet.rows.push_back(Row(m));
        sheet.rowClasses.emplace_back(m.clean ? "ok" : "unclean");
    }
    return HtmlPage(sheet);
}
