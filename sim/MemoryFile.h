// The module's non-volatile memory as a raw 8192-byte file.
#pragma once

#include <string>

#include "sim/Module.h"

namespace sim {

enum class LoadResult { Loaded, Absent, Failed };

// Reads the file into memory; a file of another size is refused and left untouched.
LoadResult LoadMemoryFile(const std::string& path, Memory* memory, std::string* error);

// Writes a temporary file in the same folder and renames it over the file, so that a crash
// never leaves a half-written memory behind.
bool SaveMemoryFile(const std::string& path, const Memory& memory, std::string* error);

}  // namespace sim
