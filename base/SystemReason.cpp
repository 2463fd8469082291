#include "base/SystemReason.h"

#include "platform/Error.h"

std::string SystemReasonText(int err) {
    using velta::platform::Reason;
    switch (velta::platform::ReasonOf(err)) {
        case Reason::NotFound:
            return "soubor nebo zařízení neexistuje";
        case Reason::AccessDenied:
            return "chybí oprávnění";
        case Reason::Busy:
            return "zařízení nebo soubor je používán jiným programem";
        case Reason::IsFolder:
            return "je to složka, ne soubor";
        case Reason::NotFolder:
            return "část cesty není složka";
        case Reason::NotTerminal:
            return "není to terminál (sériový port)";
        case Reason::InputOutput:
            return "chyba vstupu a výstupu";
        case Reason::NoSpace:
            return "na disku není volné místo";
        case Reason::QuotaExceeded:
            return "překročena disková kvóta";
        case Reason::ReadOnly:
            return "systém souborů je jen pro čtení";
        case Reason::TooManyLinks:
            return "příliš mnoho symbolických odkazů";
        case Reason::NameTooLong:
            return "název je příliš dlouhý";
        case Reason::NotConnected:
            return "zařízení není připojeno";
        case Reason::TryAgain:
            return "prostředek je dočasně nedostupný";
        case Reason::OutOfMemory:
            return "nedostatek paměti";
        case Reason::NotSupported:
            return "tento systém to nepodporuje";
        default:
            return "systémová chyba č. " + std::to_string(err);
    }
}
