// The program's own speed against velta-sim on pseudo-terminals and loopback UDP, printed as
// one table: single exchanges through the module session, the output configuration's write
// and read, the status poll of its window, the window thread's longest stall while the
// module is slow or silent, and the start-up to the first shown main window.
// Each figure is a median; wire-timed figures are given as a ratio to the line-time model.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/Dekl.h"
#include "config/MeterCalibration.h"
#include "config/NastavAOUT.h"
#include "connection/BusScan.h"
#include "connection/Pripojeni.h"
#include "drivers/VeltaDriver.h"
#include "link/ListenPort.h"
#include "link/RBxxx.h"
#include "live/Listener.h"
#include "live/StatReg.h"
#include "meter/ChannelMap.h"
#include "meter/MeterTarget.h"
#include "site/SiteCheck.h"
#include "tests/support/Ser2NetProcess.h"
#include "tests/support/SimProcess.h"

#ifdef VELTA_BENCH_UI
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "config/MeterCalibrationForm.h"
#include "config/NastavAOUTForm.h"
#include "connection/PripojeniForm.h"
#include "live/StatRegForm.h"
#include "live/TrafficForm.h"
#include "ui/FormKit.h"
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr uint8_t kCode9600 = 4;
constexpr uint8_t kCode19200 = 5;
constexpr uint8_t kCode115200 = 8;

class QuietSink : public StatusSink {
public:
    void Status(const std::string& text) override { last = text; }
    std::string last;
};

class QuietView : public RegisterView {
public:
    void Status(const std::string&) override {}
    void Bits(const std::array<uint8_t, 4>&) override {}
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The line-time model of one exchange: request and reply of 11-bit characters plus the
// module's turnaround of 1 ms; Modbus RTU adds the 3.5-character silence ending the request.
double OrbisModel(uint32_t baud) { return 20.0 * 11 / baud + 0.001; }
double ModbusModel(uint32_t baud) {
    return 28.0 * 11 / baud + (baud > 19200 ? 0.00175 : 3.5 * 11 / baud) + 0.001;
}

enum class Transport { OrbisPty, ModbusPty, Udp };

const char* TransportName(Transport t) {
    switch (t) {
        case Transport::OrbisPty:
            return "ORBIS-2 pty";
        case Transport::ModbusPty:
            return "Modbus RTU pty";
        case Transport::Udp:
            return "ORBIS-2 UDP";
    }
    return "";
}

uint8_t KindOf(Transport t) {
    return t == Transport::OrbisPty ? itCom : t == Transport::ModbusPty ? itModbusCom : itLan;
}

double ModelOf(Transport t, uint32_t baud) {
    return t == Transport::ModbusPty ? ModbusModel(baud) : OrbisModel(baud);
}

// A simulated module at a speed code, with or without wire timing, and TData connected to it.
class Rig {
public:
    ~Rig() {
        Close();
        if (!shm_.empty()) {
            unlink((shm_ + "/memory.bin").c_str());
            rmdir(shm_.c_str());
        }
    }

    bool Open(Transport t, uint8_t speedCode, bool wireTiming,
              const std::vector<std::string>& extra = {}) {
        Close();
        transport_ = t;
        baud_ = SpeedCodeToBaud(speedCode);
        // The speed code is taken from the memory at start: write it, then start again. The
        // simulator saves its memory after each write; on tmpfs that costs nothing measurable,
        // on ext4 renaming over the old file costs ~3 ms a write.
        const std::string memory = MemoryPath();
        std::string error;
        if (!sim_.Start(VeltaBinDir() + "/velta-sim", {"--udp", "127.0.0.1:0", "--memory", memory},
                        &error) ||
            sim_.Command("mem 62 " + std::to_string(speedCode)) != "ok") {
            std::fprintf(stderr, "velta-sim: %s\n", error.c_str());
            return false;
        }
        sim_.Stop();

        std::vector<std::string> args = {"--memory", memory};
        if (t == Transport::Udp) {
            args.insert(args.end(), {"--udp", "127.0.0.1:0"});
        } else {
            args.insert(args.end(), {"--pty", dir_.File("COM1")});
            if (t == Transport::ModbusPty) args.insert(args.end(), {"--protocol", "modbus"});
        }
        if (wireTiming) args.push_back("--wire-timing");
        args.insert(args.end(), extra.begin(), extra.end());
        if (!sim_.Start(VeltaBinDir() + "/velta-sim", args, &error)) {
            std::fprintf(stderr, "velta-sim: %s\n", error.c_str());
            return false;
        }
        if (t != Transport::Udp) setenv("VELTA_COM1", sim_.PtyLink().c_str(), 1);

        ConnectionEntries e;
        e.moduleAddress = "1";
        e.portOrAddress = t == Transport::Udp ? "127.0.0.1" : "1";
        e.udpPort = std::to_string(sim_.UdpPort());
        e.udpTimeout = "1000";
        e.speed = speedCode;
        e.kind = KindOf(t);
        e.parity = 2;  // none
        e.euart = 0;
        QuietSink sink;
        ConnectModule(session_, data_, e, sink);
        if (!data_.Connected) std::fprintf(stderr, "%s: %s\n", TransportName(t), sink.last.c_str());
        return data_.Connected;
    }

    void Close() {
        session_.WaitIdle();
        session_.SetLink({});
        if (data_.Connected) {
            uint32_t handle = data_.LinkHandle;
            DrvDone(data_.InterfaceType, handle);
            data_.Connected = false;
            data_.LinkHandle = 0;
        }
        sim_.Stop();
    }

    // One status read through the session, on this thread; false on failure.
    bool Exchange() { return session_.Exchange(ModuleCommand{cmdReadStatus, 0, {}}).result == 0; }

    // The silence a Modbus request needs before it, spent outside the timed call. The driver
    // counts it from when its last request would have left a real line, which on a
    // pseudo-terminal lies after the reply.
    void Idle() const {
        if (transport_ != Transport::ModbusPty) return;
        const double silence = baud_ > 19200 ? 0.00175 : 3.5 * 11 / baud_;
        std::this_thread::sleep_for(Seconds(14.0 * 11 / baud_ + silence + 0.0005));
    }

