// velta: the command-line tool over the same core as the program W_velta.
#include "cli/Commands.h"
#include "cli/Options.h"

int main(int argc, char** argv) {
    ChooseLanguage(argc, argv);
    const CommandTable commands = MakeCommands();
    int exitCode = kExitOk;
    const auto line = ParseCommandLine(argc, argv, commands, exitCode);
    if (!line) return exitCode;
    return RunCommand(*line);
}
