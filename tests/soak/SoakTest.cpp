// Faults under load: thousands of exchanges through ModuleRequest and the real driver
// libraries against velta-sim while it drops frames, damages CRCs, delays replies, sends
// garbage and answers late (past the wait time, on the serial lines and over UDP). Every
// success must carry exactly the simulator's data, every failure must be a code, and the
// process must end with what it started with.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/Dekl.h"
#include "connection/Pripojeni.h"
#include "drivers/VeltaDriver.h"
#include "link/RBxxx.h"
#include "tests/support/SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

int OpenFdCount() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n - 1;  // the descriptor of the listing itself
}

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Configuration bytes the reads check: set through the control channel, never written by
// the soak. Scratch bytes: written by the soak, their value tracked.
constexpr int kReadBase = 1000;
constexpr int kReadCount = 64;
constexpr int kScratchBase = 2000;
constexpr int kScratchCount = 8;
constexpr std::array<uint8_t, 4> kStatus = {0x12, 0x34, 0x56, 0x78};

uint8_t ReadByteValue(int address) { return static_cast<uint8_t>((address * 37 + 11) & 0xFF); }

struct Phase {
    const char* name;
    uint8_t kind;
    std::vector<std::string> simArgs;  // besides the transport
    uint8_t speedCode;                 // the module's and the link's
    int exchanges;
    uint32_t waitMs;                  // the driver's wait
    std::vector<std::string> faults;  // on for the whole phase
    bool lateReplies;                 // now and then a reply past the wait time
    bool stretches = true;            // short stretches of garbage and of delayed replies
};

// How late the replies of a "late" stretch come, in turn: past the wait time by half a wait
// time up to three wait times after the request.
constexpr int kLateDelaysMs[] = {150, 215, 250, 300};

struct Counts {
    int successes = 0;
    std::map<int, int> failures;  // result code -> count
    int wrongData = 0;
    Clock::duration longest{};
    Clock::duration total{};
};

// Names of the driver codes a soak meets, for the printed counts.
const char* CodeName(int code) {
    switch (code) {
        case deTimeout:
            return "time-out";
        case deShortReply:
            return "short reply";
        case deBadCrc:
            return "bad CRC";
        case deWrongEcho:
            return "wrong echo";
        case deBadReply:
            return "bad reply";
        default:
            return "other";
    }
}

class FaultSoak : public ::testing::Test {
protected:
    void RunPhase(const Phase& phase, Counts& counts);

private:
    bool Open(const Phase& phase);
    void Close(const Phase& phase);
    void Exchange(const Phase& phase, int i, Counts& counts);
    void Fault(const std::string& words) {
        EXPECT_EQ(sim_.Command("fault " + words), "ok") << words;
    }

    TempDir dir_;
    SimProcess sim_;
    uint32_t handle_ = 0;
    // Scratch byte -> the values it may hold (a failed write may or may not have landed).
    std::map<int, std::set<uint8_t>> scratch_;
    uint32_t rng_ = 12345;
};

