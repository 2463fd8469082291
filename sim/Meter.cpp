/*
 * Simulates a multimeter that answers SCPI text over TCP, a pseudo-terminal or both, driven by the
 * caller's poll loop. The caller collects descriptors, polls, and hands the results back in the
 * same order; received bytes gather into lines, each line is split into commands, and the answers
 * go back to the sender. Module callbacks record when an output changed, and a reading is computed
 * from that record on demand, so no timer runs. Range, leads, fault and error queue are shared by
 * all connections. The list of modules belongs to the caller and must stay alive until the meter
 * is stopped.
 */
#include "sim/Meter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace sim {

const char* const kMeterUsage =
    "\n"
    "Meter (a bench multimeter that measures the outputs of the first module):\n"
    "  --meter-tcp HOST:PORT    serve SCPI on TCP; HOST must be a loopback address unless\n"
    "                           --allow-non-loopback; PORT 0 picks a free port (the ready\n"
    "                           line names it as meter=HOST:PORT)\n"
    "  --meter-pty LINK         serve SCPI on a second pseudo-terminal published as LINK\n"
    "                           (ready line: meter-pty=LINK)\n"
    "  --meter-noise MV         each reading lies within +-MV millivolts of the true value\n"
    "                           (default 0)\n"
    "  --meter-tau MS           time constant of the output's settle after a change, as the\n"
    "                           meter sees it (default 5: settled within about 50 ms)\n"
    "  The meter knows *IDN?, *CLS, *RST, *OPC?, CONF:VOLT:DC [RANGE|AUTO], READ?,\n"
    "  MEAS:VOLT:DC?, SYST:ERR?, ROUT:CLOS (@101) .. (@104) (channel 101 + I measures\n"
    "  output I); short and long forms, commands joined by \";\".\n";

const char* const kMeterControlHelp =
    "  Control commands of the meter:\n"
    "  meter                  -> ok module A output I fault F   what the meter measures\n"
    "  meter module ADDRESS   -> ok             measure the module at ADDRESS\n"
    "  meter leads I          -> ok             put the leads on output I (as ROUT:CLOS)\n"
    "  meter fault silent     -> ok             the meter answers nothing\n"
    "  meter fault garbage    -> ok             readings are not numbers\n"
    "  meter fault overload   -> ok             readings are the overload value 9.9E37\n"
    "  meter fault error      -> ok             configuring puts an error into the queue\n"
    "  meter fault none       -> ok             the meter works again\n";

namespace {

std::string Reason() { return std::strerror(errno); }

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    const size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    const size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

// Keeps empty parts: "a;;b" gives "a", "" and "b". Empty text gives one empty part, so the result
// has at least one element and index 0 is valid.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        const size_t end = text.find(separator, at);
        parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return parts;
        at = end + 1;
    }
}

// Matches a header against a pattern such as "SYSTem:ERRor[:NEXT]": each node in its short
// form (the capitals) or its long form; a node in brackets may be left out.
bool Matches(const std::string& header, const char* pattern) {
    // For "SYSTem" the short form is SYST and the long form SYSTEM. Nothing between them matches,
    // so SYSTE is refused. The header must be in capitals already.
    struct Node {
        std::string shortForm, longForm;
        bool optional;
    };
    std::vector<Node> nodes;
    std::string p = pattern;
    size_t at = 0;
    while (at < p.size()) {
        bool optional = false;
        if (p[at] == '[') {
            optional = true;
            ++at;
        }
        if (p[at] == ':') ++at;
        size_t end = p.find_first_of(":[]", at);
        if (end == std::string::npos) end = p.size();
        Node node{"", Upper(p.substr(at, end - at)), optional};
        for (char c : p.substr(at, end - at))
            if (std::isupper(static_cast<unsigned char>(c)) || c == '*' || std::isdigit(c))
                node.shortForm += c;
        nodes.push_back(node);
        at = end;
        if (at < p.size() && p[at] == ']') ++at;
    }
    std::string h = header;
    // A leading colon is accepted, so ":SYST:ERR" equals "SYST:ERR".
    if (!h.empty() && h[0] == ':') h.erase(0, 1);
    const std::vector<std::string> got = Split(h, ':');
    size_t g = 0;
    // Walks both lists in step. With "SYSTem:ERRor[:NEXT]", the header SYST:ERR uses up two nodes
    // and the optional NEXT is passed over.
    for (const Node& node : nodes) {
        if (g < got.size() && (got[g] == node.shortForm || got[g] == node.longForm)) {
            ++g;
            continue;
        }
        if (!node.optional) return false;
    }
    // Nodes left over mean a longer header than the pattern allows: SYST:ERR:FOO stops at g = 2 of
    // 3 and fails.
    return g == got.size();
}

}  // namespace

