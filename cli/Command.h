// The commands of velta, one entry each: its name and help, the lines it adds to the main
// help, whether it needs a connected module, its own options, the check of what it took
// (before anything is sent) and its run. Help, dispatch and the usage texts follow from the
// table (MakeCommands), so a new command is one class and one line there.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Dekl.h"
#include "base/Text.h"
#include "cli/Connection.h"
#include "cli/Output.h"
#include "config/Profile.h"
#include "connection/BusScan.h"
#include "link/ModuleSession.h"

struct CommonOptions {
    bool json = false;
    bool trace = false;
    bool quiet = false;
};

// What a command runs with: the module is connected when the command needs it.
struct Context {
    const CommonOptions& common;
    const Output& out;
    ModuleSession& session;
    TData& data;
    Progress& progress;
    const ConnectionOptions& connection;  // as typed, for a command that opens links itself
};

class Command {
public:
    virtual ~Command() = default;
    Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    virtual const char* Name() const = 0;
    // The command's description in its own help and in the list of commands.
    virtual const char* Help() const = 0;
    // Its rows in the main help's list of commands with their arguments.
    virtual const char* Usage() const = 0;
    // False for a command that opens the interface itself, without a module (scan).
    virtual bool NeedsModule() const { return true; }
    // Registers its arguments and options on its subcommand.
    virtual void AddOptions(CLI::App& /*sub*/) {}
    // Checks what it took before the module is touched: kExitOk, or the exit code of the
    // failure it printed.
    virtual int Check(const Output& /*out*/) { return kExitOk; }
    virtual int Run(Context& c) = 0;
    // True when Ctrl+C is this run's normal end (status --watch): it keeps its own exit code
    // instead of the interrupted one.
    virtual bool EndsOnStop() const { return false; }
    // True for a command that runs for each of several modules (--address 11-16,20).
    virtual bool TakesAddressList() const { return false; }

    // How many modules this run is for; set before Check.
    size_t moduleCount = 1;
};

using CommandTable = std::vector<std::unique_ptr<Command>>;

// Every command, in the order the help lists them.
CommandTable MakeCommands();

// Each command (ModuleCommands.cpp, ScanCommand.cpp, ListenCommand.cpp, ProfileCommands.cpp).
std::unique_ptr<Command> IdentCommand();
std::unique_ptr<Command> ScanCommand();
std::unique_ptr<Command> ListenCommand();
std::unique_ptr<Command> ConfigCommand();
std::unique_ptr<Command> AddressCommand();
std::unique_ptr<Command> SetCommand();
std::unique_ptr<Command> OutputCommand();
std::unique_ptr<Command> StatusCommand();
std::unique_ptr<Command> BackupCommand();
std::unique_ptr<Command> DiffCommand();
std::unique_ptr<Command> RestoreCommand();
std::unique_ptr<Command> CalibrateCommand();
std::unique_ptr<Command> SiteCommand();

// The scan's choices (--speeds, --addresses, --parities, --allowance), which site save and
// check take too.
class ScanChoices {
public:
    void Add(CLI::App& sub);
    // Into options; kExitOk or the exit code of the usage error it printed.
    int Apply(Context& c, ScanOptions& options) const;
    // The interface the connection options name, as a scan opens it (its own wait per probe).
    static int Target(const Context& c, LinkTarget& target);
    bool ParitiesGiven() const { return parities_.has_value(); }

private:
    std::optional<std::string> speeds_, addresses_, parities_, allowance_;
};

// A difference's value as velta writes it: a range in the profile file's word ("+/-10V"),
// anything else as a person reads it.
std::string DifferenceValueText(const ProfileDifference& d, bool module);

// Reads every byte a profile covers (with progress on a terminal); kExitOk or the exit code of
// the failure it printed, with doc in the JSON document.
// done: what the run did to the module before this read, said when Ctrl+C ends it.
int ReadImage(Context& c, ConfigImage& image, Json& doc,
              const std::string& done = Tr("do modulu se nic nezapsalo"));

// The command's option group on its subcommand ("Volby").
inline constexpr const char* kCommandOptionGroup = TrLater("Volby");