    TData& Data() { return data_; }
    ModuleSession& Session() { return session_; }
    std::string Command(const std::string& line) { return sim_.Command(line); }
    uint16_t MeterPort() const { return sim_.MeterPort(); }

private:
    std::string MemoryPath() {
        if (shm_.empty()) {
            char path[] = "/dev/shm/velta-bench-XXXXXX";
            if (mkdtemp(path)) shm_ = path;
        }
        return (shm_.empty() ? dir_.Path() : shm_) + "/memory.bin";
    }

private:
    TempDir dir_;
    std::string shm_;
    SimProcess sim_;
    ModuleSession session_;
    TData data_;
    Transport transport_ = Transport::OrbisPty;
    uint32_t baud_ = 9600;
};

struct Row {
    std::string what;
    int runs = 0;
    double median = 0;  // s
    double model = 0;   // s, 0: none
    double goal = 0;    // highest ratio, 0: none
    std::string note;
    double limit = 0;  // highest median in s, 0: none
};

std::vector<Row> gRows;
bool gFailed = false;
bool gMissed = false;

std::string Time(double s) {
    char text[32];
    if (s >= 1.0)
        std::snprintf(text, sizeof text, "%.3f s", s);
    else if (s >= 0.001)
        std::snprintf(text, sizeof text, "%.2f ms", s * 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f us", s * 1e6);
    return text;
}

void Print() {
    std::printf("\n%-50s %5s %11s %11s %7s %6s  %s\n", "benchmark", "runs", "median", "model",
                "ratio", "goal", "");
    std::printf("%s\n", std::string(100, '-').c_str());
    for (const Row& r : gRows) {
        std::string ratio = "-", goal = "-", verdict;
        if (r.model > 0) {
            char text[16];
            std::snprintf(text, sizeof text, "%.3f", r.median / r.model);
            ratio = text;
        }
        if (r.goal > 0) {
            char text[16];
            std::snprintf(text, sizeof text, "<=%.2f", r.goal);
            goal = text;
            verdict = r.median / r.model <= r.goal ? "ok" : "MISSED";
        } else if (r.limit > 0) {
            char text[16];
            std::snprintf(text, sizeof text, "<=%.0fms", r.limit * 1e3);
            goal = text;
            verdict = r.median <= r.limit ? "ok" : "MISSED";
        }
        std::printf("%-50s %5d %11s %11s %7s %6s  %s%s%s\n", r.what.c_str(), r.runs,
                    Time(r.median).c_str(), r.model > 0 ? Time(r.model).c_str() : "-",
                    ratio.c_str(), goal.c_str(), verdict.c_str(),
                    verdict.empty() || r.note.empty() ? "" : "  ", r.note.c_str());
        if (!verdict.empty() && verdict != "ok") gMissed = true;
    }
}

// Times each of n single exchanges.
void BenchExchange(Transport t, std::optional<uint8_t> speedCode, int n) {
    Rig rig;
    // Without wire timing the speed only sets the driver's Modbus silence: the shortest.
    const uint8_t code = speedCode.value_or(kCode115200);
    if (!rig.Open(t, code, speedCode.has_value())) {
        gFailed = true;
        return;
    }
    std::vector<double> times;
    int failures = 0;
    for (int i = 0; i < n; ++i) {
        rig.Idle();
        const auto start = Clock::now();
        const bool ok = rig.Exchange();
        const double s = Seconds(Clock::now() - start).count();
        if (ok)
            times.push_back(s);
        else
            ++failures;
    }
    if (failures) {
        std::fprintf(stderr, "%s: %d exchanges failed\n", TransportName(t), failures);
        gFailed = true;
    }
    Row row;
    row.what = std::string("exchange, ") + TransportName(t) + ", ";
    row.runs = static_cast<int>(times.size());
    row.median = Median(times);
    if (speedCode) {
        const uint32_t baud = SpeedCodeToBaud(code);
        row.what += std::to_string(baud) + " Bd";
        row.model = ModelOf(t, baud);
        row.goal = baud >= 115200 ? 1.2 : 1.05;
    } else {
        row.what += "no wire timing";
    }
    gRows.push_back(row);
}

// Full output-configuration write (20 bytes, each read back: 40 exchanges) and read (16).
void BenchConfiguration(Transport t, uint8_t speedCode, int runs) {
    Rig rig;
    if (!rig.Open(t, speedCode, true)) {
        gFailed = true;
        return;
    }
    const uint32_t baud = SpeedCodeToBaud(speedCode);
    ModuleConfig record;
    record.InitialValue = {1234, -2500, 10000, -10000};
    record.Range = {rgBipolar10V, rgUnipolar10V, rgBipolar5V, rgUnipolar5V};
    record.Format = {dfBin, dfInteger, dfReal, dfPercent};
    std::vector<double> writes, reads;
    for (int i = 0; i < runs; ++i) {
        rig.Idle();
        QuietSink sink;
        auto start = Clock::now();
        NastavAOUT::WriteOutputConfiguration(rig.Session(), rig.Data(), record, sink);
        writes.push_back(Seconds(Clock::now() - start).count());
        rig.Idle();
        ModuleConfig back;
        start = Clock::now();
        NastavAOUT::ReadOutputConfiguration(rig.Session(), rig.Data(), back, sink);
        reads.push_back(Seconds(Clock::now() - start).count());
        if (!(back == record)) {
            std::fprintf(stderr, "configuration read back differs: %s\n", sink.last.c_str());
            gFailed = true;
        }
    }
    const double goal = baud >= 115200 ? 1.2 : 1.05;
    const std::string at = std::string(TransportName(t)) + ", " + std::to_string(baud) + " Bd";
    // Modbus RTU: a real line also needs 3.5 characters of silence between the exchanges, so
    // the model of a sequence holds them; the note gives the ratio to the exchanges alone.
    const bool modbus = t == Transport::ModbusPty;
    const double silence = modbus ? (baud > 19200 ? 0.00175 : 3.5 * 11 / baud) : 0.0;
    const auto row = [&](const char* what, int n, const std::vector<double>& times) {
        const double median = Median(times);
        Row r{std::string(what) + at,
              runs,
              median,
              n * ModelOf(t, baud) + (n - 1) * silence,
              goal,
              ""};
        if (modbus) {
            char text[96];
            std::snprintf(text, sizeof text, "model holds %d silences; without them %.3f", n - 1,
                          median / (n * ModelOf(t, baud)));
            r.note = text;
        }
        gRows.push_back(r);
    };
    row("config write (40 exch.), ", 40, writes);
    row("config read (16 exch.), ", 16, reads);
}

// The first exchange after a time-out, ORBIS-2 on a pty without wire timing: the driver keeps
// the line quiet for the wait time before it asks the same module the same again, so a late
// reply cannot pass for the new one. The same command pays that; another one does not.
void BenchAfterTimeout(int n) {
    constexpr uint32_t kWaitMs = 100;
    TempDir dir;
    SimProcess sim;
    std::string error;
    if (!sim.Start(VeltaBinDir() + "/velta-sim", {"--pty", dir.File("COM1")}, &error)) {
        std::fprintf(stderr, "velta-sim: %s\n", error.c_str());
        gFailed = true;
        return;
    }
    // The device goes to the library as the program's choice; a variable left by the rows
    // before would win over it.
    unsetenv("VELTA_COM1");
    InitParamBlock params{};
    params[0] = 1;
    uint32_t handle = 0;
    int r = DrvInit(itCom, handle, params, "", sim.PtyLink());
    if (r == 0) r = DrvSetConfig(itCom, handle, 9600, kWaitMs, 2, 0);
    if (r != 0) {
        std::fprintf(stderr, "after a time-out: %s\n", DrvErrorString(itCom, r).c_str());
        gFailed = true;
        DrvDone(itCom, handle);
        return;
    }
    const auto exchange = [&](uint8_t command) {
        uint8_t d1 = 0, d2 = 0, d3 = 0, d4 = 0, d5 = 0, result = 0xFF;
        MessageBuffer reply{};
        ModuleRequest(itCom, handle, 1, command, 0, d1, d2, d3, d4, d5, result, reply);
        return result;
    };
    std::vector<double> same, other;
    for (int i = 0; i < 2 * n; ++i) {
        sim.Command("fault drop-all");
        const bool timedOut = exchange(cmdReadStatus) == deTimeout;
        sim.Command("fault none");
        const uint8_t command = i % 2 ? cmdReadIdent : cmdReadStatus;
        const auto start = Clock::now();
        const bool ok = exchange(command) == 0;
        const double s = Seconds(Clock::now() - start).count();
        if (!timedOut || !ok) {
            gFailed = true;
            continue;
        }
        (command == cmdReadStatus ? same : other).push_back(s);
    }
    DrvDone(itCom, handle);
    char note[96];
    std::snprintf(note, sizeof note, "wait time %u ms; another command right after: %s", kWaitMs,
                  Time(Median(other)).c_str());
    gRows.push_back({"first exchange after a time-out, same command (pty)",
                     static_cast<int>(same.size()), Median(same), 0, 0, note});
}

// A status request of module 1: the frame and its CRC-16/MODBUS.
std::array<uint8_t, 10> StatusRequest() {
    std::array<uint8_t, 10> r = {1, 100, 0, 0, 0, 0, 0, 0, 0, 0};
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < 8; ++i) {
        crc ^= r[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    r[8] = static_cast<uint8_t>(crc & 0xFF);
    r[9] = static_cast<uint8_t>(crc >> 8);
    return r;
}

// The simulator's peak resident memory (VmHWM) in kB, and the CPU time it used so far in s.
long SimPeakKb(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(f);
    return kb;
}

double SimCpuSeconds(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return 0;
    char text[1024] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const char* p = std::strrchr(text, ')');
    unsigned long utime = 0, stime = 0;
    if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                                    &utime, &stime) != 2)
        return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// 10 MB of requests at once on the simulator's timed pty (9600 Bd): its peak memory, and the
// worst time its control channel took to answer while the burst went in.
void BenchSimFlood() {
    TempDir dir;
    SimProcess sim;
    std::string error;
    if (!sim.Start(VeltaBinDir() + "/velta-sim", {"--pty", dir.File("COM1"), "--wire-timing"},
                   &error)) {
        std::fprintf(stderr, "velta-sim: %s\n", error.c_str());
        gFailed = true;
        return;
    }
    const int fd = open(sim.PtyLink().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (fd < 0 || tcgetattr(fd, &tio) != 0) {
        gFailed = true;
        return;
    }
    cfmakeraw(&tio);
    cfsetspeed(&tio, B9600);
    tcsetattr(fd, TCSANOW, &tio);
    const auto request = StatusRequest();
    std::vector<uint8_t> chunk;
    for (int i = 0; i < 10000; ++i) chunk.insert(chunk.end(), request.begin(), request.end());
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    std::thread writer([&] {
        for (size_t total = 0; total < 10u * 1024 * 1024;) {
            const ssize_t n = write(fd, chunk.data(), chunk.size());
            if (n <= 0) break;
            total += static_cast<size_t>(n);
        }
        done = true;
    });
    double worst = 0;
    int answers = 0;
    while (!done) {
        const auto t = Clock::now();
        if (sim.Command("count").rfind("ok ", 0) != 0) gFailed = true;
        worst = std::max(worst, Seconds(Clock::now() - t).count());
        ++answers;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    writer.join();
    const double burst = Seconds(Clock::now() - start).count();
    const std::string count = sim.Command("count");
    const long peakKb = SimPeakKb(sim.Pid());
    close(fd);
    char note[160];
    std::snprintf(note, sizeof note,
                  "peak resident %.1f MB (goal < 64 MB); burst taken in %.2f s; count %s",
                  static_cast<double>(peakKb) / 1024.0, burst, count.c_str());
    if (peakKb < 0 || peakKb >= 64 * 1024) gMissed = true;
    Row row{"sim: 10 MB burst on pty, wire timing: control answer", answers, worst, 0, 0, note};
    row.limit = 0.1;
    gRows.push_back(row);
}

// 10 000 UDP requests a second for 3 s while every reply is held back 100 ms (fault delay):
// the reply time, how many came back and how much of a core the simulator took.
void BenchSimUdpFlood() {
    SimProcess sim;
    std::string error;
    if (!sim.Start(VeltaBinDir() + "/velta-sim", {"--udp", "127.0.0.1:0", "--fault", "delay 100"},
                   &error)) {
        std::fprintf(stderr, "velta-sim: %s\n", error.c_str());
        gFailed = true;
        return;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(sim.UdpPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int buffer = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        gFailed = true;
        return;
    }
    constexpr int kRate = 10000;
    constexpr int kSeconds = 3;
    std::vector<Clock::time_point> sentAt(kRate * kSeconds);
    std::vector<double> times;
    std::atomic<bool> sending{true};
    std::thread receiver([&] {
        uint8_t reply[64];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, sending ? 1000 : 500) <= 0) {
                if (!sending) break;
                continue;
            }
            if (recv(fd, reply, sizeof reply, 0) != 12) continue;
            const size_t i = static_cast<size_t>(reply[0] << 8 | reply[1]);
            if (i < sentAt.size()) times.push_back(Seconds(Clock::now() - sentAt[i]).count());
        }
    });
    const double cpuBefore = SimCpuSeconds(sim.Pid());
    const auto start = Clock::now();
    uint8_t request[12] = {};
    const auto status = StatusRequest();
    std::copy(status.begin(), status.end(), request + 2);
    for (int i = 0; i < kRate * kSeconds; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(100LL * i));
        request[0] = static_cast<uint8_t>(i >> 8);
        request[1] = static_cast<uint8_t>(i & 0xFF);
        sentAt[static_cast<size_t>(i)] = Clock::now();
        (void)send(fd, request, sizeof request, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpu = SimCpuSeconds(sim.Pid()) - cpuBefore;
    const double wall = Seconds(Clock::now() - start).count();
    sending = false;
    receiver.join();
    close(fd);
    char note[160];
    std::snprintf(note, sizeof note, "%zu of %d answered; the simulator used %.0f %% of a core",
                  times.size(), kRate * kSeconds, 100.0 * cpu / wall);
    gRows.push_back({"sim: UDP 10 000/s, fault delay 100 ms: reply time",
                     static_cast<int>(times.size()), Median(times), 0, 0, note});
}

// VELTA_BENCH_ONLY=after-timeout,sim-flood runs only those rows (a quick look at one part).
// A foreign master drives the line back to back at 115200 Bd (wire timing) while a listener
// hears velta-sim's tap: every exchange decoded against the simulator's count, none invented,
// and the listener thread's CPU time against one core. With noise, 0..10 random bytes go on
// the line before each request and must come out as noise, all of them.
void BenchListen(int n, bool noise) {
    TempDir dir;
    SimProcess sim;
    const char* what = noise ? "listen: tap, ORBIS-2 115200 Bd, noise between frames"
                             : "listen: tap, ORBIS-2 115200 Bd back to back";
    std::string error;
    ListenPort port;
    const int master = [&] {
        if (!sim.Start(VeltaBinDir() + "/velta-sim",
                       {"--pty", dir.File("com1"), "--tap", dir.File("tap"), "--module", "1:115200",
                        "--wire-timing"},
                       &error))
            return -1;
        if (port.Open(sim.TapLink(), 115200, ListenParity::None) != 0) {
            error = port.ErrorText();
            return -1;
        }
        const int fd = open(sim.PtyLink().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (fd < 0 || tcgetattr(fd, &t) != 0) return -1;
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetspeed(&t, B115200);
        tcsetattr(fd, TCSANOW, &t);
        return fd;
    }();
    if (master < 0) {
        std::fprintf(stderr, "%s: %s\n", what, error.c_str());
        gFailed = true;
        return;
    }
    std::atomic<bool> done{false};
    uint64_t decoded = 0, answered = 0, noiseHeard = 0;
    double cpu = 0;
    std::thread listen([&] {
        ListenSettings settings;
        settings.baud = 115200;
        settings.waitTime = std::chrono::milliseconds(50);
        Listener listener(settings);
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        auto collect = [&] {
            for (const ListenedExchange& q : listener.TakeExchanges()) {
                ++decoded;
                if (q.result == ListenResult::Answered) ++answered;
            }
            listener.TakeNoise();
        };
        for (;;) {
            ListenChunk chunk;
            if (port.Read(&chunk, 10) != 0) break;
            if (!chunk.bytes.empty())
                listener.Feed(chunk.bytes.data(), chunk.bytes.size(), chunk.arrival, chunk.since);
            else if (done)
                break;  // the line has gone quiet after the last exchange
            listener.Advance(Clock::now());
            collect();
        }
        listener.Finish();
        collect();
        noiseHeard = listener.NoiseBytes();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        cpu = static_cast<double>(b.tv_sec - a.tv_sec) +
              static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
    });
    std::mt19937 random(29);
    uint64_t injected = 0;
    const std::array<uint8_t, 10> request = StatusRequest();
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        if (noise) {
            uint8_t bytes[10];
            const size_t k = random() % 11;
            for (size_t j = 0; j < k; ++j) bytes[j] = static_cast<uint8_t>(random());
            if (k > 0 && write(master, bytes, k) != static_cast<ssize_t>(k)) break;
            injected += k;
        }
        if (write(master, request.data(), request.size()) != 10) break;
        size_t got = 0;
        while (got < 10) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 500) <= 0) break;
            uint8_t reply[64];
            const ssize_t r = read(master, reply, sizeof reply);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
    }
    const double elapsed = Seconds(Clock::now() - start).count();
    done = true;
    listen.join();
    close(master);
    const std::string count = sim.Command("count");
    const uint64_t served = count.rfind("ok ", 0) == 0 ? std::stoull(count.substr(3)) : 0;
    const double share = cpu / elapsed;
    const bool ok = decoded == served && answered == served && noiseHeard == injected &&
                    share < 0.05 && sim.Command("tap") == "ok 0";
    char note[200];
    std::snprintf(note, sizeof note,
                  "%sdecoded %llu of %llu (sim), noise %llu of %llu; CPU %.2f %% of a core",
                  ok ? "" : "MISSED: ", static_cast<unsigned long long>(answered),
                  static_cast<unsigned long long>(served),
                  static_cast<unsigned long long>(noiseHeard),
                  static_cast<unsigned long long>(injected), share * 100);
    if (!ok) gMissed = true;
    gRows.push_back({what, n, cpu / n, 0, 0, note});
}

// The simulator's meter on a loopback port, and converter errors on every output (offset
// 12 mV, gain 0.3 %) for the calibration to correct.
std::vector<std::string> MeterArgs() {
    std::vector<std::string> args = {"--meter-tcp", "127.0.0.1:0", "--meter-noise", "0.1"};
    for (int i = 0; i < 4; ++i)
        args.insert(args.end(), {"--offset-error", std::to_string(i) + ":0.012", "--gain-error",
                                 std::to_string(i) + ":1.003"});
    return args;
}

uint64_t SimCount(Rig& rig) {
    const std::string count = rig.Command("count");
    return count.rfind("ok ", 0) == 0 ? std::stoull(count.substr(3)) : 0;
}

// A calibration of all four outputs with the meter, at 9600 Bd on a timed line. The model:
// the settle time before each measurement (five points as found, two for the adjustment, five
// as left, per output) plus the line time of every exchange with the module.
void BenchMeterCalibration() {
    const char* what = "meter calibration, 4 outputs, ORBIS-2 9600 Bd wire, sim meter";
    Rig rig;
    if (!rig.Open(Transport::OrbisPty, kCode9600, true, MeterArgs())) {
        gFailed = true;
        return;
    }
    std::string error;
    meter::MeterTarget target;
    meter::InstrumentOptions io;
    std::unique_ptr<meter::Instrument> instrument;
    if (!meter::ParseMeterTarget("tcp:127.0.0.1:" + std::to_string(rig.MeterPort()), target,
                                 error) ||
        !meter::ParseChannelMap("101,102,103,104", io.scpi.channels, error) ||
        meter::OpenInstrument(target, io, instrument, error) != 0) {
        std::fprintf(stderr, "%s: %s\n", what, error.c_str());
        gFailed = true;
        return;
    }
    MeterCalibrationOptions options;
    const CalibratedModule module{rig.Data().ModuleIdent, rig.Data().ModuleAddress, 9600, "COM1"};
    CalibrationRecord record;
    int measured = 0;
    const uint64_t before = SimCount(rig);
    const auto start = Clock::now();
    const int result = RunMeterCalibration(rig.Session(), *instrument, module, options, record,
                                           error, nullptr, [&](const CalibrationProgress& p) {
                                               if (p.point) ++measured;
                                           });
    const double took = Seconds(Clock::now() - start).count();
    const uint64_t exchanges = SimCount(rig) - before;
    instrument->Close();
    if (result != mcOk) {
        std::fprintf(stderr, "%s: %s\n", what, error.c_str());
        gFailed = true;
        return;
    }
    int adjusted = 0;
    double worst = 0;
    for (const CalibrationOutput& o : record.outputs) {
        adjusted += o.adjusted ? 1 : 0;
        worst = std::max(worst, LargestErrorMv(o.asLeft));
    }
    const int settles = measured + 2 * adjusted;
    const double model = settles * std::chrono::duration<double>(options.settle.settle).count() +
                         static_cast<double>(exchanges) * 20 * 11 / 9600.0;
    const bool ok = record.pass && worst <= 1.0;
    if (!ok) gMissed = true;
    char note[200];
    std::snprintf(note, sizeof note,
                  "%sas left within %.3f mV (goal 1 mV); %d settles of %d ms, %llu exchanges",
                  ok ? "" : "MISSED: ", worst, settles,
                  static_cast<int>(options.settle.settle.count()),
                  static_cast<unsigned long long>(exchanges));
    gRows.push_back({what, 1, took, model, 1.2, note});
}

#ifdef VELTA_BENCH_UI
void BenchStallMeterCalibration();
void BenchSiteCheck();
#endif

void BenchScanOnLines();
void BenchNetworkLine();

int RunOnly(const std::string& only) {
    const auto want = [&](const char* name) { return only.find(name) != std::string::npos; };
    if (want("scan-lines")) BenchScanOnLines();
    if (want("after-timeout")) BenchAfterTimeout(10);
    if (want("listen")) {
        BenchListen(2000, false);
        BenchListen(2000, true);
    }
    if (want("sim-flood")) {
        BenchSimFlood();
        BenchSimUdpFlood();
    }
    if (want("site")) BenchSiteCheck();
    if (want("network")) BenchNetworkLine();
    if (want("meter-calibration")) {
        BenchMeterCalibration();
#ifdef VELTA_BENCH_UI
        BenchStallMeterCalibration();
#endif
    }
    unsetenv("VELTA_COM1");
    Print();
    return gFailed ? 1 : 0;
}

#ifdef VELTA_BENCH_UI
// The status register window's tick: one exchange and the 32 value labels, over a pty
// without wire timing; set against the bare exchange and the 500 ms tick interval. The tick
// runs on the session's worker; it is timed from the tick to its shown end.
void BenchStatusPoll(int n) {
    Rig rig;
    if (!rig.Open(Transport::OrbisPty, kCode9600, false)) {
        gFailed = true;
        return;
    }
    TForm15 form;
    form.SetSession(&rig.Session());
    form.SetData(&rig.Data());
    form.Timer()->stop();  // ticks come from here only
    form.show();
    QCoreApplication::processEvents();
    std::vector<double> bare, ticks;
    for (int i = 0; i < n; ++i) {
        std::array<uint8_t, 4> bytes{};
        QuietView view;
        auto start = Clock::now();
        StatReg::Poll(rig.Session(), rig.Data(), rig.Data().ModuleAddress, bytes, view);
        bare.push_back(Seconds(Clock::now() - start).count());
        start = Clock::now();
        form.Timer1Timer();
        while (form.Busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();  // the labels' repaint
        ticks.push_back(Seconds(Clock::now() - start).count());
    }
    form.close();
    gRows.push_back({"status poll, exchange only (pty, no timing)", n, Median(bare), 0, 0, ""});
    gRows.push_back({"status poll, tick to shown labels (worker)", n, Median(ticks), 0, 0, ""});
    char share[64];
    std::snprintf(share, sizeof share, "%.3f %% of the 500 ms tick", Median(ticks) / 0.5 * 100);
    gRows.back().note = share;
}

// What the traffic tap and an open monitor window add to one exchange (pty, no wire timing).
// Exchanges run on a thread of their own while the window thread drains and shows them;
// rounds with and without the monitor alternate, so that drift of a shared machine falls on
// both.
void BenchTrafficMonitor(int rounds, int perRound) {
    Rig rig;
    if (!rig.Open(Transport::OrbisPty, kCode9600, false)) {
        gFailed = true;
        return;
    }
    std::vector<double> without, with;
    auto run = [&](std::vector<double>& times) {
        std::atomic<bool> done{false};
        std::atomic<int> failures{0};
        std::thread exchanges([&] {
            for (int i = 0; i < perRound; ++i) {
                const auto start = Clock::now();
                if (!rig.Exchange()) ++failures;
                times.push_back(Seconds(Clock::now() - start).count());
            }
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        exchanges.join();
        if (failures > 0) gFailed = true;
        QCoreApplication::processEvents();
    };
    size_t shown = 0;
    for (int r = 0; r < rounds; ++r) {
        run(without);
        auto* monitor = new TFormProvoz(rig.Session());
        monitor->show();
        run(with);
        monitor->Drain();
        shown += monitor->History().Size();
        delete monitor;
    }
    if (shown != static_cast<size_t>(rounds * perRound)) {
        std::fprintf(stderr, "traffic monitor showed %zu of %d exchanges\n", shown,
                     rounds * perRound);
        gFailed = true;
    }
    Row row{"exchange with the traffic monitor open (pty, no timing)",
            static_cast<int>(with.size()),
            Median(with),
            Median(without),
            1.10,
            ""};
    row.note = "model: the same exchange without the monitor";
    gRows.push_back(row);
}

// The window thread's longest stall while something runs: a 5 ms timer on the window thread
// whose lateness (gap between two timeouts beyond 5 ms) is recorded.
class StallProbe {
public:
    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            worst_ = std::max(worst_, Seconds(now - last_).count() - 0.005);
            last_ = now;
        });
    }
    void Start() {
        worst_ = 0;
        last_ = Clock::now();
        timer_.start();
    }
    // Runs the event loop until done() holds or limit seconds have passed; gives the worst
    // lateness seen.
    double RunUntil(const std::function<bool()>& done, double limit) {
        const auto until =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(limit));
        while (!done() && Clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        timer_.stop();
        return std::max(worst_, 0.0);
    }

private:
    QTimer timer_;
    Clock::time_point last_;
    double worst_ = 0;
};

constexpr double kStallGoal = 0.020;

void StallRow(const std::string& what, const std::vector<double>& stalls, const std::string& note) {
    Row row{what,
            static_cast<int>(stalls.size()),
            *std::max_element(stalls.begin(), stalls.end()),
            0,
            0,
            note};
    row.limit = kStallGoal;
    gRows.push_back(row);
}

// The output configuration's "Zapsat" (20 bytes, 40 exchanges) at 9600 Bd with wire timing.
void BenchStallConfigWrite(int runs) {
    Rig rig;
    if (!rig.Open(Transport::OrbisPty, kCode9600, true)) {
        gFailed = true;
        return;
    }
    std::vector<double> stalls;
    double took = 0;
    for (int i = 0; i < runs; ++i) {
        TForm4 form;
        form.SetSession(&rig.Session());
        form.SetData(&rig.Data());
        form.show();
        QCoreApplication::processEvents();
        StallProbe probe;
        probe.Start();
        const auto start = Clock::now();
        form.Button1Click();
        stalls.push_back(probe.RunUntil([&] { return !form.Busy(); }, 30));
        took = Seconds(Clock::now() - start).count();
        const QString status = form.findChild<QLabel*>(QStringLiteral("StatusBar1Panel0"))->text();
        if (status != QStringLiteral(" Konfigurace zapsána.")) {
            std::fprintf(stderr, "config write: \"%s\"\n", status.toUtf8().constData());
            gFailed = true;
        }
    }
    char note[64];
    std::snprintf(note, sizeof note, "the write took %.2f s", took);
    StallRow("window stall, config write 40 exch. 9600 Bd wire", stalls, note);
}

// The meter calibration window running all four outputs (the run above) while a 5 ms timer
// on the window thread records its worst lateness.
void BenchStallMeterCalibration() {
    Rig rig;
    if (!rig.Open(Transport::OrbisPty, kCode9600, true, MeterArgs())) {
        gFailed = true;
        return;
    }
    TFormKalibraceMeridlem form;
    form.SetSession(&rig.Session());
    form.SetData(&rig.Data());
    form.show();
    form.findChild<QComboBox*>(QStringLiteral("ComboMeridlo"))->setCurrentIndex(1);
    form.findChild<QLineEdit*>(QStringLiteral("EditAdresa"))
        ->setText(QStringLiteral("127.0.0.1:%1").arg(rig.MeterPort()));
    form.findChild<QLineEdit*>(QStringLiteral("EditKanaly"))
        ->setText(QStringLiteral("101,102,103,104"));
    QCoreApplication::processEvents();
    StallProbe probe;
    probe.Start();
    const auto start = Clock::now();
    form.ButtonStartClick();
    const double stall = probe.RunUntil([&] { return !form.Busy(); }, 120);
    const double took = Seconds(Clock::now() - start).count();
    if (!form.Record() || !form.Record()->pass) {
        std::fprintf(stderr, "meter calibration window: the run did not pass\n");
        gFailed = true;
    }
    char note[64];
    std::snprintf(note, sizeof note, "the run took %.1f s", took);
    StallRow("window stall, meter calibration 4 outputs 9600 Bd", {stall}, note);
}

// The status monitor polling a module that answers nothing, for three seconds.
void BenchStallSilentMonitor() {
    Rig rig;
    if (!rig.Open(Transport::OrbisPty, kCode9600, false)) {
        gFailed = true;
        return;
    }
    rig.Command("fault drop-all");
    TForm15 form;
    form.SetSession(&rig.Session());
    form.SetData(&rig.Data());
    form.show();
    StallProbe probe;
    probe.Start();
    double stall = probe.RunUntil([] { return false; }, 3.0);
    // Closing while a poll waits for its reply: the dialog stays until that one exchange has
    // timed out (at most one wait time), without stalling the window either.
    probe.Start();
    stall = std::max(stall, probe.RunUntil([&] { return form.Busy(); }, 2.0));
    probe.Start();
    const auto start = Clock::now();
    form.close();
    const double closing = probe.RunUntil([&] { return form.isHidden(); }, 5.0);
    char note[64];
    std::snprintf(note, sizeof note, "3 s of polls; closing took %.2f s",
                  Seconds(Clock::now() - start).count());
    StallRow("window stall, status monitor, silent module", {stall, closing}, note);
}

// "Inicializace připojení" against a module that answers nothing.
void BenchStallSilentConnect() {
    Rig rig;
    if (!rig.Open(Transport::OrbisPty, kCode9600, false)) {
        gFailed = true;
        return;
    }
    rig.Command("fault drop-all");
    TFormPripojeni form;
    form.SetSession(&rig.Session());
    form.SetData(&rig.Data());
    form.show();
    QCoreApplication::processEvents();
    StallProbe probe;
    probe.Start();
    const auto start = Clock::now();
    form.Button1Click();
    const double stall = probe.RunUntil([&] { return !form.Busy(); }, 10.0);
    if (rig.Data().Connected) gFailed = true;
    char note[64];
    std::snprintf(note, sizeof note, "the attempt took %.2f s",
                  Seconds(Clock::now() - start).count());
    StallRow("window stall, connection attempt, silent module", {stall}, note);
}
#endif

// Runs the start-up probe beside this program n times: median start to first exposed main
// window, measured from the spawn and inside the probe, and its peak memory.
void BenchStartup(int n) {
    const std::string probe = VeltaBinDir() + "/velta_bench_start";
    if (access(probe.c_str(), X_OK) != 0) return;
    TempDir dir;
    std::vector<double> whole, inside, peak;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (int i = 0; i < n; ++i) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) break;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string settings = dir.File("W_velta.ini");
        char* argv[] = {const_cast<char*>(probe.c_str()), const_cast<char*>(settings.c_str()),
                        nullptr};
        pid_t pid = -1;
        const auto start = Clock::now();
        const int spawned = posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            break;
        }
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        const double seen = Seconds(Clock::now() - start).count();
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        long long insideUs = 0;
        long peakKb = 0;
        if (std::sscanf(line.c_str(), "exposed %lld %ld", &insideUs, &peakKb) != 2) {
            std::fprintf(stderr, "start-up probe: \"%s\"\n", line.c_str());
            gFailed = true;
            break;
        }
        whole.push_back(seen);
        inside.push_back(static_cast<double>(insideUs) / 1e6);
        peak.push_back(static_cast<double>(peakKb));
    }
    if (whole.empty()) return;
    char note[64];
    std::snprintf(note, sizeof note, "peak memory (ru_maxrss) %.1f MB", Median(peak) / 1024);
    gRows.push_back({"start to shown main window (spawn, offscreen)",
                     static_cast<int>(whole.size()), Median(whole), 0, 0, note});
    gRows.push_back({"  of it QApplication + TForm1 + show + expose",
                     static_cast<int>(inside.size()), Median(inside), 0, 0, ""});
}

