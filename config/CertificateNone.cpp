// The certificate where no PDF library is built (Windows for now): nothing is written, and the
// text says why; the calibration record is saved all the same by the caller.
#include "config/Certificate.h"
#include "platform/Error.h"

int WriteCertificate(const CalibrationRecord&, const std::string& path, std::string& error) {
    error = "Kalibrační list " + path +
            " nebyl vytvořen: tisk do PDF přijde ve Windows s okny programu; záznam kalibrace se "
            "ukládá.";
    return velta::platform::ErrorOf(velta::platform::Reason::Invalid);
}
