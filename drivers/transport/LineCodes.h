// A byte line's results as the libraries' codes, each failure recorded with the text that
// names the line's device (or server) and the reason, so that _Error tells what to do.
#pragma once

#include "line/ByteLine.h"

namespace velta::drv {

using line::Parity;

// 0 for kLineOk; else the library's code, its text recorded (Fail) where the code has one.
int DriverCode(const line::ByteLine& line, int lineCode);

}  // namespace velta::drv
