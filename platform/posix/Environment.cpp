#include "platform/Environment.h"

#include <stdlib.h>

namespace velta::platform {

void UnsetVariable(const std::string& name) { unsetenv(name.c_str()); }

}  // namespace velta::platform
