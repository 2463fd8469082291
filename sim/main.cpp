// velta-sim: one module of the VELTA analog output family on a pseudo-terminal and/or a
// loopback UDP port, for demonstrations, training and tests.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sim/Server.h"

namespace {

// Printed first of the six pieces main puts together as the help. It ends with the introduction to
// the control channel because sim::kControlHelp follows at once, and fputs adds no line break, so
// the closing newline has to stay. The text is kept by hand: an option added to or changed in
// ParseOptions needs its entry here too, and defaults named here must follow the code that sets
// them.
const char* const kUsage =
    "Usage: velta-sim [--pty LINK] [--protocol orbis|modbus] [--udp HOST:PORT] [options]\n"
    "\n"
    "Simulates one VELTA module with four analog outputs, or a bus of several (--module). At\n"
    "least one of --pty and --udp is needed; both may be given for the same modules.\n"
    "\n"
    "Transports:\n"
    "  --pty LINK               serve on a new pseudo-terminal and publish it as the symbolic\n"
    "                           link LINK (an existing link is replaced, any other file is not);\n"
    "                           point VELTA_COM1 (or another VELTA_* variable) at LINK\n"
    "  --protocol orbis|modbus  line form on the pseudo-terminal (default orbis: ORBIS-2 frame\n"
    "                           and CRC; modbus: Modbus RTU function 0x45)\n"
    "  --udp HOST:PORT          serve the LAN converter form (transaction number + ORBIS-2\n"
    "                           frame) on UDP; HOST must be a loopback address (127.x.x.x);\n"
    "                           PORT 0 picks a free port\n"
    "  --tap LINK               a second pseudo-terminal, published as LINK, that hears every\n"
    "                           byte of the --pty line in both directions as it passes (a\n"
    "                           second converter clipped onto the pair); what is written into\n"
    "                           it goes nowhere (control command \"tap\" counts it)\n"
    "  --tap-uart               the tap hears the line as a UART set like the tap's terminal:\n"
    "                           at another speed the bytes come garbled, at another parity\n"
    "                           (or none) the bytes a parity or framing error hits are lost\n"
    "                           (INPCK with IGNPAR), read as 0 (INPCK) or kept as they are;\n"
    "                           a pseudo-terminal cannot keep PARENB, so two stop bits\n"
    "                           (CSTOPB) stand for no parity, PARODD for odd, else even\n"
    "  --parity none|even|odd   the line's parity, which a --tap-uart listener must match\n"
    "                           (none: 2 stop bits, else 1; default none). With --protocol\n"
    "                           modbus also the parity every module answers at that names\n"
    "                           none of its own, and the pseudo-terminal starts set to it;\n"
    "                           without it such a module answers at any parity\n"
    "  --allow-non-loopback     allow --udp on an address other than loopback\n"
    "\n"
    "Module:\n"
    "  --module ADDRESS:BAUD[:WORD...]\n"
    "                           a module on the bus with factory address ADDRESS (0..255) and\n"
    "                           speed BAUD (600..115200); may be repeated, e.g. --module 5:19200\n"
    "                           --module 17:9600. Each answers only at its own address, on the\n"
    "                           pseudo-terminal only at its own speed, and keeps its own\n"
    "                           memory, outputs and status. Without it: one module, address 1,\n"
    "                           9600 Bd. Words after BAUD, in any order:\n"
    "                             none|even|odd  on a Modbus RTU line it answers only when the\n"
    "                                  master's parity is this one (a pseudo-terminal keeps no\n"
    "                                  PARENB: CSTOPB is read as none, PARODD as odd, else even)\n"
    "                             factory  factory-fresh memory (address and speed as given),\n"
    "                                  replacing the module's memory file if there is one\n"
    "                             unit=N   unit N (1..65535) of a calibrated series: its\n"
    "                                  converters have their own offset (a few mV) and gain\n"
    "                                  (within 0.2 %) errors, which its calibration words\n"
    "                                  correct; units 1..1312 differ on every output.\n"
    "                                  Without it: factory calibration, no converter error\n"
    "                           e.g. --module 1:9600:factory:unit=7, --module 3:19200:even\n"
    "  --memory FILE|DIR        configuration memory file (8192 bytes); loaded at start if it\n"
    "                           exists, otherwise created with factory contents; saved after\n"
    "                           every change (in the background, never delaying a reply).\n"
    "                           Without it the memory is lost at exit. With --module it names\n"
    "                           a folder (created if missing) holding module-ADDRESS.mem for\n"
    "                           each module. A symbolic link stays a link (its target is\n"
    "                           written); a read-only file is never replaced (writes get\n"
    "                           status 3); a FIFO, device or folder is refused at start.\n"
    "  --ident NAME             name, 8 characters (default VELTA-AO; padded or cut)\n"
    "  --fw VERSION             version, 4 characters (default 1.03; padded or cut)\n"
    "  --offset-error I:VOLTS   converter offset error of output I, e.g. 1:0.012 (every module,\n"
    "                           on top of a unit's own)\n"
    "  --gain-error I:FACTOR    converter gain error of output I, e.g. 1:1.003 (every module,\n"
    "                           on top of a unit's own)\n"
    "  --wire-timing            time replies as a real line at the module's speed would: the\n"
    "                           request's own line time, 1 ms turnaround, then one reply byte\n"
    "                           each character time (off: answer at once). The line carries\n"
    "                           one reply at a time; a request whose reply would wait more\n"
    "                           than 1 s behind the others is left unanswered\n"
    "  --fault FAULT            a fault from the start, FAULT as after \"fault\" below, e.g.\n"
    "                           --fault \"drop 3\"; may be repeated\n"
    "  --help                   show this text\n"
    "\n"
    "Line (each also switched while it runs, with \"line\" below):\n"
    "  --latency MS             a USB converter's latency timer on the --pty side: reply bytes\n"
    "                           reach the master only when its timer fires (every MS ms,\n"
    "                           free-running) or once 62 bytes have gathered (a packet's\n"
    "                           payload). The tap, a converter too, has a timer of its own with\n"
    "                           the same period and another phase. MS 0..255, 0 (default): at\n"
    "                           once. Requests reach the module as before; UDP is not affected\n"
    "  --turnaround MIN-MAX     the module's turnaround before each reply, drawn per reply\n"
    "                           between MIN and MAX ms (e.g. 0.5-8; one value: fixed; up to\n"
    "                           1000). It replaces the 1 ms of --wire-timing, and without\n"
    "                           --wire-timing it holds each reply back by as much; also on UDP\n"
    "  --byte-gap MIN-MAX       an extra pause before each reply byte but the first, drawn per\n"
    "                           byte (ms, up to 100), on top of the character time; also on UDP,\n"
    "                           where the datagram waits for the whole reply. Replies paced\n"
    "                           by --turnaround or --byte-gap take the line one at a time, as\n"
    "                           with --wire-timing (and its 1 s rule)\n"
    "  --field                  the line as found on site: --wire-timing --latency 16\n"
    "                           --turnaround 1-6 --byte-gap 0-0.3. 16 ms is an FTDI\n"
    "                           converter's default latency timer, 62 bytes the payload of its\n"
    "                           64-byte USB packet; small microcontroller modules turn round in\n"
    "                           a few ms and pause now and then for a fraction of a character\n"
    "                           (0.3 ms is about a quarter of one at 9600 Bd). --latency,\n"
    "                           --turnaround and --byte-gap given beside it override its parts\n"
    "  --seed N                 the turnaround and gap draws repeat for the same N\n"
    "                           (0..9223372036854775807; default: from the clock)\n"
    "\n"
    "The module answers under the address (byte 63) and speed code (byte 62) its memory held\n"
    "at start (or at its last restart, move or factory). On the pseudo-terminal a line speed\n"
    "other than the module's gets no reply.\n"
    "\n"
    "When every transport is ready, one line goes to standard output:\n"
    "  ready pty=LINK|- udp=HOST:PORT|- [tap=LINK] seed=N pid=PID\n"
    "(seed=N: the seed of the line's draws, to give back with --seed).\n"
    "Control command \"tap\" answers \"ok N\": bytes written into the tap from its far side.\n"
    "\n"
    "Control channel: one command a line on standard input, one reply line on standard output\n"
    "beginning with \"ok\" or \"error\". End of input does not stop the simulator. A command\n"
    "speaks to the first module; \"module ADDRESS COMMAND\" to the module that answers at\n"
    "ADDRESS (e.g. \"module 17 mem 62\", \"module 5 fault drop-all\"). The bus commands\n"
    "add and remove modules while it runs, on every transport.\n";

// Printed last, after the help pieces that come from other headers. The leading newline sets it
// apart from whatever piece stands before it. The exit code 2 it promises is the one main returns
// both for a refused option and for a failed Start.
const char* const kEnd =
    "\n"
    "SIGTERM or SIGINT ends the simulator (exit code 0) and removes the link. Errors at start\n"
    "are reported on standard error with exit code 2.\n";

// Splits at the first colon, so "1:0.012" gives output 1 and value 0.012. The tests run from left
// to right: without a colon, or with an output outside 0..3, the number is not looked at. *output
// may already be set when the number is refused, so callers use the two results only after true.
bool SplitPair(const std::string& text, long long* output, double* value) {
    const size_t colon = text.find(':');
    return colon != std::string::npos && sim::ParseInt(text.substr(0, colon), 0, 3, output) &&
           sim::ParseDouble(text.substr(colon + 1), value);
}

// 0 run, 1 help shown, 2 error (message in *error).
int ParseOptions(const std::vector<std::string>& args, sim::Options* options, std::string* error) {
    // The line's parts as given; --field fills the others.
    std::optional<int> latency;
    // Two levels on purpose: the outer one says whether --turnaround was given at all, the inner
    // one is the setting itself, which may be "no range". With a single level, a given "no range"
    // could not be told from an option left out, and --field would override it.
    std::optional<std::optional<sim::MsRange>> turnaround;
    std::optional<sim::MsRange> byteGap;
    // The index moves once per turn here and once more where an option takes its value, so a value
    // is never read as an option of its own.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Acts as soon as it is reached. Options before it have already been checked, so an
        // unknown option followed by --help reports the error, while --help followed by an unknown
        // option shows the help.
        if (option == "--help" || option == "-h") return 1;
        if (option == "--wire-timing") {
            options->wireTiming = true;
            continue;
        }
        // Only noted here. The settings it stands for are filled in after the loop, so it makes no
        // difference whether --latency, --turnaround or --byte-gap come before or after it.
        if (option == "--field") {
            options->field = true;
            continue;
        }
        if (option == "--tap-uart") {
            options->tapUart = true;
            continue;
        }
        if (option == "--allow-non-loopback") {
            options->allowNonLoopback = true;
            continue;
        }
        // A negative result means the option is not one of the meter's and goes on to the list
        // below. 2 is an error whose text is already in *error, and any other result means the
        // option has been dealt with.
        if (const int meter = sim::ParseMeterOption(args, i, &options->meter, error); meter >= 0) {
            if (meter == 2) return 2;
            continue;
        }
        // The options that take a value. Each name needs its own branch in the chain below, apart
        // from --fault, which is the closing else: a name added here without a branch would have
        // its value stored as a fault.
        static const std::vector<std::string> withValue = {
            "--pty",     "--tap",          "--protocol",   "--udp",   "--memory", "--ident",
            "--fw",      "--offset-error", "--gain-error", "--fault", "--module", "--parity",
            "--latency", "--turnaround",   "--byte-gap",   "--seed"};
        if (std::find(withValue.begin(), withValue.end(), option) == withValue.end()) {
            *error = "unknown option \"" + option + "\" (see --help)";
            return 2;
        }
        // Catches an option at the very end of the command line, before args[++i] could read past
        // the vector.
        if (i + 1 >= args.size()) {
            *error = option + " needs a value (see --help)";
            return 2;
        }
        // The next argument is taken as it stands, even if it begins with dashes: in "--pty --tap
        // x" the link is named "--tap", and x is then refused as an unknown option. The reference
        // option still points at the option's own name after the step, as args does not change.
        const std::string& value = args[++i];
        if (option == "--pty") {
            if (value.empty()) {
                *error = "--pty needs a path";
                return 2;
            }
            options->ptyLink = value;
        } else if (option == "--tap") {
            if (value.empty()) {
                *error = "--tap needs a path";
                return 2;
            }
            options->tapLink = value;
        } else if (option == "--parity") {
            // Kept beside the parity because "none" given and nothing given differ: on a Modbus
            // line the given parity also becomes that of modules without one of their own, while
            // without the option they answer at any parity.
            options->lineParityGiven = true;
            if (value == "none")
                options->lineParity = sim::LineParity::None;
            else if (value == "even")
                options->lineParity = sim::LineParity::Even;
            else if (value == "odd")
                options->lineParity = sim::LineParity::Odd;
            else {
                *error = "--parity must be none, even or odd, not \"" + value + "\"";
                return 2;
            }
        } else if (option == "--protocol") {
            if (value == "orbis") {
                options->form = sim::LineForm::Orbis;
            } else if (value == "modbus") {
                options->form = sim::LineForm::Modbus;
            } else {
                *error = "--protocol must be orbis or modbus, not \"" + value + "\"";
                return 2;
            }
        } else if (option == "--udp") {
            const size_t colon = value.rfind(':');
            long long port = 0;
            if (colon == std::string::npos || colon == 0 ||
                !sim::ParseInt(value.substr(colon + 1), 0, 65535, &port)) {
                *error = "--udp needs HOST:PORT with PORT 0..65535, not \"" + value + "\"";
                return 2;
            }
            // A flag of its own marks the transport as wanted, since neither port 0 nor an address
            // can stand for "not given". The cast loses nothing because ParseInt has held the port
            // to 0..65535.
            options->udp = true;
            options->udpHost = value.substr(0, colon);
            options->udpPort = static_cast<uint16_t>(port);
        } else if (option == "--memory") {
            options->memoryPath = value;
        } else if (option == "--ident") {
            options->name = value;
        } else if (option == "--fw") {
            options->version = value;
        } else if (option == "--offset-error" || option == "--gain-error") {
            long long output = 0;
            double x = 0.0;
            if (!SplitPair(value, &output, &x)) {
                *error = option + " needs I:NUMBER with output I 0..3, not \"" + value + "\"";
                return 2;
            }
            // SplitPair has held the output to 0..3, which the index relies on. The conditional
            // picks the field to write, so --offset-error 1:0.012 and --gain-error 1:1.003 add up
            // on output 1, while a second offset for the same output replaces the first.
            sim::ConverterError& e = options->errors[static_cast<size_t>(output)];
            (option == "--offset-error" ? e.offset : e.gain) = x;
        } else if (option == "--latency") {
            int ms = 0;
            // The parsers of the three line settings word their messages without the dashes, which
            // are put in front here so that the text names the option as it was typed.
            if (!sim::ParseLatency(value, &ms, error)) {
                *error = "--" + *error;
                return 2;
            }
            // Held in the local optional and not written to options->line yet, so that a given 0
            // counts as given: "--field --latency 0" ends with 0, not with the 16 ms of --field.
            latency = ms;
        } else if (option == "--turnaround") {
            std::optional<sim::MsRange> range;
            if (!sim::ParseTurnaround(value, &range, error)) {
                *error = "--" + *error;
                return 2;
            }
            // Assigning the whole inner optional marks the outer one as filled, even when the
            // parser returned no range.
            turnaround = range;
        } else if (option == "--byte-gap") {
            sim::MsRange range;
            if (!sim::ParseByteGap(value, &range, error)) {
                *error = "--" + *error;
                return 2;
            }
            byteGap = range;
        } else if (option == "--seed") {
            long long seed = 0;
            // Only digits get through, which rules out a sign or blanks whatever ParseInt would
            // accept. An empty value passes this first test and is left to ParseInt. The upper
            // bound is that of a signed 64-bit number, so the cast to uint64_t below keeps the
            // value unchanged.
            if (value.find_first_not_of("0123456789") != std::string::npos ||
                !sim::ParseInt(value, 0, std::numeric_limits<long long>::max(), &seed)) {
                *error =
                    "--seed must be a whole number 0..9223372036854775807, not \"" + value + "\"";
                return 2;
            }
            options->seed = static_cast<uint64_t>(seed);
        } else if (option == "--module") {
            sim::ModuleSetup setup;
            if (!sim::ParseModuleSetup(value, &setup, error)) {
                *error = "--module: " + *error;
                return 2;
            }
            // The modules stay in the order of the command line. That order matters to the user,
            // since a control command without an address speaks to the first module.
            options->modules.push_back(setup);
        } else {  // --fault
            // One entry for each --fault, already cut into words: "drop 3" becomes "drop" and "3".
            // Whether the words make a known fault is not decided in this function.
            options->faults.push_back(sim::SplitWords(value));
        }
    }
    // Starts from the values of --field or from the plain defaults, then lets each part that was
    // given win. With "--latency 5 --field" the latency is 5 ms, while turnaround and byte gap
    // come from FieldSettings().
    const sim::LineSettings base = options->field ? sim::FieldSettings() : sim::LineSettings{};
    options->line.latencyMs = latency.value_or(base.latencyMs);
    options->line.turnaround = turnaround.value_or(base.turnaround);
    options->line.byteGap = byteGap.value_or(base.byteGap);
    // Options may come in any order, so what depends on several of them is tested only after the
    // loop. An empty link means --pty was not given, as an empty value has been refused above. A
    // tap alone is not enough: it only listens.
    if (options->ptyLink.empty() && !options->udp) {
        *error = "give --pty LINK and/or --udp HOST:PORT (see --help)";
        return 2;
    }
    if (!options->tapLink.empty() && options->ptyLink.empty()) {
        *error = "--tap listens to the --pty line: give --pty LINK too";
        return 2;
    }
    return 0;
}

}  // namespace