int ParseMeterOption(const std::vector<std::string>& args, size_t& i, MeterOptions* options,
                     std::string* error) {
    const std::string& option = args[i];
    // i has not moved yet, so the caller can try the same argument as some other option.
    if (option != "--meter-tcp" && option != "--meter-pty" && option != "--meter-noise" &&
        option != "--meter-tau")
        return -1;
    if (i + 1 >= args.size()) {
        *error = option + " needs a value (see --help)";
        return 2;
    }
    const std::string& value = args[++i];
    if (option == "--meter-tcp") {
        // The last colon separates the port; a colon at the start would mean an empty host and is
        // refused.
        const size_t colon = value.rfind(':');
        long long port = 0;
        if (colon == std::string::npos || colon == 0 ||
            !ParseInt(value.substr(colon + 1), 0, 65535, &port)) {
            *error = "--meter-tcp needs HOST:PORT with PORT 0..65535, not \"" + value + "\"";
            return 2;
        }
        options->tcp = true;
        options->tcpHost = value.substr(0, colon);
        options->tcpPort = static_cast<uint16_t>(port);
    } else if (option == "--meter-pty") {
        // An empty link means "no pseudo-terminal" in the options, so it cannot be taken as a
        // value.
        if (value.empty()) {
            *error = "--meter-pty needs a path";
            return 2;
        }
        options->ptyLink = value;
    } else {
        double x = 0.0;
        // The upper limit is 1000 mV for the noise and 10000 ms for the time constant; zero is
        // allowed for both and turns the effect off.
        const double most = option == "--meter-noise" ? 1000.0 : 10000.0;
        if (!ParseDouble(value, &x) || x < 0.0 || x > most) {
            *error = option + " needs a number 0.." + std::to_string(static_cast<int>(most)) +
                     ", not \"" + value + "\"";
            return 2;
        }
        (option == "--meter-noise" ? options->noiseMv : options->tauMs) = x;
    }
    return 0;
}

bool Meter::Start(const MeterOptions& options, bool allowNonLoopback, std::vector<SimState>& states,
                  std::string* error) {
    options_ = options;
    states_ = &states;
    // Sized before Watch(), because a callback indexes tracks_ by module. A failure further down
    // leaves the callbacks set and perhaps a socket open; Stop() undoes both.
    tracks_.assign(states.size(), {});
    Watch();
    if (options.tcp && !StartTcp(options, allowNonLoopback, error)) return false;
    if (!options.ptyLink.empty() && !StartPty(error)) return false;
    return true;
}

void Meter::Watch() {
    // The callback carries the module's index, not a reference to it, so it must be set again
    // whenever indices shift.
    for (size_t m = 0; m < states_->size(); ++m)
        (*states_)[m].module.OnOutputChange(
            [this, m](int output, double before) { OutputChanged(m, output, before); });
}

