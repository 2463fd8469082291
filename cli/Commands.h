// The commands of velta: each connects as the connection dialog does, runs the core's logic
// and prints what came of it, in Czech or as JSON. Gives the exit code.
#pragma once

#include "cli/Options.h"

int RunCommand(const CliOptions& options);