// A bus scan over a simulated line with wire timing, the scan opening COM1 itself. Gives the
// outcome, the clean answers (address, speed) and the duration of every silent probe.
struct ScanRun {
    ScanOutcome outcome;
    std::vector<std::pair<int, uint32_t>> found;
    std::vector<double> silent;  // s
    int otherAnswers = 0;
};

bool RunScan(const std::vector<std::string>& modules, bool modbus, std::vector<uint8_t> speeds,
             ScanRun* run, const std::vector<std::string>& line = {"--wire-timing"},
             uint8_t lastAddress = 255, bool throughSer2Net = false) {
    TempDir dir;
    SimProcess sim;
    std::vector<std::string> args = {"--pty", dir.File("COM1")};
    args.insert(args.end(), line.begin(), line.end());
    if (modbus) args.insert(args.end(), {"--protocol", "modbus"});
    for (const std::string& m : modules) args.insert(args.end(), {"--module", m});
    std::string error;
    if (!sim.Start(VeltaBinDir() + "/velta-sim", args, &error)) {
        std::fprintf(stderr, "velta-sim: %s\n", error.c_str());
        gFailed = true;
        return false;
    }
    setenv("VELTA_COM1", sim.PtyLink().c_str(), 1);
    Ser2NetProcess server;
    if (throughSer2Net) {
        if (!server.Start(dir.Path(), sim.PtyLink(), Ser2NetProcess::Mode::Rfc2217, 0, &error)) {
            std::fprintf(stderr, "ser2net: %s\n", error.c_str());
            gFailed = true;
            return false;
        }
        setenv("VELTA_COM1", server.Url().c_str(), 1);
    }
    ModuleSession session;
    std::mutex mutex;
    session.Subscribe([&](const TrafficRecord& r) {
        if (r.reply.result != deTimeout || !r.probe) return;
        std::lock_guard lock(mutex);
        run->silent.push_back(Seconds(r.duration).count());
    });
    ScanOptions options;
    options.speedCodes = std::move(speeds);
    options.lastAddress = lastAddress;
    options.open.kind = modbus ? itModbusCom : itCom;
    options.open.params[0] = 1;
    options.parityCodes = {0};
    const std::atomic<bool> stop{false};
    ScanCallbacks callbacks{[run](const FoundModule& m) {
                                if (m.clean)
                                    run->found.emplace_back(m.address, m.baud);
                                else
                                    ++run->otherAnswers;
                            },
                            nullptr};
    run->outcome = ScanBus(session, options, callbacks, stop);
    if (run->outcome.result != 0) {
        std::fprintf(stderr, "scan: %s\n", run->outcome.text.c_str());
        gFailed = true;
        return false;
    }
    return true;
}

