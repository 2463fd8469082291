// A Windows program the Linux side runs under Wine: it loads the seven driver DLLs by name
// and talks to velta-sim through their exports, as a Windows program of a third party would.
//   velta_wine_probe dlls ORBIS_COM MODBUS_COM UDP_PORT
//       each library: "<STEM> version <n>", then "<STEM> status <four bytes>" of module 1's
//       status register, or "<STEM> failed <step> <code>"
//   velta_wine_probe soak COM WAIT_MS
//       reads "run N" lines from standard input: N exchanges through RBSER.DLL on COM (status
//       and configuration reads of bytes the caller set, see ReadByteValue), answered by
//       "done SUCCESSES FAILURES WRONG"; "quit" ends
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/VeltaDriver.h"

namespace {

// Command codes sent by Exchange, and the window of configuration addresses that Soak reads: 64
// bytes from 1000 to 1063.
constexpr uint32_t kReadStatus = 100;
constexpr uint32_t kReadConfig = 102;
constexpr int kReadBase = 1000;
constexpr int kReadCount = 64;

// The byte expected at a configuration address, cut to 8 bits. Address 1000 gives 37011, whose low
// byte is 147. The caller must fill the module's memory by the same formula, or Soak counts the
// reads as wrong.
uint8_t ReadByteValue(int address) { return static_cast<uint8_t>((address * 37 + 11) & 0xFF); }

// Looks up the export "<stem>_<name>" and gives it the caller's function type unchecked, so F must
// match the real signature. The step through void* avoids a compiler warning about unrelated
// function types. A missing export stays null, which Load tests for.
template <typename F>
F Entry(HMODULE module, const std::string& stem, const char* name) {
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(GetProcAddress(module, (stem + "_" + name).c_str())));
}

struct Library {
    std::string stem;
    HMODULE module = nullptr;
    VeltaVersionFn version = nullptr;
    VeltaSetConfigFn setConfig = nullptr;
    // The same SetConfig export as setConfig under another signature, just as sendMb is to send.
    // Call only the Mb pair for RBMOD and only the plain pair for the others.
    VeltaSetConfigMbFn setConfigMb = nullptr;
    VeltaSendFn send = nullptr;
    VeltaSendMbFn sendMb = nullptr;
    VeltaDoneFn done = nullptr;
    VeltaErrorFn error = nullptr;
    VeltaGetMarginFn getMargin = nullptr;

    bool Load(const std::string& name) {
        stem = name;
        // By its bare name: the program's own folder is searched first.
        module = LoadLibraryA((name + ".DLL").c_str());
        if (module == nullptr) return false;
        version = Entry<VeltaVersionFn>(module, stem, "Version");
        setConfig = Entry<VeltaSetConfigFn>(module, stem, "SetConfig");
        setConfigMb = Entry<VeltaSetConfigMbFn>(module, stem, "SetConfig");
        send = Entry<VeltaSendFn>(module, stem, "Send");
        sendMb = Entry<VeltaSendMbFn>(module, stem, "Send");
        done = Entry<VeltaDoneFn>(module, stem, "Done");
        error = Entry<VeltaErrorFn>(module, stem, "Error");
        getMargin = Entry<VeltaGetMarginFn>(module, stem, "GetMargin");
        // setConfigMb and sendMb need no test, since they hold the same addresses as setConfig and
        // send. The last three exports are never kept in this struct; they must merely exist.
        return version && setConfig && send && done && error && getMargin &&
               GetProcAddress(module, (stem + "_Init").c_str()) != nullptr &&
               GetProcAddress(module, (stem + "_GetConfig").c_str()) != nullptr &&
               GetProcAddress(module, (stem + "_SetMargin").c_str()) != nullptr;
    }
};

