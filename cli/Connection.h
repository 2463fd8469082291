// velta's connection: the options that choose the interface and the module, the record they
// fill, and the link of one run, opened as the connection dialog opens it.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "base/Dekl.h"
#include "link/ModuleSession.h"
#include "link/Result.h"

// As typed; each is empty when it was not given, so that --settings can fill it.
struct ConnectionOptions {
    std::optional<std::string> kind, port, device, ip, udpPort, base, euart, address, speed, parity;
    bool settings = false;
    std::string settingsFile;  // empty: the settings file the program uses
};

// Registers the connection options on the tool.
void AddConnectionOptions(CLI::App& app, ConnectionOptions& o);

// Fills data from the settings file (with --settings) and the options. Gives kExitOk or the
// usage error with its text.
int ConnectionData(const ConnectionOptions& o, TData& data, std::string& error);

// "COM1 (ORBIS-2), zařízení /dev/ttyUSB0": the interface as velta names it.
std::string LinkText(const TData& d);

// The link of one run: opened as the connection dialog opens it, closed at the end.
class Connection {
public:
    Connection(ModuleSession& session, TData& data) : session_(session), data_(data) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // The connection dialog's outcome.
    Result Open();

private:
    ModuleSession& session_;
    TData& data_;
};
