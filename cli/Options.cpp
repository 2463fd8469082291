#include "cli/Options.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <map>

#include "base/Version.h"

namespace {

// "ident, scan, ... nebo restore".
std::string CommandList(const CommandTable& commands) {
    std::string list;
    for (size_t i = 0; i < commands.size(); ++i) {
        if (i > 0) list += i + 1 == commands.size() ? " nebo " : ", ";
        list += commands[i]->Name();
    }
    return list;
}

// What the main --help ends with: every command with its own options, so that one page
// names everything.
std::string CommandsFooter(const CommandTable& commands) {
    std::string footer = "Příkazy s jejich argumenty a volbami:\n";
    for (const auto& command : commands) footer += command->Usage();
    return footer +
           "\n"
           "Návratový kód: 0 úspěch, 1 chyba spojení nebo modulu, 2 chybné použití,\n"
           "3 nesouhlas při ověření.\n"
           "Nápověda k příkazu: velta PŘÍKAZ --help. Podrobně: man velta.";
}

void CzechLabels(CLI::App& app) {
    auto formatter = app.get_formatter();
    formatter->label("Usage", "Použití");
    formatter->label("OPTIONS", "VOLBY");
    formatter->label("SUBCOMMAND", "PŘÍKAZ");
    formatter->label("SUBCOMMANDS", "PŘÍKAZY");
    formatter->label("Positionals", "Argumenty");
    formatter->label("REQUIRED", "(povinný)");
    formatter->column_width(34);
}

// CLI11's own texts are English; these are what a user of this tool reads instead.
std::string CzechError(const CLI::ParseError& e, const CommandTable& commands) {
    const std::string name = e.get_name();
    const std::string what = e.what();
    if (name == "RequiredError") {
        if (what.find("subcommand") != std::string::npos)
            return "chybí příkaz (" + CommandList(commands) + ")";
        const auto end = what.find(" is required");
        return "chybí povinný argument " + (end == std::string::npos ? what : what.substr(0, end));
    }
    if (name == "ExtrasError") {
        const auto colon = what.find(':');
        return "nečekaný argument" +
               (colon == std::string::npos ? std::string() : what.substr(colon));
    }
    if (name == "ArgumentMismatch") {
        const std::string option = what.substr(0, what.find(':'));
        return "volba " + option + " potřebuje hodnotu" +
               (what.find("missing") == std::string::npos ? " (jen jednu)" : std::string());
    }
    return what;
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(int argc, char** argv, const CommandTable& commands,
                                            int& exitCode) {
    CommandLine line;
    CLI::App app{
        "velta: příkazový řádek programu W_velta. Čte a nastavuje modul VELTA se čtyřmi "
        "analogovými výstupy po sériové sběrnici, zálohuje a obnovuje jeho konfiguraci.",
        "velta"};
    CzechLabels(app);
    app.set_help_flag("-h,--help", "vypíše nápovědu a skončí");
    app.set_version_flag(
        "--version", [] { return "velta " + ProgramVersionLine(); },
        "vypíše verzi programu a revizi sestavení a skončí");
    app.require_subcommand(1);
    app.fallthrough();

    AddConnectionOptions(app, line.connection);
    const char* common = "Společné volby";
    app.get_help_ptr()->group(common);
    app.get_version_ptr()->group(common);
    app.add_flag("--json", line.common.json,
                 "výstup pro stroje: JSON (status --watch: řádek JSON za řádkem)")
        ->group(common);
    app.add_flag("--trace", line.common.trace,
                 "každá výměna s modulem na standardní chybový výstup: čas, dotaz, odpověď, "
                 "výsledek, doba")
        ->group(common);

    std::map<const Command*, CLI::App*> subcommands;
    for (const auto& command : commands) {
        CLI::App* sub = app.add_subcommand(command->Name(), command->Help());
        sub->group("Příkazy");
        sub->set_help_flag("-h,--help", "vypíše nápovědu k příkazu a skončí");
        sub->get_help_ptr()->group(kCommandOptionGroup);
        command->AddOptions(*sub);
        // Its own subcommands (status clear) read in Czech too.
        CzechLabels(*sub);
        for (CLI::App* inner : sub->get_subcommands([](CLI::App*) { return true; }))
            CzechLabels(*inner);
        subcommands[command.get()] = sub;
    }

    // Only the tool's own help names every command with its options.
    app.footer(CommandsFooter(commands));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // The help of the command that was asked about.
        const CLI::App* asked = &app;
        std::string prefix;  // help() adds the command's own name
        for (const CLI::App* sub : app.get_subcommands()) {
            prefix = "velta";
            asked = sub;
            for (const CLI::App* inner : sub->get_subcommands()) {
                prefix += " " + sub->get_name();
                asked = inner;
            }
        }
        std::cout << asked->help(prefix);
        exitCode = kExitOk;
        return std::nullopt;
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << "\n";
        exitCode = kExitOk;
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        // A word where the command should be is an unknown command, not a missing one.
        const auto extra = app.remaining();
        const std::string text =
            app.get_subcommands().empty() && !extra.empty() && extra[0].rfind("-", 0) != 0
                ? "neznámý příkaz " + extra[0]
                : CzechError(e, commands);
        std::cerr << "velta: " << text << "\nNápověda: velta --help\n";
        // A script that asked for JSON gets its document also for a wrong command line.
        for (int i = 1; i < argc; ++i) {
            if (std::string(argv[i]) != "--json") continue;
            const nlohmann::ordered_json doc{{"error", text}, {"exit_code", kExitUsage}};
            std::cout << doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                      << "\n";
            break;
        }
        exitCode = kExitUsage;
        return std::nullopt;
    }
    exitCode = kExitOk;
    for (const auto& command : commands)
        if (subcommands.at(command.get())->parsed()) line.command = command.get();
    return line;
}