// Opens the port with the Init signature that belongs to the stem, and returns the driver's own
// code, 0 for success. com has the form "COM5": the text after the first three characters must be
// a number where the driver takes one, because std::stoul throws otherwise.
int Init(const Library& lib, uint32_t* handle, const std::string& com, uint16_t udpPort) {
    HMODULE m = lib.module;
    const std::string& s = lib.stem;
    if (s == "RBSER" || s == "RBMOD")
        return Entry<VeltaInitWordFn>(m, s, "Init")(handle, std::stoul(com.substr(3)), nullptr);
    if (s == "RB310") {  // the port by the I/O base a PC gives it
        const uint32_t bases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
        // COM1 to COM4 pick the bases in order, so COM2 gives 0x2F8. The mask keeps the index
        // inside the table: COM5 gives 4 & 3 = 0, the base of COM1.
        return Entry<VeltaInitWordFn>(m, s, "Init")(
            handle, bases[(std::stoul(com.substr(3)) - 1) & 3], nullptr);
    }
    if (s == "RB320" || s == "RB330")
        return Entry<VeltaInitPlainFn>(m, s, "Init")(handle, com.c_str());
    if (s == "RB340") {
        // Only the first four words are set and the rest are zero. The driver connects to the
        // loopback address, so the UDP port must be served on the same machine.
        const uint32_t block[16] = {0, udpPort, 500, 4};
        return Entry<VeltaInitLanFn>(m, s, "Init")(handle, block, "127.0.0.1");
    }
    const uint32_t block[16] = {0, 0, 0, 0};  // RB350, EUART1
    return Entry<VeltaInitBlockFn>(m, s, "Init")(handle, block, com.c_str());
}

// One ORBIS-2 request to module 1; the reply's D2..D5 into data.
int Exchange(const Library& lib, uint32_t handle, uint32_t command, int address, uint32_t data[4]) {
    // The address travels as a high and a low byte: 1000 becomes 3 and 232, 1063 becomes 4 and 39.
    const uint32_t param = static_cast<uint32_t>(address >> 8);
    const uint32_t low = static_cast<uint32_t>(address & 0xFF);
    uint32_t error = 0;
    if (lib.stem == "RBMOD") {
        // RBMOD takes four words of its own first; the eight behind them equal the plain request
        // built further down.
        const uint32_t request[12] = {1, 69, 0, 8, 1, command, param, 0, low, low, 0, 0};
        uint32_t reply[14] = {};
        uint32_t extra = 0;
        const int r = lib.sendMb(handle, request, 12, reply, &extra, &error);
        // The reply's words 8 to 11 match what the plain send writes straight into data, and word
        // 7 matches d1.
        if (r == 0) std::memcpy(data, reply + 8, 4 * sizeof(uint32_t));
        // A driver code goes out unchanged. A call that succeeded but brought a nonzero word 7
        // gives -1, so 0 means that both levels went well.
        return r != 0 ? r : reply[7] != 0 ? -1 : 0;
    }
    const uint32_t request[8] = {1, command, param, 0, low, low, 0, 0};
    uint32_t d1 = 0;
    const int r = lib.send(handle, request, data, &d1, &error);
    return r != 0 ? r : d1 != 0 ? -1 : 0;
}

// Takes the libraries one after another; a failure is printed and counted, and the next library
// still gets its turn. The result is 0 only when no step failed.
int Dlls(const std::string& orbisCom, const std::string& modbusCom, uint16_t udpPort) {
    int failures = 0;
    for (const char* stem : {"RBSER", "RB310", "RB320", "RB330", "RB340", "RBMOD", "RB350"}) {
        Library lib;
        auto fail = [&](const char* step, int code) {
            std::printf("%s failed %s %d\n", stem, step, code);
            ++failures;
        };
        if (!lib.Load(stem)) {
            fail("load", static_cast<int>(GetLastError()));
            continue;
        }
        std::printf("%s version %d\n", stem, lib.version());
        uint32_t text[100] = {};
        // Error texts are asked for before Init, so this call must work without a handle. An empty
        // text counts as a failure too.
        if (lib.error(deTimeout, text) != 0 || text[0] == 0) fail("error-text", 0);
        const bool modbus = lib.stem == "RBMOD";
        uint32_t handle = 0;
        int r = Init(lib, &handle, modbus ? modbusCom : orbisCom, udpPort);
        if (r != 0) {
            fail("init", r);
            continue;
        }
        r = modbus ? lib.setConfigMb(handle, 9600, 500, 2, 0) : lib.setConfig(handle, 9600, 500, 2);
        uint32_t status[4] = {};
        // The request is sent only after SetConfig succeeded; a SetConfig code is printed under
        // the step "send" as well.
        if (r == 0) r = Exchange(lib, handle, kReadStatus, 0, status);
        if (r != 0)
            fail("send", r);
        else
            std::printf("%s status %u %u %u %u\n", stem, status[0], status[1], status[2],
                        status[3]);
        // Done has to succeed and also set the handle back to zero. It runs before FreeLibrary
        // because its code lies in that library.
        if (lib.done(&handle) != 0 || handle != 0) fail("done", 0);
        FreeLibrary(lib.module);
    }
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}

