#include "sim/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/Crc16.h"
#include "sim/MemoryFile.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

std::string Reason() { return std::strerror(errno); }

speed_t SpeedConstant(uint32_t baud) {
    switch (baud) {
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        default:
            return B115200;
    }
}

// What a request and its reply take on a real line (11 bits a character) plus the
// module's turnaround; Modbus RTU adds the silence that ends a request.
std::chrono::microseconds LineTime(size_t characters, uint32_t baud, bool modbus,
                                   double turnaroundMs) {
    double seconds = static_cast<double>(characters) * 11.0 / baud + turnaroundMs / 1000.0;
    if (modbus) seconds += baud > 19200 ? 0.00175 : 3.5 * 11.0 / baud;
    return std::chrono::microseconds(std::llround(seconds * 1e6));
}

Clock::duration Ms(double ms) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(ms));
}

// Different from run to run, and short enough to type back with --seed.
uint64_t ClockSeed() {
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    return (static_cast<uint64_t>(now) ^ (static_cast<uint64_t>(getpid()) << 20)) & 0xFFFFFFFFu;
}

void DamageCrc(std::vector<uint8_t>& bytes) {
    bytes[bytes.size() - 1] ^= 0xFF;
    bytes[bytes.size() - 2] ^= 0xFF;
}

// Bounds that keep a flood from taking memory or the other channels: replies waiting at
// once (a converter's or module's buffer is small too), how far ahead a timed line may be
// booked before a request is left unanswered, and what one pass reads from each channel.
constexpr size_t kMaxPending = 4096;
constexpr Clock::duration kMaxReplyLag = std::chrono::seconds(1);
constexpr size_t kPtyBytesPerPass = 64 * 1024;
constexpr int kDatagramsPerPass = 256;

void WriteLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The speed in Bd of a terminal's speed constant; 0 for one the simulator does not know.
uint32_t BaudOfConstant(speed_t speed) {
    for (const uint32_t baud : {600u, 1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u})
        if (SpeedConstant(baud) == speed) return baud;
    return 0;
}

}  // namespace

const char* ParityName(LineParity parity) {
    switch (parity) {
        case LineParity::Even:
            return "even";
        case LineParity::Odd:
            return "odd";
        default:
            return "none";
    }
}

