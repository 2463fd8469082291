// The simulator's control channel: any line, any words, any numbers.
#include <cstdint>
#include <string>

#include "sim/Control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The state is built once and kept between inputs, so commands act on whatever earlier lines
    // and earlier inputs left in it.
    static sim::SimState* state =
        new sim::SimState{sim::Module(sim::FactoryMemory(), "VELTA-AO", "1.03"), {}, 0};
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t begin = 0;
    // The bound includes the end of the text: "a\n" gives the commands "a" and "", and an empty
    // input still gives one empty command.
    while (begin <= text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        bool quit = false;
        const std::string reply =
            sim::ControlCommand(*state, text.substr(begin, end - begin), &quit);
        if (reply.rfind("ok", 0) != 0 && reply.rfind("error", 0) != 0) __builtin_trap();
        begin = end + 1;
    }
    return 0;
}
