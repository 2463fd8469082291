// The program's version and the commit it was built from.
#pragma once

#include <string>

// "1.03"
const char* ProgramVersion();
// "1.03 (revize 19de834a1f)": the version and the build's commit, for --version.
std::string ProgramVersionLine();