bool ParseModuleSetup(const std::string& text, ModuleSetup* setup, std::string* error) {
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        const size_t colon = text.find(':', from);
        parts.push_back(text.substr(from, colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    long long address = 0;
    long long baud = 0;
    int code = -1;
    if (parts.size() >= 2 && ParseInt(parts[0], 0, 255, &address) &&
        ParseInt(parts[1], 600, 115200, &baud))
        for (int c = 0; c <= 8; ++c)
            if (BaudOfSpeedCode(c) == baud) code = c;
    if (code < 0) {
        *error =
            "a module needs ADDRESS:BAUD with ADDRESS 0..255 and BAUD one of 600, 1200, 2400, "
            "4800, 9600, 19200, 38400, 57600, 115200, not \"" +
            text + "\"";
        return false;
    }
    ModuleSetup out;
    out.address = static_cast<uint8_t>(address);
    out.speedCode = code;
    for (size_t k = 2; k < parts.size(); ++k) {
        const std::string& word = parts[k];
        long long unit = 0;
        if (word == "none" || word == "even" || word == "odd") {
            if (out.parity) {
                *error = "\"" + text + "\" gives the parity twice";
                return false;
            }
            out.parity = word == "none"   ? LineParity::None
                         : word == "even" ? LineParity::Even
                                          : LineParity::Odd;
        } else if (word == "factory") {
            out.factory = true;
        } else if (word.rfind("unit=", 0) == 0 && !out.unit &&
                   ParseInt(word.substr(5), 1, 65535, &unit)) {
            out.unit = static_cast<uint16_t>(unit);
        } else {
            *error = "\"" + word + "\" in \"" + text +
                     "\" is none of none, even, odd, factory, unit=N (N 1..65535, once)";
            return false;
        }
    }
    *setup = out;
    return true;
}

Server::Server(Options options)
    : options_(std::move(options)),
      wireTiming_(options_.wireTiming || options_.field),
      seed_(options_.seed ? *options_.seed : ClockSeed()),
      random_(seed_),
      // The tap's converter was plugged in at another moment: its timer fires elsewhere.
      tapPhase_(LineRandom(seed_ ^ 0x7A9C0FFEEull).Unit()) {
    SetLine(options_.line);
}

Server::~Server() { Cleanup(); }

bool Server::Start(std::string* error) {
    // Signals arrive through a descriptor, so the poll loop can never miss one.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signals_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);  // a background read fails with EIO instead of stopping us
    if (signals_ < 0) {
        *error = "cannot watch signals: " + Reason();
        return false;
    }

    if (options_.modules.empty()) {
        if (!MakeModule(options_.memoryPath, nullptr, error)) return false;
    } else {
        if (!options_.memoryPath.empty() && mkdir(options_.memoryPath.c_str(), 0755) != 0 &&
            errno != EEXIST) {
            *error = "cannot create the memory folder " + options_.memoryPath + ": " + Reason();
            return false;
        }
        for (const ModuleSetup& setup : options_.modules)
            if (!MakeModule(ModulePath(setup.address), &setup, error)) return false;
    }
    for (const auto& words : options_.faults) {
        Faults check;
        if (const std::string problem = ApplyFault(check, words, 0); !problem.empty()) {
            *error = "--fault: " + problem;
            return false;
        }
    }

    if (!options_.ptyLink.empty() && !StartPty(error)) return false;
    if (options_.udp && !StartUdp(error)) return false;
    if (options_.meter.Enabled() &&
        !meter_.Start(options_.meter, options_.allowNonLoopback, states_, error))
        return false;
    return true;
}

std::string Server::ModulePath(uint8_t address) const {
    // With --module the memory path is a folder holding a file per module; without, it names
    // the one module's file, and a module added later keeps its memory only while it runs.
    if (options_.memoryPath.empty() || options_.modules.empty()) return {};
    return options_.memoryPath + "/module-" + std::to_string(address) + ".mem";
}

bool Server::MakeModule(const std::string& memoryPath, const ModuleSetup* setup,
                        std::string* error) {
    const uint16_t unit = setup ? setup->unit : 0;
    Memory memory = FactoryMemory();
    if (unit) SetUnitCalibration(memory, unit);
    if (setup) {
        memory[kAddressByte] = setup->address;
        memory[kSpeedByte] = static_cast<uint8_t>(setup->speedCode);
    }
    Module::SaveFn save;
    if (!memoryPath.empty()) {
        // A factory-fresh module replaces whatever the file held.
        switch (setup && setup->factory ? LoadResult::Absent
                                        : LoadMemoryFile(memoryPath, &memory, error)) {
            case LoadResult::Failed:
                return false;
            case LoadResult::Absent:
                if (!SaveMemoryFile(memoryPath, memory, error)) return false;
                break;
            case LoadResult::Loaded:
                break;
        }
        std::string problem;
        if (!CanSaveMemoryFile(memoryPath, &problem))
            std::fprintf(stderr, "velta-sim: %s: writes are refused with status 3\n",
                         problem.c_str());
        // Checked here, written on the saver's thread: a slow disk never holds up a line.
        // The module is found by its id: the bus may have changed since.
        save = [this, memoryPath, id = nextId_](const Memory& m) {
            std::string why;
            if (!CanSaveMemoryFile(memoryPath, &why)) {
                std::fprintf(stderr, "velta-sim: %s\n", why.c_str());
                return false;
            }
            int slowMs = 0;
            for (const SimState& state : states_)
                if (state.id == id) slowMs = state.faults.slowSaveMs;
            saver_.Schedule(memoryPath, m, slowMs);
            return true;
        };
    }
    if (BaudOfSpeedCode(memory[kSpeedByte]) == 0)
        std::fprintf(stderr,
                     "velta-sim: speed code %d in byte 62 is not 0..8; serving at 9600 Bd\n",
                     memory[kSpeedByte]);
    SimState state{Module(memory, options_.name, options_.version, std::move(save)), Faults{}, 0,
                   nextId_++, setup ? setup->parity : std::nullopt};
    // A unit's own converter errors, and on top of them those given for every module.
    for (int i = 0; i < kOutputCount; ++i) {
        const ConverterError own = UnitError(unit, i);
        const ConverterError& given = options_.errors[static_cast<size_t>(i)];
        state.module.Error(i) = {own.offset + given.offset, own.gain * given.gain};
    }
    for (const auto& words : options_.faults) ApplyFault(state.faults, words, 0);
    states_.push_back(std::move(state));
    return true;
}

bool Server::StartPty(std::string* error) {
    // The line runs at the module's speed, as a driver would set it.
    if (!pty_.Open(options_.ptyLink, "--pty", SpeedConstant(states_.front().module.Baud()), error))
        return false;
    if (options_.lineParityGiven) {
        // And at the line's parity, as PtyParity reads it, for a master that keeps the flags.
        termios tio{};
        if (tcgetattr(pty_.Slave(), &tio) == 0) {
            tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARODD);
            if (options_.lineParity == LineParity::None) tio.c_cflag |= CSTOPB;
            if (options_.lineParity == LineParity::Odd) tio.c_cflag |= PARODD;
            tcsetattr(pty_.Slave(), TCSANOW, &tio);
        }
    }
    deframer_.emplace(options_.form);
    return options_.tapLink.empty() ||
           tap_.Open(options_.tapLink, "--tap", SpeedConstant(states_.front().module.Baud()),
                     error);
}

bool Server::StartUdp(std::string* error) {
    in_addr address{};
    const std::string host = options_.udpHost == "localhost" ? "127.0.0.1" : options_.udpHost;
    if (inet_pton(AF_INET, host.c_str(), &address) != 1) {
        *error = "--udp: \"" + options_.udpHost + "\" is not an IPv4 address";
        return false;
    }
    if ((ntohl(address.s_addr) >> 24) != 127 && !options_.allowNonLoopback) {
        *error = "--udp: " + host +
                 " is not a loopback address (127.x.x.x); add --allow-non-loopback to serve on it";
        return false;
    }
    udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    local.sin_port = htons(options_.udpPort);
    socklen_t size = sizeof local;
    if (udp_ < 0 || bind(udp_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(udp_, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        *error =
            "--udp: cannot bind " + host + ":" + std::to_string(options_.udpPort) + ": " + Reason();
        return false;
    }
    udpName_ = host + ":" + std::to_string(ntohs(local.sin_port));
    return true;
}

bool Server::PtySpeedMatches(const SimState& state) const {
    termios tio{};
    if (tcgetattr(pty_.Slave(), &tio) != 0) return true;
    const speed_t speed = cfgetospeed(&tio);
    return speed == B0 || speed == SpeedConstant(state.module.Baud());
}

LineParity Server::PtyParity() const {
    // A pseudo-terminal clears PARENB, so the parity is read from what it keeps: the driver
    // sets two stop bits for none and PARODD for odd.
    termios tio{};
    if (tcgetattr(pty_.Slave(), &tio) != 0) return LineParity::Even;
    if (tio.c_cflag & CSTOPB) return LineParity::None;
    return (tio.c_cflag & PARODD) ? LineParity::Odd : LineParity::Even;
}

std::optional<LineParity> Server::ParityOf(const SimState& state) const {
    if (options_.form != LineForm::Modbus) return std::nullopt;  // ORBIS-2 knows no parity
    if (state.parity) return state.parity;
    if (options_.lineParityGiven) return options_.lineParity;
    return std::nullopt;
}

bool Server::Accept(SimState& state) {
    ++state.exchanges;
    return !state.faults.DropReply(state.exchanges);
}

bool Server::Queue(Target target, const sockaddr_in* peer, std::vector<uint8_t> bytes,
                   Clock::time_point due, bool late, Clock::duration character,
                   std::vector<Clock::duration> gaps) {
    if (pending_.size() + late_.size() >= kMaxPending) {
        ++dropped_;
        return false;
    }
    Pending pending;
    pending.due = due;
    pending.first = due;
    pending.character = character;
    pending.gaps = std::move(gaps);
    pending.order = order_++;
    pending.target = target;
    if (peer) pending.peer = *peer;
    pending.bytes = std::move(bytes);
    if (late) {
        late_.push_back(std::move(pending));
    } else {
        pending_.push_back(std::move(pending));
        std::push_heap(pending_.begin(), pending_.end(), Later{});
    }
    return true;
}

void Server::ServeLine(const LineRequest& request) {
    // Every module at this address whose speed the line runs at answers; two at once collide.
    std::vector<uint8_t> bytes;
    uint32_t baud = 0;
    int delayMs = 0;
    std::optional<LineParity> lineParity;
    for (SimState& state : states_) {
        Module& module = state.module;
        if (request.address != module.Address()) continue;  // another module on the bus
        const bool speedOk = PtySpeedMatches(state);
        // At another parity its reply would come damaged or not at all: it gives none.
        bool parityOk = true;
        if (const std::optional<LineParity> own = ParityOf(state)) {
            if (!lineParity) lineParity = PtyParity();
            parityOk = *own == *lineParity;
        }
        if (!Accept(state) || !speedOk || !parityOk) continue;

        Faults& faults = state.faults;
        std::vector<uint8_t> reply;
        if (request.exception != 0)
            reply = ModbusException(request.address, request.function, request.exception);
        else if (options_.form == LineForm::Orbis)
            reply = OrbisReply(module.Handle(request.frame, faults));
        else
            reply = ModbusReply(request.address, module.Handle(request.frame, faults));
        if (faults.DamageCrc()) DamageCrc(reply);

        std::vector<uint8_t> own;
        for (int i = 0; i < faults.garbageBytes; ++i) {
            garbageSeed_ = garbageSeed_ * 1103515245u + 12345u;
            own.push_back(static_cast<uint8_t>(garbageSeed_ >> 16));
        }
        own.insert(own.end(), reply.begin(), reply.end());
        if (bytes.empty()) {
            bytes = std::move(own);
        } else {
            // Drivers fighting on one pair: the line carries neither reply intact. Two modules
            // never start in step; the later one is taken to lag three bit times.
            if (own.size() > bytes.size()) bytes.resize(own.size(), 0);
            for (size_t k = 0; k < own.size(); ++k)
                bytes[k] |= static_cast<uint8_t>((own[k] << 3) | (k > 0 ? own[k - 1] >> 5 : 0));
        }
        baud = module.Baud();
        delayMs = std::max(delayMs, faults.delayMs);
    }
    if (!bytes.empty()) QueuePaced(std::move(bytes), request.length, baud, delayMs);
}

double Server::DrawTurnaroundMs() {
    if (line_.turnaround) return random_.DrawMs(*line_.turnaround);
    return wireTiming_ ? 1.0 : 0.0;
}

void Server::QueuePaced(std::vector<uint8_t> bytes, size_t requestLength, uint32_t baud,
                        int delayMs) {
    const Clock::time_point now = Clock::now() + std::chrono::milliseconds(delayMs);
    if (!line_.Paced(wireTiming_)) {
        // Behind a reply still on its way (the line was just made kind) rather than into it.
        Queue(Target::Pty, nullptr, std::move(bytes), std::max(now, ptyLineFree_), false);
        return;
    }
    // The request's own line time (and the Modbus silence that ends it), the turnaround,
    // then one character time for each reply byte, as the bytes come on a real line. Without
    // wire timing only the turnaround and the gaps take time.
    const double turnaroundMs = DrawTurnaroundMs();
    Clock::duration character{};
    Clock::time_point first = now + Ms(turnaroundMs);
    if (wireTiming_) {
        character =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(11.0 / baud));
        first = now +
                LineTime(requestLength, baud, options_.form == LineForm::Modbus, turnaroundMs) +
                character;
    }
    std::vector<Clock::duration> gaps;
    if (line_.byteGap.max > 0) {
        gaps.resize(bytes.size());
        for (size_t k = 1; k < gaps.size(); ++k)
            gaps[k] = gaps[k - 1] + Ms(random_.DrawMs(line_.byteGap));
    }
    // The line carries one reply at a time. A request whose reply would wait behind the
    // others longer than kMaxReplyLag is left unanswered, as a busy module misses it.
    const Clock::time_point lineFree = ptyLineFree_ + character;
    if (lineFree > first) {
        if (lineFree - first > kMaxReplyLag) {
            ++dropped_;
            return;
        }
        first = lineFree;
    }
    const auto rest = character * static_cast<Clock::rep>(bytes.size() - 1) +
                      (gaps.empty() ? Clock::duration::zero() : gaps.back());
    if (Queue(Target::Pty, nullptr, std::move(bytes), first, false, character, std::move(gaps)))
        ptyLineFree_ = first + rest;
}

void Server::ServeDatagram(const uint8_t* data, size_t size, const sockaddr_in& peer) {
    // Transaction number (2 bytes) and the 10-byte serial request; anything else is dropped.
    if (size != 12 || !CrcMatches(data + 2, 8)) return;
    // Behind one converter each module answers at its own address; the first of a pair that
    // share one answers, as the converter passes on the first reply it reads.
    auto it = std::find_if(states_.begin(), states_.end(),
                           [&](const SimState& s) { return s.module.Address() == data[2]; });
    if (it == states_.end()) return;
    SimState& state = *it;
    Module& module = state.module;

    // A reply held back by "fault late" goes out now, ahead of this request's reply.
    for (Pending& pending : late_) pending.due = pending.first = Clock::now();
    SendDue();
    if (!Accept(state)) return;

    Faults& faults = state.faults;
    Frame frame{};
    std::copy_n(data + 2, 8, frame.begin());
    std::vector<uint8_t> reply = OrbisReply(module.Handle(frame, faults));
    if (faults.DamageCrc()) DamageCrc(reply);
    reply.insert(reply.begin(), data, data + 2);

    // Behind the converter the module turns round and pauses between bytes as on its own line;
    // the converter sends the datagram once the whole reply is in.
    Clock::duration lineTime{};
    if (wireTiming_ || line_.turnaround) {
        const double turnaroundMs = DrawTurnaroundMs();
        lineTime =
            wireTiming_ ? LineTime(20, module.Baud(), false, turnaroundMs) : Ms(turnaroundMs);
    }
    if (line_.byteGap.max > 0)  // before each serial byte but the first (after the transaction)
        for (size_t k = 3; k < reply.size(); ++k) lineTime += Ms(random_.DrawMs(line_.byteGap));
    const Clock::time_point now = Clock::now() + std::chrono::milliseconds(faults.delayMs);
    if (faults.garbageBytes > 0) {
        std::vector<uint8_t> garbage;
        for (int i = 0; i < faults.garbageBytes; ++i) {
            garbageSeed_ = garbageSeed_ * 1103515245u + 12345u;
            garbage.push_back(static_cast<uint8_t>(garbageSeed_ >> 16));
        }
        Queue(Target::Udp, &peer, std::move(garbage), now + lineTime, false);
    }
    bool late = false;
    if (faults.lateMs) {
        lineTime += std::chrono::milliseconds(*faults.lateMs);
        faults.lateMs.reset();
        late = true;
    }
    Queue(Target::Udp, &peer, std::move(reply), now + lineTime, late);
}

void Server::ReadPty() {
    // A bounded share of the input a pass, its requests served at once: a flood on the line
    // neither piles up in the buffer nor keeps the other channels waiting.
    uint8_t buffer[4096];
    for (size_t total = 0; total < kPtyBytesPerPass;) {
        const ssize_t n = read(pty_.Master(), buffer, sizeof buffer);
        if (n > 0) {
            Tap(buffer, static_cast<size_t>(n));
            deframer_->Feed(buffer, static_cast<size_t>(n));
            total += static_cast<size_t>(n);
            while (std::optional<LineRequest> request = deframer_->Next()) ServeLine(*request);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EAGAIN: all read
    }
}

std::vector<uint8_t> Server::AsTapHears(const uint8_t* data, size_t size) {
    termios tio{};
    if (tcgetattr(tap_.Slave(), &tio) != 0) return {data, data + size};
    const bool check = (tio.c_iflag & INPCK) != 0;
    const bool ignore = (tio.c_iflag & IGNPAR) != 0;
    std::vector<uint8_t> heard;
    // A character hit by a parity or framing error, as the kernel hands it on.
    auto faulty = [&](uint8_t value) {
        if (!check)
            heard.push_back(value);
        else if (!ignore)
            heard.push_back(0);
    };
    const uint32_t lineBaud = states_.front().module.Baud();
    const uint32_t tapBaud = BaudOfConstant(cfgetispeed(&tio));
    if (tapBaud != lineBaud) {
        // Sampled at the wrong speed the bits fall into other characters: about as many
        // characters as the speeds' ratio, of no use, half of them without a stop bit.
        garbleCarry_ += static_cast<double>(size) * tapBaud / lineBaud;
        for (; garbleCarry_ >= 1; garbleCarry_ -= 1) {
            garble_ = garble_ * 1103515245u + 12345u;
            const auto value = static_cast<uint8_t>(garble_ >> 16);
            if (garble_ & 0x80000000u)
                faulty(value);
            else
                heard.push_back(value);
        }
        return heard;
    }
    // A pseudo-terminal clears PARENB whatever the listener set, so the parity is read from
    // what it keeps: two stop bits mean none (as a line without parity has them), PARODD odd.
    const bool tapParity = (tio.c_cflag & CSTOPB) == 0;
    const bool tapOdd = (tio.c_cflag & PARODD) != 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t value = data[i];
        const bool oddOnes = (__builtin_popcount(value) & 1) != 0;
        // The bit after the data: the line's parity bit, or its first stop bit (1).
        bool next = true;
        if (options_.lineParity == LineParity::Even) next = oddOnes;
        if (options_.lineParity == LineParity::Odd) next = !oddOnes;
        // The bit after that is always a stop bit (1), so only the one after the data counts:
        // a parity bit where the tap expects it, or a stop bit where the tap expects one.
        const bool wrong = tapParity ? next != (tapOdd ? !oddOnes : oddOnes) : !next;
        if (wrong)
            faulty(value);
        else
            heard.push_back(value);
    }
    return heard;
}

void Server::Tap(const uint8_t* data, size_t size) {
    std::vector<uint8_t> heard;
    if (options_.tapUart && tap_.Master() >= 0) {
        heard = AsTapHears(data, size);
        data = heard.data();
        size = heard.size();
    }
    // A listener that does not keep up loses bytes, as a second converter would; the line
    // itself never waits for it.
    if (tap_.Master() < 0 || size == 0) return;
    if (line_.latencyMs == 0)
        WriteOut(tap_.Master(), data, size);
    else
        WriteOut(tap_.Master(), toTap_.Receive(data, size, Clock::now()));
}

void Server::ToMaster(const uint8_t* data, size_t size) {
    if (line_.latencyMs == 0)
        WriteOut(pty_.Master(), data, size);
    else
        WriteOut(pty_.Master(), toMaster_.Receive(data, size, Clock::now()));
}

void Server::WriteOut(int fd, const uint8_t* data, size_t size) {
    while (fd >= 0 && size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void Server::WriteOut(int fd, const std::vector<uint8_t>& bytes) {
    WriteOut(fd, bytes.data(), bytes.size());
}

void Server::FireConverters(Clock::time_point now) {
    WriteOut(pty_.Master(), toMaster_.Fire(now));
    WriteOut(tap_.Master(), toTap_.Fire(now));
}

void Server::SetLine(const LineSettings& settings) {
    if (settings.latencyMs != line_.latencyMs) {
        // Whatever a converter holds goes on before its timer changes.
        WriteOut(pty_.Master(), toMaster_.TakeAll());
        WriteOut(tap_.Master(), toTap_.TakeAll());
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::milliseconds(settings.latencyMs));
        const Clock::time_point now = Clock::now();
        toMaster_.SetTimer(period, now);
        toTap_.SetTimer(period,
                        now + std::chrono::duration_cast<Clock::duration>(period * tapPhase_));
    }
    line_ = settings;
}

std::string Server::Line(const std::vector<std::string>& words) {
    std::string error;
    LineSettings settings = line_;
    if (words.size() == 2 && words[1] == "field") {
        settings = FieldSettings();
        wireTiming_ = true;
    } else if (words.size() == 2 && words[1] == "kind") {
        settings = LineSettings{};
        wireTiming_ = options_.wireTiming;
    } else if (words.size() == 3 && words[1] == "latency") {
        if (!ParseLatency(words[2], &settings.latencyMs, &error)) return "error " + error;
    } else if (words.size() == 3 && words[1] == "turnaround") {
        if (!ParseTurnaround(words[2], &settings.turnaround, &error)) return "error " + error;
    } else if (words.size() == 3 && words[1] == "byte-gap") {
        if (!ParseByteGap(words[2], &settings.byteGap, &error)) return "error " + error;
    } else if (words.size() != 1) {
        return "error usage: line [latency MS | turnaround MIN-MAX|off | byte-gap MIN-MAX | "
               "field | kind]";
    }
    SetLine(settings);
    return "ok " + DescribeLine(line_);
}

void Server::ReadTap() {
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = read(tap_.Master(), buffer, sizeof buffer);
        if (n > 0) {
            tapHeard_ += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

void Server::ReadUdp() {
    uint8_t buffer[2048];
    for (int i = 0; i < kDatagramsPerPass; ++i) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        const ssize_t n =
            recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        ServeDatagram(buffer, static_cast<size_t>(n), peer);
    }
}

void Server::ReadControl() {
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n < 0 && errno == EIO) {
        // Started in the background of a shell: the terminal is not ours to read.
        std::fprintf(stderr, "velta-sim: control channel off while in the background\n");
        controlOpen_ = false;
        return;
    }
    if (n <= 0) {
        controlOpen_ = false;  // the simulator keeps serving without a control channel
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (c != '\n') {
            if (discardLine_) continue;
            if (controlInput_.size() >= kMaxControlLine) {
                // The whole over-long line goes, up to its end: no part of it runs.
                controlInput_.clear();
                discardLine_ = true;
                ControlReply("error line too long");
                continue;
            }
            controlInput_.push_back(c);
            continue;
        }
        if (discardLine_) {
            discardLine_ = false;
            continue;
        }
        std::string line;
        line.swap(controlInput_);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find('\0') != std::string::npos)
            ControlReply("error line contains a NUL byte");
        else
            ControlReply(Control(line));
        if (quit_) return;
    }
}

void Server::ControlReply(const std::string& line) {
    if (heldReplies_.empty() && saver_.Idle()) {
        WriteLine(line);
        return;
    }
    heldReplies_.push_back(line);
}

void Server::ReleaseReplies() {
    if (heldReplies_.empty() || !saver_.Idle()) return;
    for (const std::string& line : heldReplies_) WriteLine(line);
    heldReplies_.clear();
}

std::string Server::Control(const std::string& line) {
    // "module ADDRESS COMMAND" speaks to one module of a bus; a bare command to the first.
    std::vector<std::string> words = SplitWords(line);
    if (!words.empty() && words[0] == "meter") return meter_.Control(words);
    if (words.size() == 1 && words[0] == "tap")
        return tap_.Master() >= 0 ? "ok " + std::to_string(tapHeard_) : "error no --tap";
    if (!words.empty() && words[0] == "bus") return Bus(words);
    if (!words.empty() && words[0] == "line") return Line(words);
    static const std::vector<std::string> kService = {"move", "restart", "factory"};
    const auto isService = [&](size_t at) {
        return words.size() > at &&
               std::find(kService.begin(), kService.end(), words[at]) != kService.end();
    };
    if (!words.empty() && words[0] == "module") {
        long long address = 0;
        if (words.size() < 3 || !ParseInt(words[1], 0, 255, &address))
            return "error usage: module ADDRESS COMMAND (ADDRESS 0..255)";
        for (SimState& state : states_) {
            if (state.module.Address() != address) continue;
            if (isService(2)) return Service(state, {words.begin() + 2, words.end()});
            const size_t at = line.find(words[1], line.find("module") + 6) + words[1].size();
            return ControlCommand(state, line.substr(at), &quit_);
        }
        return "error no module answers at address " + words[1];
    }
    if (isService(0)) return Service(states_.front(), words);
    return ControlCommand(states_.front(), line, &quit_);
}

std::string Server::Bus(const std::vector<std::string>& words) {
    if (words.size() == 1) {
        std::string answer = "ok";
        for (const SimState& state : states_) {
            answer += " " + std::to_string(state.module.Address()) + ":" +
                      std::to_string(state.module.Baud());
            if (const std::optional<LineParity> parity = ParityOf(state))
                answer += std::string(":") + ParityName(*parity);
        }
        return answer;
    }
    if (words.size() == 3 && words[1] == "add") {
        ModuleSetup setup;
        std::string error;
        if (!ParseModuleSetup(words[2], &setup, &error)) return "error " + error;
        // A module put back finds its file as it left it, also when a save was still waiting.
        saver_.Flush();
        if (!MakeModule(ModulePath(setup.address), &setup, &error)) return "error " + error;
        meter_.BusChanged(std::nullopt);
        return "ok";
    }
    long long address = 0;
    if (words.size() == 3 && words[1] == "remove" && ParseInt(words[2], 0, 255, &address)) {
        const auto it = std::find_if(states_.begin(), states_.end(), [&](const SimState& s) {
            return s.module.Address() == address;
        });
        if (it == states_.end()) return "error no module answers at address " + words[2];
        if (states_.size() == 1) return "error the last module stays on the bus";
        // Replies already queued hold their bytes, not the module: they still go out.
        const auto index = static_cast<size_t>(it - states_.begin());
        states_.erase(it);
        meter_.BusChanged(index);
        return "ok";
    }
    return "error usage: bus [add ADDRESS:BAUD[:WORD...] | remove ADDRESS]";
}

std::string Server::Service(SimState& state, const std::vector<std::string>& words) {
    Module& module = state.module;
    const std::string& name = words[0];
    if (name == "restart" && words.size() == 1) {
        module.PowerUp();
        return "ok";
    }
    if (name == "factory" && words.size() == 1) {
        // Back to factory settings; the calibration belongs to the unit's converters and stays.
        if (module.WriteMemory(FactoryMemoryKeepingCalibration(module.Contents())) != kStatusDone)
            return "error the memory file could not be saved; the memory is unchanged";
        module.PowerUp();
        return "ok";
    }
    if (name == "move" && (words.size() == 3 || words.size() == 4)) {
        ModuleSetup setup;
        std::string error;
        std::string text = words[1] + ":" + words[2];
        if (words.size() == 4) text += ":" + words[3];
        const bool parityOnly =
            words.size() == 3 || words[3] == "none" || words[3] == "even" || words[3] == "odd";
        if (parityOnly && ParseModuleSetup(text, &setup, &error)) {
            Memory memory = module.Contents();
            memory[kAddressByte] = setup.address;
            memory[kSpeedByte] = static_cast<uint8_t>(setup.speedCode);
            if (module.WriteMemory(memory) != kStatusDone)
                return "error the memory file could not be saved; the module is unchanged";
            if (setup.parity) state.parity = setup.parity;
            module.PowerUp();
            return "ok";
        }
    }
    return "error usage: move NEWADDRESS BAUD [none|even|odd] | restart | factory";
}

bool Server::Send(Pending& pending, Clock::time_point now) {
    if (pending.target == Target::Udp) {
        sendto(udp_, pending.bytes.data(), pending.bytes.size(), 0,
               reinterpret_cast<const sockaddr*>(&pending.peer), sizeof pending.peer);
        return false;
    }
    // On a timed line every byte whose time has come; otherwise all of them.
    size_t end = pending.bytes.size();
    if (pending.Paced()) {
        end = pending.sent + 1;
        while (end < pending.bytes.size() && pending.DueOf(end) <= now) ++end;
    }
    // Nobody reading the terminal for long fills its queue; what does not fit is lost,
    // as on a line without a listener.
    ToMaster(pending.bytes.data() + pending.sent, end - pending.sent);
    Tap(pending.bytes.data() + pending.sent, end - pending.sent);
    pending.sent = end;
    if (pending.sent >= pending.bytes.size()) return false;
    pending.due = pending.DueOf(pending.sent);
    return true;
}

void Server::SendDue() {
    const Clock::time_point now = Clock::now();
    // Late replies whose own time has come join the others, in order.
    for (size_t i = 0; i < late_.size();) {
        if (late_[i].due > now) {
            ++i;
            continue;
        }
        pending_.push_back(std::move(late_[i]));
        std::push_heap(pending_.begin(), pending_.end(), Later{});
        late_.erase(late_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    while (!pending_.empty() && pending_.front().due <= now) {
        std::pop_heap(pending_.begin(), pending_.end(), Later{});
        if (Send(pending_.back(), now)) {
            std::push_heap(pending_.begin(), pending_.end(), Later{});
        } else {
            pending_.pop_back();
        }
    }
}

int Server::NextTimeoutMs() const {
    std::optional<Clock::time_point> next;
    const auto consider = [&](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
    if (!pending_.empty()) consider(pending_.front().due);
    for (const Pending& pending : late_) consider(pending.due);
    for (const UsbConverter* converter : {&toMaster_, &toTap_})
        if (const auto fire = converter->NextFire()) consider(*fire);
    if (!next) return -1;
    const Clock::time_point first = *next;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now());
    return static_cast<int>(std::max<int64_t>(0, wait.count()));
}

int Server::Run() {
    WriteLine("ready pty=" + (options_.ptyLink.empty() ? std::string("-") : options_.ptyLink) +
              " udp=" + (udpName_.empty() ? std::string("-") : udpName_) + meter_.ReadyWords() +
              (options_.tapLink.empty() ? std::string() : " tap=" + options_.tapLink) +
              " seed=" + std::to_string(seed_) + " pid=" + std::to_string(getpid()));
    while (!quit_) {
        pollfd fds[6 + Meter::kMaxFds];
        nfds_t count = 0;
        fds[count++] = {signals_, POLLIN, 0};
        const nfds_t ptyAt = pty_.Master() >= 0 ? count++ : 0;
        if (pty_.Master() >= 0) fds[ptyAt] = {pty_.Master(), POLLIN, 0};
        const nfds_t tapAt = tap_.Master() >= 0 ? count++ : 0;
        if (tap_.Master() >= 0) fds[tapAt] = {tap_.Master(), POLLIN, 0};
        const nfds_t udpAt = udp_ >= 0 ? count++ : 0;
        if (udp_ >= 0) fds[udpAt] = {udp_, POLLIN, 0};
        const nfds_t controlAt = controlOpen_ ? count++ : 0;
        if (controlOpen_) fds[controlAt] = {STDIN_FILENO, POLLIN, 0};
        // Answers held for the saver go out when it falls idle.
        const bool waitSaver = !heldReplies_.empty() && saver_.IdleFd() >= 0;
        const nfds_t saverAt = waitSaver ? count++ : 0;
        if (waitSaver) fds[saverAt] = {saver_.IdleFd(), POLLIN, 0};
        int timeout = NextTimeoutMs();
        if (!heldReplies_.empty() && saver_.IdleFd() < 0 && (timeout < 0 || timeout > 5))
            timeout = 5;
        const nfds_t meterAt = count;
        count += meter_.AddPollFds(fds + count);

        const int ready = poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "velta-sim: poll failed: %s\n", Reason().c_str());
            return 1;
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) break;  // SIGTERM, SIGINT or SIGHUP
        // The lines first, then the control channel: a request sent before a control
        // command is served before it whenever both are waiting.
        if (ready > 0 && pty_.Master() >= 0 && fds[ptyAt].revents != 0) ReadPty();
        if (ready > 0 && tap_.Master() >= 0 && fds[tapAt].revents != 0) ReadTap();
        if (ready > 0 && udp_ >= 0 && fds[udpAt].revents != 0) ReadUdp();
        if (ready > 0) meter_.Serve(fds + meterAt, count - meterAt);
        SendDue();
        FireConverters(Clock::now());
        if (ready > 0 && waitSaver && fds[saverAt].revents != 0) {
            char sink[64];
            while (read(saver_.IdleFd(), sink, sizeof sink) > 0) {
            }
        }
        ReleaseReplies();
        if (ready > 0 && controlOpen_ && fds[controlAt].revents != 0) {
            if (fds[controlAt].revents & POLLNVAL)
                controlOpen_ = false;
            else
                ReadControl();
        }
    }
    saver_.Flush();
    ReleaseReplies();
    Cleanup();
    return 0;
}

void Server::Cleanup() {
    saver_.Flush();  // what the module wrote reaches its file before the simulator goes
    meter_.Stop();
    tap_.Close();
    pty_.Close();
    for (int* fd : {&udp_, &signals_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

}  // namespace sim
