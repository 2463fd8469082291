// The command line of velta: connection options first, then a command with its own, from the
// table of commands.
#pragma once

#include <optional>

#include "cli/Command.h"
#include "cli/Connection.h"

struct CommandLine {
    ConnectionOptions connection;
    CommonOptions common;
    Command* command = nullptr;  // one of the table's
};

// The language of every text from here on: --lang cs|en anywhere before "--", else the
// system's (LC_ALL, LC_MESSAGES, LANG). Before the commands are made.
void ChooseLanguage(int argc, char** argv);

// Parses argv against the commands. Gives nothing when the run ends here (help, version or a
// usage error, already printed), with the exit code in exitCode.
std::optional<CommandLine> ParseCommandLine(int argc, char** argv, const CommandTable& commands,
                                            int& exitCode);
