/*
 * Runs one text command against one simulated module and gives back one reply text that starts
 * with "ok" or "error". The line is split into words, the first word picks a branch, and the
 * branch checks the argument count and ranges before it touches any state, so a command refused
 * for its arguments changes nothing. Memory, status, outputs and converter errors go through the
 * Module in SimState, while fault commands go to ApplyFault together with the frame count. The
 * function keeps no state of its own between calls.
 */
#include "sim/Control.h"

#include <cstdio>
#include <vector>

namespace sim {

// One string joined from adjacent literals, so every row has to bring its own \n. The ignore-write
// row is spread over two literals and ends only in the second. The ranges are plain text here and
// do not follow the constants used in the checks.
const char* const kControlHelp =
    "  mem ADDR               -> ok VALUE       configuration byte (decimal)\n"
    "  mem ADDR VALUE         -> ok             set a byte as the module would (the file is\n"
    "                                           saved at once, on a thread of its own)\n"
    "  status                 -> ok B0 B1 B2 B3 status register\n"
    "  status B0 B1 B2 B3     -> ok             set the status register\n"
    "  volt I                 -> ok VOLTS       voltage of output I (0..3)\n"
    "  code I                 -> ok CODE        converter code last driven on output I\n"
    "  count                  -> ok N           frames for this module so far (answered or not)\n"
    "  addr                   -> ok ADDRESS SPEEDCODE  what the running module answers under\n"
    "  offset-error I VOLTS   -> ok             converter offset error of output I\n"
    "  gain-error I FACTOR    -> ok             converter gain error of output I\n"
    "  fault none             -> ok             clear all faults\n"
    "  fault drop N           -> ok             ignore the N-th frame for this module from now\n"
    "  fault drop-all         -> ok             ignore every frame (no reply)\n"
    "  fault drop-rate P SEED -> ok             ignore P % of the frames, reproducibly for SEED\n"
    "  fault crc              -> ok             damage the CRC of every reply\n"
    "  fault crc-rate P SEED  -> ok             damage the CRC of P % of the replies\n"
    "  fault delay MS         -> ok             hold every reply back by MS ms\n"
    "  fault ignore-write ADDR -> ok            writes to that byte answer done but change "
    "nothing\n"
    "  fault refuse CMD STATUS -> ok            command CMD is answered with that status\n"
    "  fault garbage N        -> ok             N garbage bytes before every reply\n"
    "                                           (UDP: a garbage datagram of N bytes first)\n"
    "  fault late MS          -> ok             UDP: the next reply comes MS ms late; a request\n"
    "                                           arriving meanwhile first gets that late reply\n"
    "  fault slow-save MS     -> ok             each save of the memory file takes MS ms\n"
    "                                           longer (a slow disk; the lines do not wait)\n"
    "  restart                -> ok             a power cycle: address and speed from the memory,\n"
    "                                           PWR set, outputs at their initial values\n"
    "  move ADDRESS BAUD [none|even|odd] -> ok  write address and speed (bytes 63, 62; saved)\n"
    "                                           and restart under them, at that parity if given\n"
    "                                           (its memory file keeps its name)\n"
    "  factory                -> ok             memory back to factory contents but for the\n"
    "                                           calibration blocks (a unit keeps its own), saved,\n"
    "                                           then restart: it answers at address 1, 9600 Bd\n"
    "  module ADDRESS COMMAND                   any command above, for the (first) module that\n"
    "                                           answers at ADDRESS\n"
    "  bus                    -> ok A:BAUD[:PARITY] ...  every module, as it answers (the parity\n"
    "                                           on a Modbus line when it answers at one only)\n"
    "  bus add ADDRESS:BAUD[:WORD...] -> ok     a module joins the bus, words as --module; with\n"
    "                                           --module and --memory its file is in the folder\n"
    "  bus remove ADDRESS     -> ok             the first module answering at ADDRESS leaves\n"
    "                                           (not the last one); its memory file stays, a\n"
    "                                           meter on it goes to the first module\n"
    "  quit                   -> ok             end the simulator\n";

namespace {

std::string Usage(const char* text) { return std::string("error usage: ") + text; }

// Reads the output index from the first argument. The size test comes first, so words[1] is not
// touched when the argument is absent. *output is written only on success, and then lies in
// 0..kOutputCount - 1, which makes the later casts to int lossless.
bool Output(const std::vector<std::string>& words, long long* output) {
    return words.size() >= 2 && ParseInt(words[1], 0, kOutputCount - 1, output);
}

}  // namespace

// The branches are tried in order and each one returns, so a line runs at most one command. *quit
// is written only when "quit" is accepted; on all other paths it keeps its value, so the caller
// must initialise it.
std::string ControlCommand(SimState& state, const std::string& line, bool* quit) {
    const std::vector<std::string> words = SplitWords(line);
    // A line of blanks gives no words. Returning here is what makes words[0] valid and keeps the
    // subtraction for args from wrapping around.
    if (words.empty()) return "error empty command (try help)";
    const std::string& name = words[0];
    const size_t args = words.size() - 1;
    Module& module = state.module;
    long long a = 0;
    long long b = 0;
    double x = 0.0;

    if (name == "mem") {
        // The order of the tests matters: the count is checked before words[1] is read, and
        // words[2] is parsed only when there are two arguments. The limits in the usage text are
        // literals, so they must be changed together with kMemorySize.
        if (args < 1 || args > 2 || !ParseInt(words[1], 0, kMemorySize - 1, &a) ||
            (args == 2 && !ParseInt(words[2], 0, 255, &b)))
            return Usage("mem ADDR [VALUE] (ADDR 0..8191, VALUE 0..255)");
        if (args == 1) return "ok " + std::to_string(module.ReadByte(static_cast<int>(a)));
        // WriteByte reports a module status, and each one other than kStatusDone is answered as a
        // failed save.
        if (module.WriteByte(static_cast<int>(a), static_cast<uint8_t>(b)) != kStatusDone)
            return "error the memory file could not be saved; the byte is unchanged";
        return "ok";
    }
    if (name == "status") {
        if (args == 0) {
            const auto& s = module.Status();
            return "ok " + std::to_string(s[0]) + " " + std::to_string(s[1]) + " " +
                   std::to_string(s[2]) + " " + std::to_string(s[3]);
        }
        // The four bytes gather in a local array and reach the module in one call. "status 1 2 300
        // 4" fails at k = 2, and the 1 and 2 already parsed are thrown away with the array, so the
        // register is never half set.
        std::array<uint8_t, 4> s{};
        if (args != 4) return Usage("status [B0 B1 B2 B3] (bytes 0..255)");
        for (size_t k = 0; k < 4; ++k) {
            if (!ParseInt(words[k + 1], 0, 255, &a))
                return Usage("status [B0 B1 B2 B3] (bytes 0..255)");
            s[k] = static_cast<uint8_t>(a);
        }
        module.SetStatus(s);
        return "ok";
    }
    if (name == "volt" || name == "code") {
        // Both commands share this check, and the usage text is built from the name that was
        // typed. Usage copies the text while the temporary string behind c_str() still exists.
        if (args != 1 || !Output(words, &a)) return Usage((name + " I (I 0..3)").c_str());
        if (name == "code") return "ok " + std::to_string(module.Code(static_cast<int>(a)));
        char text[64];
        // Six decimals always, so 2.5 V reads "ok 2.500000". The size passed in makes snprintf cut
        // an overlong text instead of writing past the buffer.
        std::snprintf(text, sizeof text, "ok %.6f", module.Volts(static_cast<int>(a)));
        return text;
    }
    if (name == "count") {
        if (args != 0) return Usage("count");
        return "ok " + std::to_string(state.exchanges);
    }
    if (name == "addr") {
        if (args != 0) return Usage("addr");
        return "ok " + std::to_string(module.Address()) + " " + std::to_string(module.SpeedCode());
    }
    if (name == "offset-error" || name == "gain-error") {
        if (args != 2 || !Output(words, &a) || !ParseDouble(words[2], &x))
            return Usage(
                (name + (name == "offset-error" ? " I VOLTS" : " I FACTOR") + " (I 0..3)").c_str());
        // Error gives a reference, so the assignment below changes the module's own record. The
        // conditional picks the field to set, and the other error of that output keeps its value.
        ConverterError& error = module.Error(static_cast<int>(a));
        (name == "offset-error" ? error.offset : error.gain) = x;
        return "ok";
    }
    if (name == "fault") {
        // Only the words after "fault" are passed on; a bare "fault" passes an empty list, which
        // ApplyFault refuses. The frame count goes along because "drop N" counts from now.
        const std::string problem =
            ApplyFault(state.faults, std::vector<std::string>(words.begin() + 1, words.end()),
                       state.exchanges);
        return problem.empty() ? "ok" : "error " + problem;
    }
    if (name == "quit") {
        if (args != 0) return Usage("quit");
        *quit = true;
        return "ok";
    }
    // A reply is one line, so this lists bare names rather than kControlHelp, which contains line
    // breaks. A new command has to be added to both.
    if (name == "help")
        return "ok mem status volt code count addr offset-error gain-error fault restart move "
               "factory module bus quit";
    return "error unknown command \"" + name + "\" (try help)";
}

}  // namespace sim
