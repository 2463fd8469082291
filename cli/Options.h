// The command line of velta: connection options first, then a command with its own.
#pragma once

#include <optional>
#include <string>

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;   // the link or the module failed
inline constexpr int kExitUsage = 2;     // wrong usage, a bad value or file
inline constexpr int kExitMismatch = 3;  // a byte or field read back differs

// The options as typed; each connection option is empty when it was not given, so that
// --settings can fill it from the settings file.
struct CliOptions {
    std::optional<std::string> kind, port, device, ip, udpPort, base, euart, address, speed, parity;
    bool settings = false;
    std::string settingsFile;  // empty: the settings file the program uses
    bool json = false;
    bool trace = false;

    std::string command;  // ident, scan, config, address, set, status, backup, diff, restore
    std::string newAddress;
    std::optional<std::string> newSpeed;
    std::string output, value;
    bool watch = false;
    bool clear = false;  // status clear
    std::string file;
    bool dryRun = false, withAddress = false, withCalibration = false;
    // scan
    std::optional<std::string> speeds, addresses, parities, allowance;
    bool first = false;
};

// Parses argv. Gives nothing when the run ends here (help, version or a usage error, already
// printed), with the exit code in exitCode.
std::optional<CliOptions> ParseCommandLine(int argc, char** argv, int& exitCode);
