// The process's environment variables.
#pragma once

#include <string>

namespace velta::platform {

// Removes the variable for this process and the programs it starts.
void UnsetVariable(const std::string& name);

}  // namespace velta::platform
