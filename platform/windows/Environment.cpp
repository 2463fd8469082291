#include "platform/Environment.h"

#include <stdlib.h>

namespace velta::platform {

// The C library's copy, which getenv reads, and the process's own (an empty value removes).
void UnsetVariable(const std::string& name) { _putenv_s(name.c_str(), ""); }

}  // namespace velta::platform
