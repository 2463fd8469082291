// The process's environment: its variables and its command line.
#pragma once

#include <string>
#include <vector>

namespace velta::platform {

// Removes the variable for this process and the programs it starts.
void UnsetVariable(const std::string& name);

// The program's arguments in UTF-8, argv[0] first. Windows hands main its arguments in the
// ANSI code page, which has no place for many letters of a typed file name; there they are
// read from the wide command line instead.
std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace velta::platform