// Ends with 0 after the help, with 2 for options or a start that failed, and otherwise with
// whatever Run returns.
int main(int argc, char** argv) {
    sim::Options options;
    std::string error;
    // The program's own name, argv[0], is left out, so index 0 in ParseOptions is the first real
    // argument.
    switch (ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        case 1:
            // The order is part of the text: kUsage closes with the introduction to the control
            // commands, which kControlHelp continues, and kEnd has to come last.
            std::fputs(kUsage, stdout);
            std::fputs(sim::kControlHelp, stdout);
            std::fputs(sim::kLineHelp, stdout);
            std::fputs(sim::kMeterUsage, stdout);
            std::fputs(sim::kMeterControlHelp, stdout);
            std::fputs(kEnd, stdout);
            return 0;
        case 2:
            // Errors go to standard error because standard output carries the ready line and the
            // replies of the control channel, which another program may be reading.
            std::fprintf(stderr, "velta-sim: %s\n", error.c_str());
            return 2;
        default:
            break;
    }
    // The options are moved into the server, so nothing after this line may read them. Only error
    // is used again.
    sim::Server server(std::move(options));
    if (!server.Start(&error)) {
        std::fprintf(stderr, "velta-sim: %s\n", error.c_str());
        return 2;
    }
    return server.Run();
}
