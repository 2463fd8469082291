/*
 * Turns an error number into a sentence fragment in two steps: the platform layer sorts the number
 * into a Reason, and the switch picks the text for that Reason. The number itself is used again
 * only when no case matches. Texts go through Tr at the time of the call, so they follow the
 * language in use then.
 */
#include "base/SystemReason.h"

#include "base/Text.h"
#include "platform/Error.h"

std::string SystemReasonText(int err) {
    using velta::platform::Reason;
    switch (velta::platform::ReasonOf(err)) {
        case Reason::NotFound:
            return Tr("soubor nebo zařízení neexistuje");
        case Reason::AccessDenied:
            return Tr("chybí oprávnění");
        case Reason::Busy:
            return Tr("zařízení nebo soubor je používán jiným programem");
        case Reason::IsFolder:
            return Tr("je to složka, ne soubor");
        case Reason::NotFolder:
            return Tr("část cesty není složka");
        case Reason::NotTerminal:
            return Tr("není to terminál (sériový port)");
        case Reason::InputOutput:
            return Tr("chyba vstupu a výstupu");
        case Reason::NoSpace:
            return Tr("na disku není volné místo");
        case Reason::QuotaExceeded:
            return Tr("překročena disková kvóta");
        case Reason::ReadOnly:
            return Tr("systém souborů je jen pro čtení");
        case Reason::TooManyLinks:
            return Tr("příliš mnoho symbolických odkazů");
        case Reason::NameTooLong:
            return Tr("název je příliš dlouhý");
        case Reason::NotConnected:
            return Tr("zařízení není připojeno");
        case Reason::TryAgain:
            return Tr("prostředek je dočasně nedostupný");
        case Reason::OutOfMemory:
            return Tr("nedostatek paměti");
        case Reason::NotSupported:
            return Tr("tento systém to nepodporuje");
        // A Reason without a case of its own also lands here, so adding one to the platform layer
        // still gives a text.
        default:
            // The pattern is looked up before the number goes in, so one catalogue entry serves
            // all numbers.
            return TrF("systémová chyba č. {1}", err);
    }
}
