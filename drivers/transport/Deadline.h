// The byte line's deadline, under the drivers' names.
#pragma once

#include "line/Deadline.h"

namespace velta::drv {

using line::Clock;
using line::Deadline;
using line::LineTime;

}  // namespace velta::drv
