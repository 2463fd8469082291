// The Windows build under Wine against velta-sim (a Linux program): velta.exe end to end, the
// seven DLLs through their exports, the late-reply guard, and the Windows test programs. The
// simulator's pseudo-terminal is a COM port of the prefix through its dosdevices/comN link;
// each case has COM ports of its own, so that cases may run side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/SimProcess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string WindowsBin() {
    const char* dir = std::getenv("VELTA_WINDOWS_BIN");
    return dir != nullptr && *dir ? dir : VELTA_WINDOWS_BIN;
}

std::string Prefix() { return VELTA_WINE_PREFIX; }

bool OnPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Why the cases cannot run here; empty when they can.
std::string MissingPiece() {
    if (!OnPath("wine")) return "Wine není nainstalováno (wine, wine64)";
    if (!fs::exists(WindowsBin() + "/velta.exe"))
        return "chybí sestavení pro Windows v " + WindowsBin() + " (scripts/windows)";
    if (!fs::exists(Prefix() + "/dosdevices/c:"))
        return "chybí prefix Wine " + Prefix() + " (test wine_prefix_setup)";
    return {};
}

#define SKIP_WITHOUT_WINE()                            \
    do {                                               \
        const std::string missing = MissingPiece();    \
        if (!missing.empty()) GTEST_SKIP() << missing; \
    } while (false)

// A Windows program under Wine as a child: its input and output through pipes, ended by pid.
class WineProgram {
public:
    ~WineProgram() { Stop(); }

