// The control channel: one command line in, one reply line out ("ok ..." or "error ...").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/Faults.h"
#include "sim/Module.h"

namespace sim {

// The parity of a line; on a pseudo-terminal it is read from the flags the driver set.
enum class LineParity { None, Even, Odd };

struct SimState {
    Module module;
    Faults faults;
    uint64_t exchanges = 0;  // frames for this module, answered or not
    uint64_t id = 0;         // stays with the module while others join or leave the bus
    // The parity it answers at on a Modbus RTU line; none given: at any.
    std::optional<LineParity> parity;
};

// Runs one control command. Sets *quit for "quit".
std::string ControlCommand(SimState& state, const std::string& line, bool* quit);

// The command summary that --help prints and "help" answers with.
extern const char* const kControlHelp;

}  // namespace sim
