#include "cli/Commands.h"

#include <unistd.h>

#include <cstdio>

#include "live/Traffic.h"

CommandTable MakeCommands() {
    CommandTable table;
    table.push_back(IdentCommand());
    table.push_back(ScanCommand());
    table.push_back(ListenCommand());
    table.push_back(ConfigCommand());
    table.push_back(AddressCommand());
    table.push_back(SetCommand());
    table.push_back(StatusCommand());
    table.push_back(BackupCommand());
    table.push_back(DiffCommand());
    table.push_back(RestoreCommand());
    table.push_back(CalibrateCommand());
    return table;
}

int RunCommand(const CommandLine& line) {
    const Output out(line.common.json);
    TData data;
    std::string error;
    if (ConnectionData(line.connection, data, error) != kExitOk) return out.Fail(kExitUsage, error);
    // Everything the command itself takes is checked before the module is touched.
    if (int r = line.command->Check(out); r != kExitOk) return r;

    ModuleSession session;
    TrafficDecoder decoder;
    int tap = 0;
    if (line.common.trace) {
        tap = session.Subscribe([&decoder](const TrafficRecord& record) {
            std::fprintf(stderr, "%s\n", TrafficText(decoder.Decode(record)).c_str());
        });
    }
    Progress progress(isatty(STDERR_FILENO) && !line.common.trace);
    Context c{line.common, out, session, data, progress};
    int code = kExitOk;
    if (!line.command->NeedsModule()) {
        code = line.command->Run(c);
    } else {
        Connection connection(session, data);
        if (const Result opened = connection.Open(); !opened.Ok())
            code = out.Fail(kExitFailure, "připojení (" + LinkText(data) + ", adresa " +
                                              std::to_string(data.ModuleAddress) +
                                              "): " + opened.text);
        else
            code = line.command->Run(c);
    }
    if (tap) session.Unsubscribe(tap);
    return code;
}
