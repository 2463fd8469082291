#include "meter/MeterResult.h"

std::string MeterResultText(int code) {
    switch (code) {
        case meOk:
            return "V pořádku.";
        case meBadTarget:
            return "Neznámý popis měřidla.";
        case meOpenFailed:
            return "Měřidlo nelze otevřít.";
        case meAccessDenied:
            return "K měřidlu chybí oprávnění.";
        case meBusy:
            return "Měřidlo používá jiný program.";
        case meConnectFailed:
            return "K měřidlu se nelze připojit.";
        case meWriteFailed:
            return "Příkaz se nepodařilo odeslat měřidlu.";
        case meReadFailed:
            return "Odpověď měřidla se nepodařilo přečíst.";
        case meTimeout:
            return "Měřidlo neodpovídá.";
        case meDisconnected:
            return "Měřidlo ukončilo spojení.";
        case meLineTooLong:
            return "Odpověď měřidla nemá konec řádku.";
        case meOverload:
            return "Měřidlo hlásí přetížení rozsahu.";
        case meNotANumber:
            return "Měřidlo neposlalo číslo.";
        case meErrorQueue:
            return "Měřidlo hlásí chybu.";
        case meUnsettled:
            return "Údaj měřidla se neustálil.";
        case meStopped:
            return "Zastaveno obsluhou.";
        case meBadChannelMap:
            return "Chybné přiřazení kanálů měřidla.";
        case meNotOpen:
            return "Spojení s měřidlem není otevřeno.";
        default:
            return "Neznámá chyba měřidla č. " + std::to_string(code) + ".";
    }
}