bool FaultSoak::Open(const Phase& phase) {
    std::vector<std::string> args = phase.simArgs;
    const bool lan = phase.kind == itLan;
    std::string error;
    if (phase.speedCode != 4) {
        // The module takes its speed from its memory at start.
        const std::string memory = dir_.File("memory.bin");
        if (!sim_.Start(VeltaBinDir() + "/velta-sim", {"--udp", "127.0.0.1:0", "--memory", memory},
                        &error) ||
            sim_.Command("mem 62 " + std::to_string(phase.speedCode)) != "ok") {
            ADD_FAILURE() << error;
            return false;
        }
        sim_.Stop();
        args.insert(args.end(), {"--memory", memory});
    }
    if (lan) {
        args.insert(args.end(), {"--udp", "127.0.0.1:0"});
    } else {
        args.insert(args.end(), {"--pty", dir_.File("COM1")});
    }
    if (!sim_.Start(VeltaBinDir() + "/velta-sim", args, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    if (!lan) setenv("VELTA_COM1", sim_.PtyLink().c_str(), 1);

    // What ConnectModule does, but with the LAN time-out below the dialog's floor of 1000 ms,
    // so that the dropped datagrams keep the soak short.
    InitParamBlock params{};
    if (lan) {
        params[1] = sim_.UdpPort();
        params[2] = phase.waitMs;
        params[3] = 4;
    } else {
        params[0] = 1;
    }
    int r = DrvInit(phase.kind, handle_, params, lan ? "127.0.0.1" : "");
    EXPECT_EQ(r, 0) << DrvErrorString(phase.kind, r);
    if (r != 0) return false;
    r = DrvSetConfig(phase.kind, handle_, SpeedCodeToBaud(phase.speedCode), phase.waitMs, 2,
                     ParityToDriverCode(2));
    EXPECT_EQ(r, 0) << DrvErrorString(phase.kind, r);
    if (r != 0) return false;

    // A memory file keeps what an earlier phase wrote: every byte the soak checks is set here.
    bool ok = true;
    const auto set = [&](const std::string& line) {
        const std::string reply = sim_.Command(line);
        EXPECT_EQ(reply, "ok") << line;
        ok = ok && reply == "ok";
    };
    for (int a = kReadBase; a < kReadBase + kReadCount; ++a)
        set("mem " + std::to_string(a) + " " + std::to_string(ReadByteValue(a)));
    scratch_.clear();
    for (int a = kScratchBase; a < kScratchBase + kScratchCount; ++a) {
        set("mem " + std::to_string(a) + " 0");
        scratch_[a] = {0};
    }
    set("status 18 52 86 120");
    for (const std::string& f : phase.faults) set("fault " + f);
    return ok;
}

// One exchange of a mix: status reads, configuration reads, scratch writes.
void FaultSoak::Exchange(const Phase& phase, int i, Counts& counts) {
    rng_ = rng_ * 1103515245u + 12345u;
    const uint32_t pick = (rng_ >> 8) % 100;

    uint8_t command, param = 0, d1 = 0, d2 = 0, d3 = 0, d4 = 0, d5 = 0;
    int address = 0;
    uint8_t written = 0;
    if (pick < 25) {
        command = cmdReadStatus;
    } else if (pick < 85) {
        command = cmdReadConfig;
        address = kReadBase + static_cast<int>((rng_ >> 16) % kReadCount);
        if (pick >= 75) address = kScratchBase + static_cast<int>((rng_ >> 16) % kScratchCount);
    } else {
        command = cmdWriteConfig;
        address = kScratchBase + static_cast<int>((rng_ >> 16) % kScratchCount);
        written = static_cast<uint8_t>(i * 7 + 1);
        d4 = d5 = written;
    }
    if (address != 0) {
        param = static_cast<uint8_t>(address >> 8);
        d2 = d3 = static_cast<uint8_t>(address & 0xFF);
    }
    const uint8_t sentD2 = d2, sentD3 = d3;

    uint8_t result = 0xFF;
    MessageBuffer reply{};
    const auto start = Clock::now();
    ModuleRequest(phase.kind, handle_, 1, command, param, d1, d2, d3, d4, d5, result, reply);
    counts.longest = std::max(counts.longest, Clock::now() - start);

    if (command == cmdWriteConfig) {
        // Landed or not: only a success settles it.
        if (result == 0)
            scratch_[address] = {written};
        else
            scratch_[address].insert(written);
    }
    if (result != 0) {
        ++counts.failures[result];
        // A failure writes zeros, never a part of a reply.
        EXPECT_TRUE(d1 == 0 && d2 == 0 && d3 == 0 && d4 == 0 && d5 == 0) << "exchange " << i;
        return;
    }
    ++counts.successes;

    bool right = d1 == 0;
    if (command == cmdReadStatus) {
        right =
            right && d2 == kStatus[0] && d3 == kStatus[1] && d4 == kStatus[2] && d5 == kStatus[3];
    } else {
        right = right && d2 == sentD2 && d3 == sentD3;
        if (command == cmdWriteConfig) {
            right = right && d4 == written && d5 == written;
        } else if (address < kScratchBase) {
            right = right && d4 == ReadByteValue(address) && d5 == 0;
        } else {
            right = right && scratch_[address].contains(d4) && d5 == 0;
            if (right) scratch_[address] = {d4};
        }
    }
    if (!right) {
        ++counts.wrongData;
        ADD_FAILURE() << phase.name << " exchange " << i << " command " << int(command)
                      << " address " << address << " accepted a wrong reply: " << int(d1) << " "
                      << int(d2) << " " << int(d3) << " " << int(d4) << " " << int(d5);
    }
}

void FaultSoak::RunPhase(const Phase& phase, Counts& counts) {
    const auto start = Clock::now();
    if (!Open(phase)) {
        Close(phase);
        return;
    }
    for (int i = 0; i < phase.exchanges; ++i) {
        // Short stretches of garbage and of delayed replies, a few percent of the exchanges.
        const int step = phase.stretches ? i % 100 : -1;
        if (step == 40) Fault("garbage 3");
        if (step == 43) Fault("garbage 0");
        if (step == 70) Fault("delay 30");
        if (step == 73) Fault("delay 0");
        // Longer than the wait: the reply arrives while the next request waits for its own.
        // UDP: one late datagram; a serial line: three replies in a row, from 50 ms past the
        // wait up to three wait times late, a different lateness each hundred exchanges.
        const bool lan = phase.kind == itLan;
        if (phase.lateReplies && lan && step == 55)
            Fault("late " + std::to_string(phase.waitMs + 100));
        if (phase.lateReplies && lan && step == 85) Fault("late 20");
        if (phase.lateReplies && !lan && step == 55)
            Fault("delay " + std::to_string(kLateDelaysMs[(i / 100) % std::size(kLateDelaysMs)]));
        if (phase.lateReplies && !lan && step == 58) Fault("delay 0");
        Exchange(phase, i, counts);
    }
    Fault("none");
    // The module's memory agrees with every write the soak saw succeed.
    for (const auto& [address, values] : scratch_) {
        const std::string reply = sim_.Command("mem " + std::to_string(address));
        if (reply.rfind("ok ", 0) != 0) {
            ADD_FAILURE() << reply;
            continue;
        }
        EXPECT_TRUE(values.contains(static_cast<uint8_t>(std::stoi(reply.substr(3)))))
            << "scratch byte " << address << " holds " << reply;
    }
    Close(phase);
    counts.total = Clock::now() - start;
}

void FaultSoak::Close(const Phase& phase) {
    if (handle_ != 0) {
        EXPECT_EQ(DrvDone(phase.kind, handle_), 0);
    }
    handle_ = 0;
    sim_.Stop();
    unsetenv("VELTA_COM1");
}

void Print(const Phase& phase, const Counts& c) {
    const auto ms = [](Clock::duration d) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::printf(
        "%-12s exchanges %5d  successes %5d  wrong data %d  longest %4lld ms  in %5lld ms"
        "  failures:",
        phase.name, phase.exchanges, c.successes, c.wrongData, ms(c.longest), ms(c.total));
    const char* separator = " ";
    for (const auto& [code, n] : c.failures) {
        std::printf("%s%d %s x%d", separator, code, CodeName(code), n);
        separator = ", ";
    }
    std::printf("\n");
    std::fflush(stdout);
}

TEST_F(FaultSoak, EveryExchangeEndsRightAndNothingLeaks) {
    const std::vector<std::string> faults = {"drop-rate 1 7", "crc-rate 3 11"};
    // The simulator on a pseudo-terminal answers at once: a wait of 100 ms (the program sets
    // 500) keeps the time-outs, and the quiet the driver keeps after each failure, short.
    constexpr uint32_t kSerialWaitMs = 100;
    const std::vector<Phase> phases = {
        {"ORBIS-2 pty", itCom, {}, 4, 2000, kSerialWaitMs, faults, false},
        // At 115200 Bd: the driver keeps the request's line time and 3.5 characters of
        // silence before the next request, 20 ms at 9600 Bd on a line that is really instant.
        {"Modbus pty",
         itModbusCom,
         {"--protocol", "modbus"},
         8,
         1000,
         kSerialWaitMs,
         faults,
         false},
        // The same with 3 % of the replies 150 to 300 ms late, mixed with the faults above:
        // without a transaction number only the driver's hold keeps them apart.
        {"ORBIS-2 late", itCom, {}, 4, 1000, kSerialWaitMs, faults, true},
        {"Modbus late", itModbusCom, {"--protocol", "modbus"}, 8, 600, kSerialWaitMs, faults, true},
        // The field's line: a converter's 16 ms latency timer, the module's varying turnaround
        // and gaps between its bytes, with the faults and late replies above.
        {"ORBIS-2 field", itCom, {"--field"}, 5, 600, kSerialWaitMs, faults, true},
        {"Modbus field",
         itModbusCom,
         {"--protocol", "modbus", "--field"},
         8,
         600,
         kSerialWaitMs,
         faults,
         true},
        // A damaged datagram is dropped and the wait goes on: over UDP every fault ends in a
        // time-out, kept short here.
        {"ORBIS-2 UDP", itLan, {}, 4, 2000, 150, {"drop-rate 1 5", "crc-rate 2 13"}, true},
    };

    const int fdsAtStart = OpenFdCount();
    // One short round of each first: libraries loaded once and allocator pools grown belong
    // to the start, not to the soak.
    for (Phase warm : phases) {
        warm.exchanges = 50;
        warm.faults.clear();
        warm.lateReplies = false;
        Counts ignored;
        RunPhase(warm, ignored);
        ASSERT_FALSE(HasFailure()) << warm.name;
    }
    const long rssAtStart = ResidentKb();

    for (const Phase& phase : phases) {
        Counts counts;
        RunPhase(phase, counts);
        Print(phase, counts);
        EXPECT_EQ(counts.wrongData, 0) << phase.name;
        EXPECT_EQ(
            counts.successes +
                [&] {
                    int n = 0;
                    for (const auto& f : counts.failures) n += f.second;
                    return n;
                }(),
            phase.exchanges)
            << phase.name;
        // The faults must have been met, or the soak proves nothing.
        EXPECT_GT(counts.successes, 0) << phase.name;
        EXPECT_GE(phase.exchanges - counts.successes, phase.exchanges / 100) << phase.name;
        EXPECT_GT(counts.successes, phase.exchanges * 8 / 10) << phase.name;
        // A hang guard, not a speed check: nothing waits much past its own time-out.
        EXPECT_LT(counts.longest, std::chrono::milliseconds(phase.waitMs + 2000)) << phase.name;
    }

    EXPECT_EQ(OpenFdCount(), fdsAtStart);
    const long rssAtEnd = ResidentKb();
    std::printf("open descriptors %d -> %d, VmRSS %ld kB -> %ld kB\n", fdsAtStart, OpenFdCount(),
                rssAtStart, rssAtEnd);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory in quarantine, so the resident size says nothing
    // there; LeakSanitizer checks for leaks at exit instead.
    (void)rssAtEnd;
#else
    EXPECT_LE(rssAtEnd - rssAtStart, 512) << "kB grown over the soak";
#endif
}

// Every reply late, from half a wait time past the wait to three wait times after the
// request: no exchange may succeed with another request's data. On a serial line only the
// driver's hold keeps such replies apart, over UDP the transaction number.
TEST_F(FaultSoak, VeryLateRepliesAreNeverTaken) {
#if defined(__SANITIZE_ADDRESS__)
    // The rule's edge is three wait times; under the sanitizer the simulator's replies come
    // later than the delay it was given, past that edge, so the figure says nothing there.
    GTEST_SKIP() << "timing figure: measured in the normal build";
#endif
    constexpr uint32_t kWaitMs = 100;
    constexpr int kExchanges = 25;
    struct Line {
        const char* name;
        uint8_t kind;
        std::vector<std::string> simArgs;
        uint8_t speedCode;
    };
    const Line lines[] = {{"ORBIS-2 pty", itCom, {}, 4},
                          {"Modbus pty", itModbusCom, {"--protocol", "modbus"}, 8},
                          {"ORBIS-2 UDP", itLan, {}, 4},
                          {"ORBIS-2 field", itCom, {"--field"}, 4},
                          {"Modbus field", itModbusCom, {"--protocol", "modbus", "--field"}, 8}};
    for (const Line& line : lines) {
        for (const int delay : kLateDelaysMs) {
            const std::string name = std::string(line.name) + " " + std::to_string(delay) + " ms";
            const Phase phase{name.c_str(),
                              line.kind,
                              line.simArgs,
                              line.speedCode,
                              kExchanges,
                              kWaitMs,
                              {"delay " + std::to_string(delay)},
                              false,
                              false};
            Counts counts;
            RunPhase(phase, counts);
            Print(phase, counts);
            EXPECT_EQ(counts.wrongData, 0) << name;
            int failures = 0;
            for (const auto& f : counts.failures) failures += f.second;
            EXPECT_EQ(counts.successes + failures, kExchanges) << name;
        }
    }
}

}  // namespace
