/*
 * Removes variables from the process environment and copies main's arguments into owned strings.
 */
#include "platform/Environment.h"

#include <stdlib.h>

namespace velta::platform {

void UnsetVariable(const std::string& name) { unsetenv(name.c_str()); }

std::vector<std::string> Arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace velta::platform
