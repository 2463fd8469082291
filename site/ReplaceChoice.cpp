/*
 * Turns the entries of the replacement dialog into the source a replacement run takes, or into a
 * refusal text, and words the question put to the user before anything is written.
 */
#include "site/ReplaceChoice.h"

#include "base/Dekl.h"
#include "base/InterfaceKind.h"
#include "base/Text.h"

std::string TakeReplaceSource(const ReplaceEntries& e, const ScanOptions& scan,
                              ReplaceSource& source) {
    // Reset first, so a refusal leaves a default source with nothing from an earlier call.
    source = ReplaceSource{};
    if (e.find) {
        source.scan = true;
        source.scanOptions = scan;
        return {};
    }
    const auto address = ParseInteger(e.address);
    if (!address || *address < 0 || *address > 255)
        return Tr(" Adresa nového modulu musí být v rozsahu 0-255.");
    // The code indexes kSpeedCodeBaud below, so both ends are checked here.
    if (e.speedCode < 0 || e.speedCode >= static_cast<int>(kSpeedCodeBaud.size()))
        return Tr(" Zvolte rychlost nového modulu.");
    source.address = static_cast<uint8_t>(*address);
    source.baud = kSpeedCodeBaud[static_cast<size_t>(e.speedCode)];
    // The source carries the driver's code, not the position in the list.
    if (const ParityInfo* p = ParityAtPosition(e.parityPosition))
        source.parityCode = static_cast<int>(p->driverCode);
    return {};
}

std::string ReplaceQuestion(const ReplaceSource& source, const SiteModule& record, bool modbus) {
    const std::string what =
        TrF("Zapsat do něj zaznamenanou konfiguraci modulu s adresou {1} (adresu a rychlost "
            "nakonec, kalibrační konstanty ne)?",
            record.address);
    if (source.scan)
        return TrF(
            "Nový modul připojte na linku. Hledání (rychlosti a adresy podle voleb okna) najde "
            "jediný modul, který není na žádném zaznamenaném místě. {1}",
            what);
    // A negative code means the recorded parity, as in the replacement run: -1 with a record of 2
    // shows 2.
    const int parity = source.parityCode >= 0 ? source.parityCode : record.parityCode;
    return TrF("Nový modul připojte na linku jako jediný na místě: {1}. {2}",
               PlaceText(source.address, source.baud, modbus ? parity : -1), what);
}
