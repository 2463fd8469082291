/*
 * Gives the build's version macro alone or joined with its commit.
 */
#include "base/Version.h"

#include "VeltaBuild.h"

const char* ProgramVersion() { return VELTA_VERSION; }

std::string ProgramVersionLine() {
    return std::string(VELTA_VERSION) + " (revize " + VELTA_COMMIT + ")";
}
