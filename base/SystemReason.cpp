#include "base/SystemReason.h"

#include <cerrno>

std::string SystemReasonText(int err) {
    switch (err) {
        case ENOENT:
            return "soubor nebo zařízení neexistuje";
        case EACCES:
        case EPERM:
            return "chybí oprávnění";
        case EBUSY:
            return "zařízení nebo soubor je používán jiným programem";
        case EISDIR:
            return "je to složka, ne soubor";
        case ENOTDIR:
            return "část cesty není složka";
        case ENOTTY:
            return "není to terminál (sériový port)";
        case EIO:
            return "chyba vstupu a výstupu";
        case ENOSPC:
            return "na disku není volné místo";
        case EDQUOT:
            return "překročena disková kvóta";
        case EROFS:
            return "systém souborů je jen pro čtení";
        case ELOOP:
            return "příliš mnoho symbolických odkazů";
        case ENAMETOOLONG:
            return "název je příliš dlouhý";
        case ENXIO:
        case ENODEV:
            return "zařízení není připojeno";
        case EAGAIN:
            return "prostředek je dočasně nedostupný";
        case ENOMEM:
            return "nedostatek paměti";
        default:
            return "systémová chyba č. " + std::to_string(err);
    }
}