// Call this after the list of modules has changed, since Watch() goes through the list as it
// stands. tracks_ is kept at one entry per module, in the same order.
void Meter::BusChanged(std::optional<size_t> removed) {
    if (!states_) return;
    if (removed) {
        tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(*removed));
        // With the leads on module 3, removing module 1 moves them to index 2, which is the same
        // module; removing module 3 itself puts them on index 0.
        if (module_ == *removed)
            module_ = 0;
        else if (module_ > *removed)
            --module_;
    } else {
        tracks_.emplace_back();
    }
    Watch();  // the indices the callbacks carry have moved
}

bool Meter::StartTcp(const MeterOptions& options, bool allowNonLoopback, std::string* error) {
    in_addr address{};
    // inet_pton takes numeric addresses only and looks up no names, so this one name is translated
    // by hand.
    const std::string host = options.tcpHost == "localhost" ? "127.0.0.1" : options.tcpHost;
    if (inet_pton(AF_INET, host.c_str(), &address) != 1) {
        *error = "--meter-tcp: \"" + options.tcpHost + "\" is not an IPv4 address";
        return false;
    }
    if ((ntohl(address.s_addr) >> 24) != 127 && !allowNonLoopback) {
        *error = "--meter-tcp: " + host +
                 " is not a loopback address (127.x.x.x); add --allow-non-loopback to serve on it";
        return false;
    }
    // Non-blocking, so that accept4 returns at once if the caller has gone between poll and
    // accept.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Lets a restarted simulator bind its port while old connections still linger in TIME_WAIT.
    if (listener_ >= 0) setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    local.sin_port = htons(options.tcpPort);
    socklen_t size = sizeof local;
    // The chain stops at the first call that fails, so errno still belongs to it when the message
    // is built. getsockname overwrites local with the port really bound, which matters when port 0
    // was asked for.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        *error = "--meter-tcp: cannot listen on " + host + ":" + std::to_string(options.tcpPort) +
                 ": " + Reason();
        return false;
    }
    tcpName_ = host + ":" + std::to_string(ntohs(local.sin_port));
    return true;
}

bool Meter::StartPty(std::string* error) {
    return pty_.Open(options_.ptyLink, "--meter-pty", std::nullopt, error);
}

// Each item starts with a space, so the result can be appended to a line as it is.
std::string Meter::ReadyWords() const {
    std::string words;
    if (!tcpName_.empty()) words += " meter=" + tcpName_;
    if (pty_.Published()) words += " meter-pty=" + options_.ptyLink;
    return words;
}

// The order listener, clients, pseudo-terminal is a contract with Serve(), which goes by position
// and does not compare descriptors. fds needs room for kMaxFds entries.
nfds_t Meter::AddPollFds(pollfd* fds) const {
    nfds_t n = 0;
    if (listener_ >= 0) fds[n++] = {listener_, POLLIN, 0};
    for (const Client& client : clients_) fds[n++] = {client.fd, POLLIN, 0};
    if (pty_.Master() >= 0) fds[n++] = {pty_.Master(), POLLIN, 0};
    return n;
}

void Meter::Serve(const pollfd* fds, nfds_t count) {
    nfds_t at = 0;
    // The index steps past the listener's entry whether or not it is readable; otherwise the
    // clients would be matched with the wrong entries.
    const bool accept = listener_ >= 0 && at < count && (fds[at++].revents & POLLIN) != 0;
    // Clients to be closed are only marked here: erasing one inside the loop would shift the rest
    // against fds.
    std::vector<bool> gone(clients_.size(), false);
    for (size_t k = 0; k < clients_.size() && at < count; ++k, ++at) {
        // A hang-up or an error also leads to the read, which then tells whether the client has
        // gone.
        if (fds[at].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = read(clients_[k].fd, buffer, sizeof buffer);
        if (n > 0)
            Feed(clients_[k].input, buffer, static_cast<size_t>(n), clients_[k].fd, "\n");
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            gone[k] = true;
    }
    if (pty_.Master() >= 0 && at < count && fds[at].revents != 0) {
        char buffer[4096];
        ssize_t n;
        // Reads until nothing is left. Unlike with a client, an end or an error closes nothing
        // here.
        while ((n = read(pty_.Master(), buffer, sizeof buffer)) > 0)
            Feed(ptyInput_, buffer, static_cast<size_t>(n), pty_.Master(), "\r\n");
    }
    // Backwards, so that erasing one client leaves the lower indices valid: with 1 and 3 marked, 3
    // goes first.
    for (size_t k = gone.size(); k-- > 0;)
        if (gone[k]) CloseClient(k);
    // Done last, so that a place freed in this round can be used at once and the new client is not
    // looked up in fds, where it has no entry.
    if (accept) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // Over the limit the connection is accepted and then closed; left waiting, it would make
        // poll report the listener again and again.
        if (fd >= 0 && static_cast<int>(clients_.size()) >= kMaxClients)
            close(fd);  // a real instrument takes a few connections at most
        else if (fd >= 0)
            clients_.push_back({fd, {}});
    }
}

