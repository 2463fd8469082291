// Runs the command a command line chose: connects as the connection dialog does when the
// command needs a module, runs it and closes the link. Gives the exit code.
#pragma once

#include "cli/Options.h"

int RunCommand(const CommandLine& line);