// The line floor of a scan of 1..255 at the speeds, every address silent.
double ScanFloor(uint8_t kind, const std::vector<uint8_t>& speeds) {
    double floor = 0;
    for (uint8_t code : speeds)
        floor +=
            255 * Seconds(ProbeLineFloor(kind, SpeedCodeToBaud(code), kDefaultAllowanceMs)).count();
    return floor;
}

void BenchScanDeadAddress(bool modbus) {
    ScanRun run;
    if (!RunScan({"0:9600"}, modbus, {kCode9600}, &run)) return;
    const uint8_t kind = modbus ? itModbusCom : itCom;
    const double floor = Seconds(ProbeLineFloor(kind, 9600, kDefaultAllowanceMs)).count();
    char note[96];
    std::snprintf(note, sizeof note, "%s; allowance %u ms, wait %u ms",
                  Median(run.silent) <= 0.025 ? "<= 25 ms: ok" : "over 25 ms: MISSED",
                  kDefaultAllowanceMs, ProbeWaitMs(kind, 9600, kDefaultAllowanceMs));
    if (!modbus && Median(run.silent) > 0.025) gMissed = true;
    gRows.push_back({std::string("scan, silent probe, ") + (modbus ? "Modbus RTU" : "ORBIS-2") +
                         " 9600 Bd wire",
                     static_cast<int>(run.silent.size()), Median(run.silent), floor,
                     modbus ? 0 : 1.10,
                     modbus ? "a first byte may come as late as a 5-byte exception allows" : note});
}

