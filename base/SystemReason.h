// The system's reason for a failed file or device operation, as a short Czech text that fits
// into a Czech sentence ("Nelze zapsat soubor …: chybí oprávnění").
#pragma once

#include <string>

// A text for the errno values that occur in practice; others get a numbered text.
std::string SystemReasonText(int err);