// input holds an unfinished line from one call to the next, so a command may arrive in pieces; one
// block may also hold several lines, answered in turn.
void Meter::Feed(std::string& input, const char* data, size_t size, int fd, const char* lineEnd) {
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r') {
            // Bytes beyond 4096 are dropped, and the shortened line is still carried out when its
            // end arrives.
            if (input.size() < 4096) input.push_back(c);
            continue;
        }
        // CR and LF each end a line, so the second half of a CR LF pair shows up here as an empty
        // line and is skipped.
        if (input.empty()) continue;
        const std::string answer = Handle(input);
        input.clear();
        if (answer.empty()) continue;
        const std::string out = answer + lineEnd;
        // Answers are short; one a client does not read for long is lost, as on a line.
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = write(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
}

void Meter::CloseClient(size_t k) {
    close(clients_[k].fd);
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(k));
}

// before is the output's value until now, which the reading may not have reached yet. If an output
// went from 0 to 2 V and changes again when the reading shows 1.26 V, the new settle starts at
// 1.26 V, not at 2 V.
void Meter::OutputChanged(size_t module, int output, double before) {
    const Clock::time_point now = Clock::now();
    Track& track = tracks_[module][static_cast<size_t>(output)];
    // The reading starts from where it stood, heading for the new value from now on.
    track.from = Apparent(module, output, before, now);
    // Set only after Apparent() has run, since that still needs the previous start time and moved
    // flag.
    track.since = now;
    track.moved = true;
}

double Meter::Apparent(size_t module, int output, double target, Clock::time_point now) const {
    const Track& track = tracks_[module][static_cast<size_t>(output)];
    // An output that never changed shows its value directly, and so does a time constant of 0,
    // which would otherwise be a divisor below.
    if (!track.moved || options_.tauMs <= 0.0) return target;
    const double ms = std::chrono::duration<double, std::milli>(now - track.since).count();
    // The remaining distance shrinks by a factor e per time constant: from 0 towards 2 V with tau
    // 5 ms, after 5 ms the reading is 2 - 2 * 0.368 = 1.264 V.
    return target + (track.from - target) * std::exp(-ms / options_.tauMs);
}

double Meter::Measure() {
    const Module& module = (*states_)[module_].module;
    double volts = Apparent(module_, output_, module.Volts(output_), Clock::now());
    if (options_.noiseMv > 0.0) {
        // A linear congruential step whose unsigned overflow wraps by design. The start value is
        // fixed, so the same sequence of readings gets the same noise in each run.
        noiseState_ = noiseState_ * 6364136223846793005ull + 1442695040888963407ull;
        // The shift keeps the upper 53 bits, as many as a double holds exactly; dividing by 2^53
        // brings them below 1.
        const double unit = static_cast<double>(noiseState_ >> 11) / 9007199254740992.0;  // [0,1)
        // Maps [0,1) to [-1,1) and millivolts to volts: unit 0.75 with 10 mV of noise adds 0.5 *
        // 10 / 1000 = 0.005 V.
        volts += (2.0 * unit - 1.0) * options_.noiseMv / 1000.0;
    }
    return volts;
}

