// The modules a scan found, for a spreadsheet (CSV) or for paper (HTML page).
#pragma once

#include <string>
#include <vector>

#include "connection/BusScan.h"

// Header row and one row per module: adresa;rychlost [Bd];parita;stav;identifikace;firmware;
// chyba. Starts with the UTF-8 byte-order mark.
std::string FoundModulesCsv(const std::vector<FoundModule>& modules);
// interfaceText names the line ("Standardní COM1 ..."), when (RFC 3339) the time it was made,
// shown in local time with the offset.
std::string FoundModulesHtml(const std::vector<FoundModule>& modules,
                             const std::string& interfaceText, const std::string& when);