void BenchScanBus(uint8_t speedCode) {
    ScanRun run;
    if (!RunScan({"5:9600", "17:115200", "200:9600"}, false, {speedCode}, &run)) return;
    const uint32_t baud = SpeedCodeToBaud(speedCode);
    std::vector<std::pair<int, uint32_t>> expected;
    for (const auto& m :
         std::vector<std::pair<int, uint32_t>>{{5, 9600}, {17, 115200}, {200, 9600}})
        if (m.second == baud) expected.push_back(m);
    // Found modules cost their three exchanges instead of one silent probe.
    double floor = ScanFloor(itCom, {speedCode});
    for (size_t i = 0; i < expected.size(); ++i)
        floor += 3 * OrbisModel(baud) -
                 Seconds(ProbeLineFloor(itCom, baud, kDefaultAllowanceMs)).count();
    std::string note = run.found == expected && run.otherAnswers == 0 ? "found " : "MISSED: found ";
    for (const auto& m : run.found) note += std::to_string(m.first) + " ";
    note += "of 5, 17 (115200 Bd), 200; nothing else";
    if (run.found != expected || run.otherAnswers != 0) gMissed = true;
    char what[64];
    std::snprintf(what, sizeof what, "scan 1..255, 3 modules, ORBIS-2 %u Bd wire", baud);
    gRows.push_back({what, 1, Seconds(run.outcome.elapsed).count(), floor, 0, note});
}

