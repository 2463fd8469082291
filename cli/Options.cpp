#include "cli/Options.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "base/Version.h"

namespace {

// What the main --help ends with: every command with its own options, so that one page
// names everything.
const char* const kCommandsFooter =
    "Příkazy s jejich argumenty a volbami:\n"
    "  ident                          identifikace a firmware modulu\n"
    "  scan [--speeds 9600,19200|all] [--addresses 1-255] [--first]\n"
    "       [--parities none,even,odd|all] [--allowance MS]\n"
    "                                 najde moduly na sběrnici (nic nezapisuje)\n"
    "  config                         adresa, rychlost, rozsah, formát, počáteční hodnota\n"
    "                                 a kalibrační konstanty každého výstupu\n"
    "  address NEW [--new-speed BAUD] zapíše adresu (a rychlost) modulu a ověří je\n"
    "  set I VALUE                    nastaví výstup AOUTI na hodnotu v jeho formátu\n"
    "  status [--watch]               stavový registr (--watch: sleduje jej každých 500 ms)\n"
    "  status clear                   vynuluje stavový registr\n"
    "  backup FILE                    uloží konfiguraci modulu do profilu FILE\n"
    "  diff FILE [--with-address] [--with-calibration]\n"
    "                                 vypíše, v čem se modul liší od profilu\n"
    "  restore FILE [--dry-run] [--with-address] [--with-calibration]\n"
    "                                 zapíše do modulu jen odlišné bajty, každý ověří\n"
    "\n"
    "Návratový kód: 0 úspěch, 1 chyba spojení nebo modulu, 2 chybné použití,\n"
    "3 nesouhlas při ověření.\n"
    "Nápověda k příkazu: velta PŘÍKAZ --help. Podrobně: man velta.";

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
std::string CzechError(const CLI::ParseError& e) {
    const std::string name = e.get_name();
    const std::string what = e.what();
    if (name == "RequiredError") {
        if (what.find("subcommand") != std::string::npos)
            return "chybí příkaz (ident, scan, config, address, set, status, backup, diff nebo "
                   "restore)";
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

std::optional<CliOptions> ParseCommandLine(int argc, char** argv, int& exitCode) {
    CliOptions o;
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

    const char* link = "Připojení (výchozí hodnoty jako počáteční nastavení programu)";
    auto opt = [&](const char* name, std::optional<std::string>& target, const char* text,
                   const char* help) {
        return app
            .add_option_function<std::string>(
                name, [&target](const std::string& v) { target = v; }, help)
            ->option_text(text)
            ->group(link);
    };
    opt("--kind", o.kind, "com|modbus|rb310|rb320|rb330|rb340|rb350",
        "rozhraní (výchozí com: COM port, ORBIS-2)");
    opt("--port", o.port, "N", "číslo COM portu pro com a modbus (výchozí 1)");
    opt("--device", o.device, "PATH",
        "sériové zařízení pro toto spuštění; má přednost před zvoleným zařízením i před "
        "proměnnou VELTA_COMn a dalšími");
    opt("--ip", o.ip, "ADDR", "IP adresa převodníku rb340 (výchozí 192.168.0.99)");
    opt("--udp-port", o.udpPort, "P", "UDP port převodníku rb340 (výchozí 5000)");
    opt("--base", o.base, "ADDR", "bázová adresa karty rb310, např. 300h (výchozí 300h)");
    opt("--euart", o.euart, "N", "řadič EUART 1 až 4 karty rb350 (výchozí 1)");
    opt("--address", o.address, "A", "adresa modulu 0 až 255 (výchozí 1)");
    opt("--speed", o.speed, "BAUD", "rychlost v Bd, 600 až 115200 (výchozí 9600)");
    opt("--parity", o.parity, "none|even|odd", "parita pro modbus (výchozí even)");
    app.add_option_function<std::string>(
           "--settings",
           [&o](const std::string& v) {
               o.settings = true;
               o.settingsFile = v;
           },
           "připojení ze souboru W_velta.ini, jak jej uložil program (bez FILE soubor "
           "programu); volby výše jej přepíší")
        ->expected(0, 1)
        ->option_text("[FILE]")
        ->group(link);
    const char* common = "Společné volby";
    app.get_help_ptr()->group(common);
    app.get_version_ptr()->group(common);
    app.add_flag("--json", o.json, "výstup pro stroje: JSON (status --watch: řádek JSON za řádkem)")
        ->group(common);
    app.add_flag("--trace", o.trace,
                 "každá výměna s modulem na standardní chybový výstup: čas, dotaz, odpověď, "
                 "výsledek, doba")
        ->group(common);

    auto command = [&](const char* name, const char* help) {
        CLI::App* sub = app.add_subcommand(name, help);
        sub->group("Příkazy");
        sub->set_help_flag("-h,--help", "vypíše nápovědu k příkazu a skončí");
        sub->get_help_ptr()->group("Volby");
        CzechLabels(*sub);
        sub->callback([&o, name] { o.command = name; });
        return sub;
    };
    command("ident", "identifikace a firmware modulu");
    CLI::App* scan = command("scan",
                             "najde moduly na sběrnici: zkusí každou adresu při zvolených "
                             "rychlostech; nic nezapisuje");
    auto scanOption = [&](const char* name, std::optional<std::string>& target, const char* text,
                          const char* help) {
        scan->add_option_function<std::string>(
                name, [&target](const std::string& v) { target = v; }, help)
            ->option_text(text)
            ->group("Volby");
    };
    scanOption("--speeds", o.speeds, "9600,19200|all",
               "rychlosti v Bd oddělené čárkou, nebo all (výchozí all: všech devět, "
               "nejčastější první)");
    scanOption("--addresses", o.addresses, "A-B", "rozsah adres (výchozí 1-255)");
    scanOption("--parities", o.parities, "none,even,odd|all",
               "parity pro modbus (výchozí ta z --parity, jinak even)");
    scanOption("--allowance", o.allowance, "MS",
               "rezerva na odpověď modulu a zpoždění převodníku v ms navíc k době linky "
               "(výchozí 10; pro pomalé moduly a převodníky víc)");
    scan->add_flag("--first", o.first, "skončí u prvního modulu, který odpoví čistě")
        ->group("Volby");
    command("config",
            "adresa, rychlost a u každého výstupu rozsah, formát dat, počáteční hodnota a "
            "kalibrační konstanty");
    CLI::App* address = command("address", "zapíše adresu modulu (a rychlost), ověří je čtením");
    address->add_option("NEW", o.newAddress, "nová adresa 0 až 255")->required()->type_name("");
    address
        ->add_option_function<std::string>(
            "--new-speed", [&o](const std::string& v) { o.newSpeed = v; },
            "nová rychlost v Bd (600 až 115200)")
        ->option_text("BAUD")
        ->group("Volby");
    CLI::App* set = command("set",
                            "nastaví výstup hodnotou zadanou jako v okně Okamžité hodnoty "
                            "(nejprve přečte režim výstupu)");
    set->add_option("I", o.output, "výstup 0 až 3 (nebo AOUT0 až AOUT3)")
        ->required()
        ->type_name("");
    set->add_option("VALUE", o.value,
                    "hodnota v jednotce výstupu (desetinná čárka i tečka; záporná hodnota "
                    "případně za --)")
        ->required()
        ->type_name("");
    CLI::App* status = command("status", "stavový registr modulu");
    status
        ->add_flag("--watch", o.watch,
                   "čte registr každých 500 ms a vypíše každou změnu, dokud jej nepřerušíte "
                   "(Ctrl+C)")
        ->group("Volby");
    status->require_subcommand(0, 1);
    CLI::App* clear = status->add_subcommand("clear", "vynuluje stavový registr");
    clear->set_help_flag("-h,--help", "vypíše nápovědu k příkazu a skončí");
    clear->get_help_ptr()->group("Volby");
    CzechLabels(*clear);
    clear->callback([&o] { o.clear = true; });

    auto fileArg = [&o](CLI::App* sub, const char* help) {
        sub->add_option("FILE", o.file, help)->required()->type_name("");
    };
    auto scope = [&o](CLI::App* sub) {
        sub->add_flag("--with-address", o.withAddress, "i adresa a rychlost modulu")
            ->group("Volby");
        sub->add_flag("--with-calibration", o.withCalibration,
                      "i kalibrační konstanty (patří převodníkům jednoho kusu modulu)")
            ->group("Volby");
    };
    fileArg(command("backup", "uloží konfiguraci modulu do souboru (profil JSON)"),
            "soubor profilu");
    CLI::App* diff = command("diff", "vypíše, v čem se modul liší od profilu, položku po položce");
    fileArg(diff, "soubor profilu");
    scope(diff);
    CLI::App* restore = command("restore",
                                "vypíše rozdíly, zapíše do modulu jen odlišné bajty, každý ověří "
                                "čtením, a nakonec porovná znovu");
    fileArg(restore, "soubor profilu");
    restore->add_flag("--dry-run", o.dryRun, "jen vypíše, co by zapsal; nezapíše nic")
        ->group("Volby");
    scope(restore);

    // Only the tool's own help names every command with its options.
    app.footer(kCommandsFooter);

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
                : CzechError(e);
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
    return o;
}