void Meter::PushError(int code, const char* text) {
    // The queue holds 20 entries. A further error replaces the newest one with the overflow entry,
    // so the oldest, often the cause, stay readable.
    if (errors_.size() >= 20) {
        errors_.back() = "-350,\"Queue overflow\"";
        return;
    }
    errors_.push_back(std::to_string(code) + ",\"" + text + "\"");
}

// The answers of one line are joined again: "*IDN?;*OPC?" gives "VELTA-SIM,DMM-1,0,1.03;1". Each
// command is matched from its full header; no path carries over from the one before it.
std::string Meter::Handle(const std::string& line) {
    // Returns before anything is carried out, so a silent meter also changes no setting and queues
    // no error.
    if (fault_ == MeterFault::Silent) return {};
    std::string answer;
    for (const std::string& part : Split(line, ';')) {
        const std::string command = Trim(part);
        if (command.empty()) continue;
        const std::string one = One(command);
        if (one.empty()) continue;
        if (!answer.empty()) answer += ';';
        answer += one;
    }
    return answer;
}

std::string Meter::One(const std::string& command) {
    const size_t blank = command.find_first_of(" \t");
    std::string header = Upper(command.substr(0, blank));
    const std::string params = blank == std::string::npos ? "" : Trim(command.substr(blank));
    const bool query = !header.empty() && header.back() == '?';
    // The question mark is taken off and remembered; each branch tests it, so "READ" without it
    // ends as an undefined header.
    if (query) header.pop_back();
    // A garbage reading returns before Measure() and thus leaves the noise sequence where it was.
    const auto reading = [&]() -> std::string {
        if (fault_ == MeterFault::Garbage) return "#\x7f?ERR@@";
        const double volts = Measure();
        // A fixed range reads up to 20 percent over its nominal value: on the 1 V range 1.15 V is
        // shown and 1.25 V is an overload. Range 0 skips the test.
        if (fault_ == MeterFault::Overload || (range_ > 0.0 && std::fabs(volts) > 1.2 * range_))
            return "+9.90000000E+37";
        char text[32];
        // Sign, eight decimals and exponent: 2.5 V is sent as "+2.50000000E+00".
        std::snprintf(text, sizeof text, "%+.8E", volts);
        return text;
    };

    if (header == "*IDN" && query) return "VELTA-SIM,DMM-1,0,1.03";
    if (header == "*OPC" && query) return "1";
    if (header == "*CLS" && !query) {
        errors_.clear();
        return {};
    }
    if (header == "*RST" && !query) {
        // Only the range goes back to automatic; leads, error queue and injected fault stay as
        // they are.
        range_ = 0.0;
        return {};
    }
    if (Matches(header, "SYSTem:ERRor[:NEXT]") && query) {
        if (errors_.empty()) return "+0,\"No error\"";
        // Oldest first, and reading removes it, so a client can ask until it gets "+0".
        const std::string first = errors_.front();
        errors_.erase(errors_.begin());
        return first;
    }
    if (Matches(header, "CONFigure:VOLTage[:DC]") && !query) {
        // Only the first parameter counts: "10,0.001" sets the range from 10 and ignores the rest.
        const std::string range = Upper(Trim(Split(params, ',')[0]));
        double value = 0.0;
        if (range.empty() || range == "AUTO" || range == "DEF" || range == "DEFAULT") {
            range_ = 0.0;
        } else if (range == "MAX") {
            range_ = 1000.0;
        } else if (range == "MIN") {
            range_ = 0.1;
        } else if (ParseDouble(range, &value) && value > 0.0 && value <= 1000.0) {
            // The smallest range that holds the value, as a meter picks it.
            for (double r : {0.1, 1.0, 10.0, 100.0, 1000.0})
                if (value <= r * 1.0000001) {
                    // 5 selects the 10 V range. The small factor in the test keeps a value a
                    // rounding error above a step on that step.
                    range_ = r;
                    break;
                }
        } else {
            PushError(-222, "Data out of range");
            return {};
        }
        // The fault adds an error to the queue, but the new range is already in force.
        if (fault_ == MeterFault::Error) PushError(-221, "Settings conflict");
        return {};
    }
    if (Matches(header, "READ") && query) return reading();
    if (Matches(header, "MEASure:VOLTage[:DC]") && query) {
        // Also holds for later READ? commands: a range set by CONF is gone after this.
        range_ = 0.0;
        return reading();
    }
    if (Matches(header, "ROUTe:CLOSe") && !query) {
        long long channel = 0;
        const std::string list = params;
        // At least four characters, so that something stands between "(@" and ")". For "(@102)"
        // the substring starts at 2, is 6 - 3 = 3 long and gives 102.
        if (list.size() < 4 || list.front() != '(' || list.back() != ')' || list[1] != '@' ||
            !ParseInt(list.substr(2, list.size() - 3), 0, 99999, &channel)) {
            PushError(-102, "Syntax error");
            return {};
        }
        if (channel < 101 || channel >= 101 + kOutputCount) {
            PushError(-222, "Data out of range");
            return {};
        }
        // Channel 103 becomes output 2; the range test above keeps the index within the tracked
        // outputs.
        output_ = static_cast<int>(channel - 101);
        if (fault_ == MeterFault::Error) PushError(-221, "Settings conflict");
        return {};
    }
    PushError(-113, "Undefined header");
    return {};
}

