// velta: the command-line tool over the same core as the program W_velta.
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Options.h"
#include "platform/Environment.h"

int main(int argc, char** raw) {
    std::vector<std::string> args = velta::platform::Arguments(argc, raw);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must stay unchanged while argv is in
    // use.
    for (std::string& a : args) argv.push_back(a.data());
    // The closing null is not part of count, as with the argv that main receives.
    argv.push_back(nullptr);
    const int count = static_cast<int>(args.size());
    ChooseLanguage(count, argv.data());
    const CommandTable commands = MakeCommands();
    int exitCode = kExitOk;
    const auto line = ParseCommandLine(count, argv.data(), commands, exitCode);
    if (!line) return exitCode;
    return RunCommand(*line);
}
