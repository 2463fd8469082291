#include "cli/Commands.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "base/Text.h"
#include "live/Traffic.h"
#include "platform/File.h"

CommandTable MakeCommands() {
    CommandTable table;
    table.push_back(IdentCommand());
    table.push_back(ScanCommand());
    table.push_back(ListenCommand());
    table.push_back(ConfigCommand());
    table.push_back(AddressCommand());
    table.push_back(SetCommand());
    table.push_back(OutputCommand());
    table.push_back(StatusCommand());
    table.push_back(BackupCommand());
    table.push_back(DiffCommand());
    table.push_back(RestoreCommand());
    table.push_back(CalibrateCommand());
    table.push_back(SiteCommand());
    return table;
}

namespace {

// How bad an exit code is, so that a run for several modules ends with the worst: a
// difference, a failure, wrong usage, an interruption.
int Severity(int code) {
    switch (code) {
        case kExitOk:
            return 0;
        case kExitMismatch:
            return 1;
        case kExitFailure:
            return 2;
        case kExitUsage:
            return 3;
        default:
            return 4;
    }
}

}  // namespace

int RunCommand(const CommandLine& line) {
    TData data;
    std::string error;
    std::vector<uint8_t> addresses;
    {
        const Output out(line.common.json, line.common.quiet);
        if (ConnectionData(line.connection, data, error, &addresses) != kExitOk)
            return out.Fail(kExitUsage, error);
        if (addresses.size() > 1 && !line.command->TakesAddressList())
            return out.Fail(kExitUsage, TrF("příkaz {1} bere jen jednu adresu --address",
                                            line.command->Name()));
    }
    const bool many = addresses.size() > 1;
    const Output out(line.common.json, line.common.quiet, many);
    line.command->moduleCount = addresses.size();
    // Everything the command itself takes is checked before the module is touched.
    if (int r = line.command->Check(out); r != kExitOk) return r;

    // Ctrl+C from here on is seen between two exchanges and ends the run with its own code.
    CatchStopSignals();
    ModuleSession session;
    session.SetRetries(Retries(line.connection));
    TrafficDecoder decoder;
    int tap = 0;
    if (line.common.trace) {
        // The port as the error texts name it ("COM1"), not as the settings file's section.
        std::string port = KindText(data, &InterfaceKindInfo::linkText);
        port = port.substr(0, port.find(" ("));
        // The delivery margin the libraries learn shows when it changes, so a slow line is
        // told from a slow module.
        auto margin = std::make_shared<std::optional<DeliveryMarginInfo>>();
        tap = session.Subscribe([&decoder, port, margin](const TrafficRecord& record) {
            TrafficLine traffic = decoder.Decode(record);
            traffic.link = TrF("{1}, adresa {2}", port, record.address);
            std::fprintf(stderr, "%s\n", TrafficText(traffic).c_str());
            if (record.margin && record.margin != *margin) {
                *margin = record.margin;
                std::fprintf(stderr, "%s\n",
                             TrF("{1}: převodník předává bajty se zpožděním nejvýše {2}", port,
                                 DeliveryMarginText(*record.margin))
                                 .c_str());
            }
        });
    }
    Progress progress(velta::platform::StandardErrorIsTerminal() && !line.common.trace &&
                      !line.common.quiet);
    int code = kExitOk;
    if (!line.command->NeedsModule()) {
        Context c{line.common, out, session, data, progress, line.connection};
        code = line.command->Run(c);
    } else {
        const TData common = data;
        for (const uint8_t address : addresses) {
            if (StopAsked()) break;
            TData module = common;
            module.ModuleAddress = address;
            if (many && !out.Json()) out.Line(TrF("adresa {1}:", address));
            Context c{line.common, out, session, module, progress, line.connection};
            int r = kExitOk;
            Connection connection(session, module, WaitTimeMs(line.connection));
            if (const Result opened = connection.Open(); !opened.Ok())
                r = out.Fail(kExitFailure,
                             TrF("připojení ({1}, adresa {2}): {3}", LinkDescription(module),
                                 address, opened.text),
                             Json{{"address", address}});
            else if (StopAsked())
                r = out.Fail(
                    InterruptedExitCode(),
                    TrF("{1} při připojování; do modulu se nic nezapsalo", InterruptedText()),
                    Json{{"address", address}, {"interrupted", true}});
            else
                r = line.command->Run(c);
            if (Severity(r) > Severity(code)) code = r;
        }
    }
    if (tap) session.Unsubscribe(tap);
    // A command that finished its work while the signal came still reports the interruption.
    if (StopAsked() && !line.command->EndsOnStop() && code < 128) {
        std::fprintf(stderr, "velta: %s\n", InterruptedText().c_str());
        code = InterruptedExitCode();
    }
    return code;
}
