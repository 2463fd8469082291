// The byte line's delivery margin, under the drivers' names.
#pragma once

#include "drivers/transport/Deadline.h"
#include "line/Margin.h"

namespace velta::drv {

using line::DeliveryMargin;
using line::kUnknownDeliveryMargin;
using line::MarginSource;

}  // namespace velta::drv
