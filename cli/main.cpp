// velta: the command-line tool over the same core as the program W_velta.
#include "cli/Commands.h"
#include "cli/Options.h"

int main(int argc, char** argv) {
    int exitCode = kExitOk;
    const auto options = ParseCommandLine(argc, argv, exitCode);
    if (!options) return exitCode;
    return RunCommand(*options);
}