int Soak(const std::string& com, uint32_t waitMs) {
    Library lib;
    if (!lib.Load("RBSER")) return 2;
    uint32_t handle = 0;
    if (Init(lib, &handle, com, 0) != 0 || lib.setConfig(handle, 9600, waitMs, 2) != 0) return 2;
    // Tells the caller that the port is open. Output to a pipe is buffered, so without the flush
    // the caller would wait for a line that never left.
    std::printf("ready\n");
    std::fflush(stdout);
    // A fixed start makes each soak repeat the same order of requests; the state carries on from
    // one "run" line to the next.
    uint32_t rng = 12345;
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        if (std::strncmp(line, "quit", 4) == 0) break;
        // Any other line counts as zero exchanges and is still answered with a "done" line.
        const int count = std::strncmp(line, "run ", 4) == 0 ? std::atoi(line + 4) : 0;
        int successes = 0, failures = 0, wrong = 0;
        int codes[64] = {};
        for (int i = 0; i < count; ++i) {
            // Overflow wraps at 32 bits by design. The choices use higher bits, as the low ones of
            // such a generator repeat quickly. The first step gives 3554416254: (rng >> 8) % 100
            // is 38, so a configuration read, and (rng >> 16) % 64 is 28, so address 1028. The
            // right answer is then 4, 4, 159, 0.
            rng = rng * 1103515245u + 12345u;
            const bool status = (rng >> 8) % 100 < 30;
            const int address = kReadBase + static_cast<int>((rng >> 16) % kReadCount);
            uint32_t data[4] = {};
            if (const int r = Exchange(lib, handle, status ? kReadStatus : kReadConfig,
                                       status ? 0 : address, data);
                r != 0) {
                // The mask keeps any code inside the table, negative ones included: -1 from
                // Exchange is counted under 63.
                ++codes[r & 63];
                ++failures;
                continue;
            }
            ++successes;
            const uint32_t low = static_cast<uint32_t>(address & 0xFF);
            const bool right =
                status ? data[0] == 18 && data[1] == 52 && data[2] == 86 && data[3] == 120
                       : data[0] == low && data[1] == low && data[2] == ReadByteValue(address) &&
                             data[3] == 0;
            // A wrong answer has already been counted as a success, so wrong is a part of
            // successes and not of failures.
            if (!right) ++wrong;
        }
        // The failures by driver code, for the reader.
        std::printf("done %d %d %d codes", successes, failures, wrong);
        for (int c = 0; c < 64; ++c)
            if (codes[c] != 0) std::printf(" %d:%d", c, codes[c]);
        std::printf("\n");
        std::fflush(stdout);
    }
    lib.done(&handle);
    return 0;
}

}  // namespace

// Exit codes: 0 when the mode ran through, 1 when a library failed in dlls, 2 for bad arguments or
// a soak that could not open its port.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "dlls" && argc == 5)
        return Dlls(argv[2], argv[3], static_cast<uint16_t>(std::atoi(argv[4])));
    if (mode == "soak" && argc == 4)
        return Soak(argv[2], static_cast<uint32_t>(std::atoi(argv[3])));
    std::fprintf(stderr,
                 "usage: velta_wine_probe dlls ORBIS_COM MODBUS_COM UDP_PORT | soak COM WAIT_MS\n");
    return 2;
}
