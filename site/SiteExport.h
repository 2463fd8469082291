// A check's result for a spreadsheet (CSV) or for paper (HTML page), and the differences of
// one module as lines a person reads.
#pragma once

#include <string>
#include <vector>

#include "site/SiteCheck.h"

// "AOUT1 rozsah: modul 0-5V, záznam +/-10V" for each difference; calibration words after them
// with "(kalibrace, jen pro informaci)". value spells a value (the module's or the record's);
// without it, as the windows show them.
using DifferenceValue = std::string (*)(const ProfileDifference& d, bool module);
std::vector<std::string> FindingDifferenceLines(const SiteFinding& finding,
                                                DifferenceValue value = nullptr);

// Header row and one row per finding: stav;adresa;rychlost [Bd];parita;identifikace;firmware;
// záznam;rozdíly;kalibrace;chyba. Starts with the UTF-8 byte-order mark.
std::string SiteCheckCsv(const SiteLine& line, const SiteOutcome& outcome);
// when (RFC 3339) and the record's time are shown in local time with the offset.
std::string SiteCheckHtml(const Site& site, const SiteLine& line, const SiteOutcome& outcome,
                          const std::string& when);

// The name an export of the record at recordPath proposes: "hala1-kontrola.csv" beside
// "hala1.json" for extension ".csv"; "kontrola.csv" without a record.
std::string SiteExportName(const std::string& recordPath, const std::string& extension);

// "6 modulů: 2 v pořádku, 1 změněn, 1 chybí, 1 přesunut, 1 nový" of a check's findings.
std::string SiteSummaryText(const SiteOutcome& outcome);
