// velta's connection: the options that choose the interface and the module, the record they
// fill, and the link of one run, opened as the connection dialog opens it.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/Dekl.h"
#include "link/ModuleSession.h"
#include "link/Result.h"

// As typed; each is empty when it was not given, so that --settings can fill it.
struct ConnectionOptions {
    std::optional<std::string> kind, port, device, ip, udpPort, base, euart, address, speed, parity,
        timeout, retries, latency;
    bool settings = false;
    std::string settingsFile;  // empty: the settings file the program uses
};

// Registers the connection options on the tool.
void AddConnectionOptions(CLI::App& app, ConnectionOptions& o);

// Fills data from the settings file (with --settings) and the options. Gives kExitOk or the
// usage error with its text. --address may name several modules ("11-16,20"): addresses gets
// them all in their order, and data the first.
int ConnectionData(const ConnectionOptions& o, TData& data, std::string& error,
                   std::vector<uint8_t>* addresses = nullptr);

// "11-16,20": the addresses in their order, each once; nothing when the text is no such list
// of addresses 0 to 255.
std::optional<std::vector<uint8_t>> AddressList(const std::string& text);

// The wait time for a reply (--timeout), 0 when not given.
uint32_t WaitTimeMs(const ConnectionOptions& o);
// How often an exchange whose reply was lost is sent again (--retries), 0 when not given.
int Retries(const ConnectionOptions& o);

// The link of one run: opened as the connection dialog opens it, closed at the end.
class Connection {
public:
    // waitMs: the wait for a reply from then on (--timeout); 0 keeps the connection's own.
    Connection(ModuleSession& session, TData& data, uint32_t waitMs = 0)
        : session_(session), data_(data), waitMs_(waitMs) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // The connection dialog's outcome.
    Result Open();

private:
    ModuleSession& session_;
    TData& data_;
    uint32_t waitMs_;
};
