// The calibration certificate: a PDF (A4, Czech) made from a calibration record, the same
// from the window and from the command-line tool. Drawn with cairo, text set with pango, so
// Czech diacritics come out right in any font the system has (DejaVu Sans by preference).
#pragma once

#include <string>

#include "config/CalibrationRecord.h"

// Writes the certificate to path atomically (a temporary file beside it, then a rename):
// its number, the facts of the module, instrument and run, the overall and per-output verdict,
// each output's as-found and as-left table, a plot per output of the errors against the
// tolerance band, and a signature line. 0, or errno (EIO when drawing failed) with a Czech text
// naming the file.
int WriteCertificate(const CalibrationRecord& record, const std::string& path, std::string& error);
