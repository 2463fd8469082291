/*
 * Looks up a fixed Czech sentence for a result code; it keeps no state, so a bare number is
 * enough, even after the object that failed is gone.
 */
#include "meter/MeterResult.h"

#include "base/Text.h"

// The parameter is an int, so codes passed around as int need no cast. A new MeterResult value
// needs its own case here, otherwise it is shown as an unknown error.
std::string MeterResultText(int code) {
    switch (code) {
        case meOk:
            return Tr("V pořádku.");
        case meBadTarget:
            return Tr("Neznámý popis měřidla.");
        case meOpenFailed:
            return Tr("Měřidlo nelze otevřít.");
        case meAccessDenied:
            return Tr("K měřidlu chybí oprávnění.");
        case meBusy:
            return Tr("Měřidlo používá jiný program.");
        case meConnectFailed:
            return Tr("K měřidlu se nelze připojit.");
        case meWriteFailed:
            return Tr("Příkaz se nepodařilo odeslat měřidlu.");
        case meReadFailed:
            return Tr("Odpověď měřidla se nepodařilo přečíst.");
        case meTimeout:
            return Tr("Měřidlo neodpovídá.");
        case meDisconnected:
            return Tr("Měřidlo ukončilo spojení.");
        case meLineTooLong:
            return Tr("Odpověď měřidla nemá konec řádku.");
        case meOverload:
            return Tr("Měřidlo hlásí přetížení rozsahu.");
        case meNotANumber:
            return Tr("Měřidlo neposlalo číslo.");
        case meErrorQueue:
            return Tr("Měřidlo hlásí chybu.");
        case meUnsettled:
            return Tr("Údaj měřidla se neustálil.");
        case meStopped:
            return Tr("Zastaveno obsluhou.");
        case meBadChannelMap:
            return Tr("Chybné přiřazení kanálů měřidla.");
        case meNotOpen:
            return Tr("Spojení s měřidlem není otevřeno.");
        // Keeps the number visible for a value outside the enum: 99 is reported as unknown error
        // no. 99.
        default:
            return TrF("Neznámá chyba měřidla č. {1}.", code);
    }
}