// The same exchange at 115200 Bd and the same silent probe at 9600 Bd on the simulator's
// pseudo-terminal directly and through ser2net (RFC 2217 on 127.0.0.1): the network line may
// cost at most 1.3 times the direct one.
double ExchangeMedian(const std::string& device, int n) {
    setenv("VELTA_COM1", device.c_str(), 1);
    uint32_t handle = 0;
    InitParamBlock params{};
    params[0] = 1;
    if (DrvInit(itCom, handle, params) != 0 ||
        DrvSetConfig(itCom, handle, 115200, 300, 2, 0) != 0) {
        std::fprintf(stderr, "%s: %s\n", device.c_str(),
                     DrvErrorString(itCom, deOpenFailed).c_str());
        gFailed = true;
        DrvDone(itCom, handle);
        return 0;
    }
    std::vector<double> times;
    for (int i = 0; i < n; ++i) {
        uint8_t d[5] = {}, result = 0xCC;
        MessageBuffer reply{};
        const auto start = Clock::now();
        ModuleRequest(itCom, handle, 1, cmdReadIdent, 0, d[0], d[1], d[2], d[3], d[4], result,
                      reply);
        if (result == 0) times.push_back(Seconds(Clock::now() - start).count());
    }
    DrvDone(itCom, handle);
    if (times.size() != static_cast<size_t>(n)) gFailed = true;
    return Median(times);
}

