// The marker of the driver libraries' texts. A library shares nothing with the program, so its
// texts have a catalogue of their own (domain velta-drivers, po/drivers/); the program points
// the C library at it, and in Czech, the id, nothing is looked up.
#pragma once

#include "platform/Language.h"

inline const char* DTr(const char* czech) {
    return velta::platform::Translate("velta-drivers", czech);
}
