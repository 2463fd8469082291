// The control channel: one command line in, one reply line out ("ok ..." or "error ...").
#pragma once

#include <cstdint>
#include <string>

#include "sim/Faults.h"
#include "sim/Module.h"

namespace sim {

struct SimState {
    Module module;
    Faults faults;
    uint64_t exchanges = 0;  // frames for this module, answered or not
};

// Runs one control command. Sets *quit for "quit".
std::string ControlCommand(SimState& state, const std::string& line, bool* quit);

// The command summary that --help prints and "help" answers with.
extern const char* const kControlHelp;

}  // namespace sim