void BenchNetworkLine() {
    if (!Ser2NetAvailable()) {
        std::fprintf(stderr, "ser2net is not installed: its rows are left out\n");
        return;
    }
    {
        TempDir dir;
        SimProcess sim;
        Ser2NetProcess server;
        std::string error;
        if (!sim.Start(VeltaBinDir() + "/velta-sim",
                       {"--pty", dir.File("COM1"), "--wire-timing", "--module", "1:115200"},
                       &error) ||
            !server.Start(dir.Path(), sim.PtyLink(), Ser2NetProcess::Mode::Rfc2217, 0, &error)) {
            std::fprintf(stderr, "network line: %s\n", error.c_str());
            gFailed = true;
            return;
        }
        const double direct = ExchangeMedian(sim.PtyLink(), 300);
        const double network = ExchangeMedian(server.Url(), 300);
        gRows.push_back({"exchange, ORBIS-2 115200 Bd wire, through ser2net", 300, network, direct,
                         1.3, "model: the same on the pseudo-terminal directly"});
    }
    ScanRun direct, network;
    if (!RunScan({"0:9600"}, false, {kCode9600}, &direct, {"--wire-timing"}, 60) ||
        !RunScan({"0:9600"}, false, {kCode9600}, &network, {"--wire-timing"}, 60, true))
        return;
    gRows.push_back({"scan, silent probe, ORBIS-2 9600 Bd wire, through ser2net",
                     static_cast<int>(network.silent.size()), Median(network.silent),
                     Median(direct.silent), 1.3,
                     "model: the same on the pseudo-terminal directly"});
}

void BenchScanAllSpeedsSilent() {
    ScanRun run;
    const std::vector<uint8_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    if (!RunScan({"0:9600"}, false, all, &run)) return;
    char note[96];
    std::snprintf(note, sizeof note, "%d probes; the 600 Bd pass alone %.1f s of line time",
                  run.outcome.probes, 255 * 10 * 11.0 / 600);
    gRows.push_back({"scan 1..255, all nine speeds, silent line, ORBIS-2", 1,
                     Seconds(run.outcome.elapsed).count(), ScanFloor(itCom, all), 0, note});
}