std::string Meter::Control(const std::vector<std::string>& words) {
    // The order must match MeterFault, because a name's position is cast to the enum and back.
    static const char* const kFaults[] = {"none", "silent", "garbage", "overload", "error"};
    // The pointer is null before Start() and after Stop().
    if (!states_) return "error the meter is off (start with --meter-tcp or --meter-pty)";
    if (words.size() == 1) {
        return "ok module " + std::to_string((*states_)[module_].module.Address()) + " output " +
               std::to_string(output_) + " fault " + kFaults[static_cast<int>(fault_)];
    }
    long long value = 0;
    if (words.size() == 3 && words[1] == "module") {
        if (!ParseInt(words[2], 0, 255, &value))
            return "error usage: meter module ADDRESS (ADDRESS 0..255)";
        // The first module with this address is taken, and its index is stored: an address changed
        // later does not move the leads.
        for (size_t m = 0; m < states_->size(); ++m) {
            if ((*states_)[m].module.Address() != value) continue;
            module_ = m;
            return "ok";
        }
        return "error no module answers at address " + words[2];
    }
    if (words.size() == 3 && words[1] == "leads") {
        if (!ParseInt(words[2], 0, kOutputCount - 1, &value))
            return "error usage: meter leads I (I 0..3)";
        output_ = static_cast<int>(value);
        return "ok";
    }
    if (words.size() == 3 && words[1] == "fault") {
        // An unknown name falls through to the usage text. Control() does not go through Handle(),
        // so a silent meter can still be set working again.
        for (int f = 0; f < 5; ++f) {
            if (words[2] != kFaults[f]) continue;
            fault_ = static_cast<MeterFault>(f);
            return "ok";
        }
    }
    return "error usage: meter [module ADDRESS | leads I | fault "
           "silent|garbage|overload|error|none]";
}

// Can be called repeatedly, and the destructor calls it too: closed descriptors are forgotten and
// the null pointer skips the modules the second time.
void Meter::Stop() {
    pty_.Close();
    for (Client& client : clients_) close(client.fd);
    clients_.clear();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    if (states_)
        for (SimState& state : *states_) state.module.OnOutputChange(nullptr);
    states_ = nullptr;
}

}  // namespace sim