    bool Start(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            setenv("WINEPREFIX", Prefix().c_str(), 1);
            setenv("WINEDEBUG", "-all", 1);
            unsetenv("VELTA_COM1");
            std::vector<char*> argv;
            std::vector<std::string> all = {"wine", WindowsBin() + "/" + args.front()};
            all.insert(all.end(), args.begin() + 1, args.end());
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            if (chdir(WindowsBin().c_str()) != 0) _exit(126);
            execvp("wine", argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        return pid_ > 0;
    }

    void Send(const std::string& line) {
        const std::string bytes = line + "\n";
        ASSERT_EQ(write(toChild_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The next line of its output, waiting up to timeoutMs; false at its end or the time-out.
    bool ReadLine(std::string& line, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                buffer_.erase(0, nl + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0) return false;
            pollfd p{fromChild_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(fromChild_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Everything it writes until it ends, and its exit code (-1: killed at the time-out).
    int Finish(std::string& output, int timeoutMs) {
        std::string line;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (!ReadLine(line, static_cast<int>(left))) break;
            output += line + "\n";
        }
        output += buffer_;
        buffer_.clear();
        return Stop();
    }

    int Stop() {
        if (toChild_ >= 0) close(toChild_);
        toChild_ = -1;
        if (pid_ <= 0) return status_;
        // Its output ends a little before the process does: up to 10 s for its exit code.
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 1000 && (ended = waitpid(pid_, &status, WNOHANG)) == 0; ++i)
            usleep(10000);
        if (ended == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status_ = -1;
        } else {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        pid_ = -1;
        if (fromChild_ >= 0) close(fromChild_);
        fromChild_ = -1;
        return status_;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
    int status_ = -1;
};

struct WineRun {
    int code;
    std::string out;
};

WineRun RunWindows(const std::vector<std::string>& args, int timeoutMs = 120000) {
    WineProgram p;
    WineRun r{-1, {}};
    if (!p.Start(args)) return r;
    r.code = p.Finish(r.out, timeoutMs);
    return r;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A simulator on a pseudo-terminal published in the prefix as COM<n>.
class SimOnCom {
public:
    ~SimOnCom() {
        sim.Stop();
        if (!link_.empty()) fs::remove(link_);
    }

    bool Start(int com, std::vector<std::string> args, std::string& error) {
        args.insert(args.begin(), {"--pty", dir_.File("COM" + std::to_string(com))});
        if (!sim.Start(VeltaBinDir() + "/velta-sim", args, &error)) return false;
        link_ = Prefix() + "/dosdevices/com" + std::to_string(com);
        std::error_code ignored;
        fs::remove(link_, ignored);
        fs::create_symlink(sim.PtyLink(), link_, ignored);
        return !ignored;
    }

    // A path in the temporary folder as a Windows program names it (Wine's Z: drive).
    std::string WindowsPath(const std::string& name) const { return "Z:" + dir_.File(name); }
    std::string File(const std::string& name) const { return dir_.File(name); }

    SimProcess sim;

private:
    TempDir dir_;
    std::string link_;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

}  // namespace

TEST(WineVelta, IdentNamesTheSimulatedModuleOnCom3) {
    SKIP_WITHOUT_WINE();
    SimOnCom sim;
    std::string error;
    ASSERT_TRUE(sim.Start(3, {"--ident", "WINETEST", "--fw", "2.07"}, error)) << error;
    const WineRun r = RunWindows({"velta.exe", "--port", "3", "ident"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "WINETEST v.2.07")) << r.out;
    EXPECT_TRUE(Has(r.out, "COM3 (ORBIS-2)")) << r.out;
    // No English catalogue here yet: said so, and every text stays Czech.
    const WineRun english = RunWindows({"velta.exe", "--lang", "en", "--port", "3", "ident"});
    ASSERT_EQ(english.code, 0) << english.out;
    EXPECT_TRUE(Has(english.out, "English is not available")) << english.out;
    EXPECT_TRUE(Has(english.out, "Modul:")) << english.out;
    // A port nobody serves: a Czech reason, not a crash.
    const WineRun missing = RunWindows({"velta.exe", "--port", "40", "ident"});
    EXPECT_NE(missing.code, 0);
    EXPECT_TRUE(Has(missing.out, "COM40")) << missing.out;
}

// Three modules at two speeds over the serial line, and the same bus behind the LAN
// converter (UDP on 127.0.0.1).
TEST(WineVelta, ScanFindsAThreeModuleBusOnCom4AndOverUdp) {
    SKIP_WITHOUT_WINE();
    SimOnCom sim;
    std::string error;
    ASSERT_TRUE(sim.Start(4,
                          {"--udp", "127.0.0.1:0", "--module", "5:19200", "--module", "17:9600",
                           "--module", "9:9600"},
                          error))
        << error;
    WineRun r = RunWindows({"velta.exe", "--port", "4", "--json", "scan", "--speeds", "9600,19200",
                            "--addresses", "1-20"});
    ASSERT_EQ(r.code, 0) << r.out;
    std::vector<std::string> lines;
    for (const std::string& l : Lines(r.out))
        if (!l.empty() && l.front() == '{') lines.push_back(l);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_TRUE(Has(lines[0], "\"address\":9")) << lines[0];
    EXPECT_TRUE(Has(lines[1], "\"address\":17")) << lines[1];
    EXPECT_TRUE(Has(lines[2], "\"address\":5")) << lines[2];
    EXPECT_TRUE(Has(lines[2], "\"speed_Bd\":19200")) << lines[2];
    EXPECT_TRUE(Has(lines[3], "\"found\":3")) << lines[3];

    r = RunWindows({"velta.exe", "--kind", "rb340", "--ip", "127.0.0.1", "--udp-port",
                    std::to_string(sim.sim.UdpPort()), "scan", "--addresses", "1-20", "--speeds",
                    "9600"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "adresa 17, 9600 Bd: VELTA-AO v.1.03")) << r.out;
    EXPECT_TRUE(Has(r.out, "Nalezeno modulů: 3")) << r.out;
}

// A profile saved from the module, the module changed, the profile put back: the changed
// bytes hold their old values again and nothing else was touched.
TEST(WineVelta, BackupThenRestoreRoundTripsAProfileOnCom6) {
    SKIP_WITHOUT_WINE();
    SimOnCom sim;
    std::string error;
    ASSERT_TRUE(sim.Start(6, {}, error)) << error;
    auto mem = [&](int address) { return sim.sim.Command("mem " + std::to_string(address)); };
    auto set = [&](int address, int value) {
        ASSERT_EQ(sim.sim.Command("mem " + std::to_string(address) + " " + std::to_string(value)),
                  "ok");
    };
    set(2, 0x13);
    set(72, 0x10);
    set(73, 0x27);
    const std::vector<int> watched = {0, 2, 3, 64, 66, 72, 73};
    std::vector<std::string> before;
    for (int a : watched) before.push_back(mem(a));

    const std::string profile = sim.WindowsPath("profil.json");
    WineRun r = RunWindows({"velta.exe", "--port", "6", "backup", profile});
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_TRUE(fs::exists(sim.File("profil.json")));

    set(0, 0x31);
    set(66, 0x80);
    set(64, 5);
    set(72, 0x11);
    set(3, 0x04);
    r = RunWindows({"velta.exe", "--port", "6", "diff", profile});
    EXPECT_EQ(r.code, 3) << r.out;

    r = RunWindows({"velta.exe", "--port", "6", "--json", "restore", profile});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "\"restored\": true")) << r.out;
    for (size_t i = 0; i < watched.size(); ++i)
        EXPECT_EQ(mem(watched[i]), before[i]) << "byte " << watched[i];
    r = RunWindows({"velta.exe", "--port", "6", "diff", profile});
    EXPECT_EQ(r.code, 0) << r.out;
}

// A technician's folder and file as Windows names them: backslashes and Czech letters (ž has
// no place in Wine's ANSI code page) reach the file system as typed, for backup and diff alike.
TEST(WineVelta, APathWithCzechLettersIsTheFileWrittenAndRead) {
    SKIP_WITHOUT_WINE();
    SimOnCom sim;
    std::string error;
    ASSERT_TRUE(sim.Start(8, {}, error)) << error;
    ASSERT_TRUE(fs::create_directory(sim.File("zálohy")));
    std::string profile = sim.WindowsPath("zálohy/modul-ž.json");
    for (char& c : profile)
        if (c == '/') c = '\\';
    WineRun r = RunWindows({"velta.exe", "--port", "8", "backup", profile});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(fs::exists(sim.File("zálohy/modul-ž.json"))) << r.out;
    EXPECT_EQ(std::distance(fs::directory_iterator(sim.File("zálohy")), fs::directory_iterator()),
              1);
    r = RunWindows({"velta.exe", "--port", "8", "diff", profile});
    EXPECT_EQ(r.code, 0) << r.out;
}

// Each library by its plain name from a Windows program of its own, through its exports:
// version, an error text, and module 1's status register over COM2 (the serial kinds, RB310
// by the second COM port's I/O base), COM5 (Modbus RTU) and UDP (RB340).
TEST(WineDrivers, TheSevenLibrariesLoadByNameAndAnswer) {
    SKIP_WITHOUT_WINE();
    SimOnCom orbis, modbus;
    std::string error;
    ASSERT_TRUE(orbis.Start(2, {"--udp", "127.0.0.1:0"}, error)) << error;
    ASSERT_TRUE(modbus.Start(5, {"--protocol", "modbus"}, error)) << error;
    for (SimOnCom* s : {&orbis, &modbus}) ASSERT_EQ(s->sim.Command("status 18 52 86 120"), "ok");
    const WineRun r = RunWindows(
        {"velta_wine_probe.exe", "dlls", "COM2", "COM5", std::to_string(orbis.sim.UdpPort())});
    EXPECT_EQ(r.code, 0) << r.out;
    for (const char* stem : {"RBSER", "RB310", "RB320", "RB330", "RB340", "RBMOD", "RB350"}) {
        EXPECT_TRUE(Has(r.out, std::string(stem) + " version 105")) << r.out;
        EXPECT_TRUE(Has(r.out, std::string(stem) + " status 18 52 86 120")) << r.out;
    }
}

// The late-reply guard on Windows: stretches of replies that come after the wait time (up to
// three wait times late) between ordinary exchanges with dropped frames and damaged CRCs. No
// exchange may succeed with another request's data.
TEST(WineDrivers, TheLateReplySoakAcceptsNoWrongReplyOnCom7) {
    SKIP_WITHOUT_WINE();
    SimOnCom sim;
    std::string error;
    ASSERT_TRUE(sim.Start(7, {}, error)) << error;
    for (int a = 1000; a < 1064; ++a)
        ASSERT_EQ(sim.sim.Command("mem " + std::to_string(a) + " " +
                                  std::to_string((a * 37 + 11) & 0xFF)),
                  "ok");
    ASSERT_EQ(sim.sim.Command("status 18 52 86 120"), "ok");
    ASSERT_EQ(sim.sim.Command("fault drop-rate 1 7"), "ok");
    ASSERT_EQ(sim.sim.Command("fault crc-rate 3 11"), "ok");

    WineProgram probe;
    ASSERT_TRUE(probe.Start({"velta_wine_probe.exe", "soak", "COM7", "100"}));
    std::string line;
    ASSERT_TRUE(probe.ReadLine(line, 60000));
    ASSERT_EQ(line, "ready");
    struct Stretch {
        int delayMs;  // 0: on time
        int exchanges;
    };
    const Stretch stretches[] = {{0, 150}, {250, 12}, {0, 60},   {150, 12},
                                 {0, 60},  {300, 12}, {215, 12}, {0, 60}};
    int late = 0, onTime = 0, onTimeOk = 0;
    for (const Stretch& s : stretches) {
        ASSERT_EQ(sim.sim.Command("fault delay " + std::to_string(s.delayMs)), "ok");
        probe.Send("run " + std::to_string(s.exchanges));
        ASSERT_TRUE(probe.ReadLine(line, 120000)) << "no answer to run " << s.exchanges;
        int successes = -1, failures = -1, wrong = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "done %d %d %d", &successes, &failures, &wrong), 3)
            << line;
        std::printf("delay %3d ms: %s\n", s.delayMs, line.c_str());
        EXPECT_EQ(wrong, 0) << "delay " << s.delayMs << ": " << line;
        EXPECT_EQ(successes + failures, s.exchanges) << line;
        if (s.delayMs > 0) {
            late += failures;
        } else {
            onTime += s.exchanges;
            onTimeOk += successes;
        }
    }
    probe.Send("quit");
    std::string rest;
    EXPECT_EQ(probe.Finish(rest, 30000), 0) << rest;
    // The faults were met, and the line recovered from each stretch.
    EXPECT_GT(late, 0);
    EXPECT_GT(onTimeOk, onTime * 8 / 10);
    EXPECT_LT(onTimeOk, onTime);
}

// The platform layer's Windows half and the core it carries, as a Windows GoogleTest program.
TEST(WineSuites, TheWindowsPlatformTestsPass) {
    SKIP_WITHOUT_WINE();
    const WineRun r = RunWindows({"velta_windows_tests.exe"}, 180000);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "[  PASSED  ]")) << r.out;
}