// The same small scan (1..32 at 9600 Bd, three modules) on a plain pseudo-terminal, through a
// converter that holds bytes back for its 16 ms latency timer, and on the simulator's field mix
// (that timer, a turnaround of 1 to 6 ms, gaps between reply bytes). Every module must be found
// and nothing else; a silent address may cost at most the request's line time, the reply's
// first byte, two latency periods and 10 ms, and on the plain terminal no more than before.
void BenchScanOnLines() {
    const std::vector<std::string> modules = {"3:9600", "11:9600", "24:9600"};
    const std::vector<std::pair<int, uint32_t>> expected = {{3, 9600}, {11, 9600}, {24, 9600}};
    const double floor = Seconds(ProbeLineFloor(itCom, 9600, kDefaultAllowanceMs)).count();
    const double character = 11.0 / 9600;
    struct Line {
        const char* name;
        std::vector<std::string> args;
        double latency;  // s
    } lines[] = {{"plain pty", {"--wire-timing"}, 0},
                 {"--latency 16", {"--wire-timing", "--latency", "16"}, 0.016},
                 {"--field", {"--field"}, 0.016}};
    for (const Line& line : lines) {
        ScanRun run;
        if (!RunScan(modules, false, {kCode9600}, &run, line.args, 32)) continue;
        const bool right = run.found == expected && run.otherAnswers == 0;
        const double worst =
            run.silent.empty() ? 0 : *std::max_element(run.silent.begin(), run.silent.end());
        // The request's line time, the reply's first byte, two latency periods and 10 ms.
        const double limit = 10 * character + character + 2 * line.latency + 0.010;
        const bool plain = line.latency == 0;
        const double median = Median(run.silent);
        const bool met = right && median <= (plain ? 0.025 : limit);
        if (!met) gMissed = true;
        // Silences beyond the probes: addresses asked again with the full wait, when a reply
        // came late or foreign.
        const int again = static_cast<int>(run.silent.size()) -
                          (run.outcome.probes - static_cast<int>(run.found.size()));
        char note[240];
        std::snprintf(note, sizeof note,
                      "%sfound %zu of 3, %d unclean; silent probe median %s (goal %s), worst %s; "
                      "%d silent asked again with the full wait",
                      met ? "" : "MISSED: ", run.found.size(), run.otherAnswers,
                      Time(median).c_str(), Time(plain ? 0.025 : limit).c_str(),
                      Time(worst).c_str(), std::max(again, 0));
        gRows.push_back({std::string("scan 1..32, 3 modules, ORBIS-2 9600 Bd, ") + line.name, 1,
                         Seconds(run.outcome.elapsed).count(),
                         32 * floor + 3 * (3 * OrbisModel(9600) - floor), 0, note});
    }
}

// A site of 30 calibrated modules on one line at 9600 Bd (wire timing). All in order: the check
// against the line time of its exchanges (each recorded module's identification and one read
// of its configuration). Then one module re-addressed to 40 at 19200 Bd and --full: against
// the same scan on its own, the probes of the recorded modules and the read of the moved one.
void BenchSiteCheck() {
    TempDir dir;
    SimProcess sim;
    std::vector<std::string> args = {"--pty", dir.File("COM1"), "--wire-timing"};
    for (int a = 1; a <= 30; ++a)
        args.insert(args.end(),
                    {"--module", std::to_string(a) + ":9600:unit=" + std::to_string(a)});
    std::string error;
    if (!sim.Start(VeltaBinDir() + "/velta-sim", args, &error)) {
        std::fprintf(stderr, "velta-sim: %s\n", error.c_str());
        gFailed = true;
        return;
    }
    setenv("VELTA_COM1", sim.PtyLink().c_str(), 1);
    ModuleSession session;
    std::atomic<int> exchanges{0};
    session.Subscribe([&exchanges](const TrafficRecord&) { ++exchanges; });
    SiteLinkOptions link;
    link.open.kind = itCom;
    link.open.params[0] = 1;
    ScanOptions scan;
    scan.speedCodes = {kCode9600};
    scan.firstAddress = 1;
    scan.lastAddress = 30;
    const std::atomic<bool> stop{false};
    SiteLine line;
    const SiteOutcome saved = SaveSiteLine(session, link, scan, line, {}, stop);
    if (!saved.result.Ok() || line.modules.size() != 30) {
        std::fprintf(stderr, "site save: %s (%zu modules)\n", saved.result.text.c_str(),
                     line.modules.size());
        gFailed = true;
        return;
    }
    exchanges = 0;
    const SiteOutcome quick = CheckSiteLine(session, link, line, false, scan, {}, stop);
    const double model = exchanges * OrbisModel(9600);
    gRows.push_back({"site check, 30 modules in order, 9600 Bd wire", 1,
                     Seconds(quick.elapsed).count(), model, 1.2,
                     std::to_string(exchanges.load()) + " exchanges" +
                         (quick.InOrder() ? "" : "; MISSED: not in order")});
    if (!quick.InOrder()) gMissed = true;

    if (sim.Command("module 17 move 40 19200") != "ok") {
        gFailed = true;
        return;
    }
    ScanOptions full;
    full.speedCodes = {kCode9600, kCode19200};
    std::vector<FoundModule> found;
    ScanOptions alone = full;
    alone.open = link.open;
    const ScanOutcome scanned = ScanBus(
        session, alone, {[&found](const FoundModule& m) { found.push_back(m); }, nullptr}, stop);
    const SiteOutcome moved = CheckSiteLine(session, link, line, true, full, {}, stop);
    // The recorded modules' probes (29 in order, one silent) and the moved one's read.
    const double floor =
        Seconds(scanned.elapsed).count() + Seconds(quick.elapsed).count() + 53 * OrbisModel(19200);
    const bool right = moved.Count(SiteState::Moved) == 1 && moved.Count(SiteState::Ok) == 29 &&
                       moved.findings.size() == 30;
    if (!right) gMissed = true;
    gRows.push_back({"site check --full, one module moved to 19200 Bd", 1,
                     Seconds(moved.elapsed).count(), floor, 1.1,
                     std::string(right ? "" : "MISSED: ") + "model: the scan alone " +
                         Time(Seconds(scanned.elapsed).count()) + " + the check in order"});
}

}  // namespace

int main(int argc, char** argv) {
#ifdef VELTA_BENCH_UI
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ApplyProgramFont();
#else
    (void)argc;
    (void)argv;
#endif
    if (const char* only = getenv("VELTA_BENCH_ONLY")) return RunOnly(only);
    const auto start = Clock::now();
    for (Transport t : {Transport::OrbisPty, Transport::ModbusPty, Transport::Udp}) {
        BenchExchange(t, std::nullopt, t == Transport::ModbusPty ? 500 : 2000);
        BenchExchange(t, kCode9600, 40);
        BenchExchange(t, kCode115200, 300);
    }
    for (Transport t : {Transport::OrbisPty, Transport::ModbusPty}) {
        BenchConfiguration(t, kCode9600, 3);
        BenchConfiguration(t, kCode115200, 5);
    }
    BenchAfterTimeout(10);
    BenchSimFlood();
    BenchSimUdpFlood();
    BenchScanDeadAddress(false);
    BenchScanDeadAddress(true);
    BenchScanBus(kCode9600);
    BenchScanBus(kCode115200);
    BenchScanAllSpeedsSilent();
    BenchScanOnLines();
    BenchNetworkLine();
    BenchSiteCheck();
    BenchListen(2000, false);
    BenchListen(2000, true);
    BenchMeterCalibration();
#ifdef VELTA_BENCH_UI
    BenchStallMeterCalibration();
    BenchStatusPoll(200);
    BenchTrafficMonitor(5, 400);
    BenchStallConfigWrite(3);
    BenchStallSilentMonitor();
    BenchStallSilentConnect();
#endif
    BenchStartup(7);
    unsetenv("VELTA_COM1");
    Print();
    std::printf(
        "\nRows without wire timing: the simulator answers at once (our own cost). Modbus RTU "
        "single\nexchanges are timed after the line has been quiet; in a sequence the driver "
        "keeps 3.5 characters\nof silence before each request. %s\n",
        gMissed ? "A goal was MISSED." : "Every goal met.");
    std::printf("whole run %.1f s\n", Seconds(Clock::now() - start).count());
    return gFailed ? 1 : 0;
}
