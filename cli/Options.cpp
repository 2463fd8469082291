/*
 * Turns the program's arguments into a CommandLine, or into printed help, a version or an error
 * together with an exit code. ChooseLanguage has to run first, because every help text is
 * translated at the moment the parser is built. ParseCommandLine then builds a CLI11 parser from
 * the command table, lets each command add its own options and parses. The helpers before it lay
 * out the help by characters, put CLI11's errors into the tool's own words and look for the
 * nearest known name to a mistyped one.
 */
#include "cli/Options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "base/Text.h"
#include "base/Version.h"
#include "platform/File.h"

namespace {

// "ident, scan, ... nebo restore".
std::string CommandList(const CommandTable& commands) {
    std::string list;
    for (size_t i = 0; i < commands.size(); ++i) {
        // The last joint gets the word and the earlier ones a comma: three names a, b and c give
        // "a, b nebo c".
        if (i > 0) list += i + 1 == commands.size() ? Tr(" nebo ") : ", ";
        list += commands[i]->Name();
    }
    return list;
}

// What the main --help ends with: every command with its own options, so that one page
// names everything.
std::string CommandsFooter(const CommandTable& commands) {
    std::string footer = Tr("Příkazy s jejich argumenty a volbami:\n");
    for (const auto& command : commands) footer += command->Usage();
    footer += Tr("  help [PŘÍKAZ]                  nápověda k nástroji nebo k příkazu\n");
    return footer + "\n" +
           Tr("Návratový kód: 0 úspěch, 1 chyba spojení nebo modulu, 2 chybné použití,\n"
              "3 nesouhlas při ověření, 130 přerušeno (Ctrl+C).\n"
              "Nápověda k příkazu: velta help PŘÍKAZ nebo velta PŘÍKAZ --help. Podrobně: man "
              "velta.");
}

// Help lines are measured in characters, not bytes, so that Czech texts line up, and wrapped
// to fit a terminal of kHelpWidth columns.
constexpr size_t kHelpWidth = 100;
// Descriptions start after 34 columns, which leaves 100 - 34 = 66 characters for each of their
// lines. The Usage texts of the commands are spaced for this column too.
constexpr size_t kNameColumn = 34;

size_t Chars(const std::string& s) {
    size_t n = 0;
    // In UTF-8 the bytes after the first one of a character have the form 10xxxxxx and are
    // skipped. "Příkazy" takes 9 bytes and counts as 7.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The text's words in lines of at most width characters.
std::vector<std::string> Wrapped(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        const size_t space = text.find(' ', at);
        const std::string word =
            text.substr(at, space == std::string::npos ? std::string::npos : space - at);
        at = space == std::string::npos ? text.size() : space + 1;
        if (word.empty()) continue;
        // The 1 is the space before the new word. At width 10, "kód" and "modulu" make 3 + 1 + 6 =
        // 10 and share a line; one more word of any length starts the next.
        if (!line.empty() && Chars(line) + 1 + Chars(word) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The last line was not pushed in the loop, because no further word pushed it out.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// A name in the left column and its text beside it, continued under it.
std::string HelpRow(const std::string& name, const std::string& text) {
    std::string out = "  " + name;
    const size_t used = 2 + Chars(name);
    const std::vector<std::string> lines = Wrapped(text, kHelpWidth - kNameColumn);
    if (lines.empty()) return out + "\n";
    // At least one space must part the name from its text. A name of 31 characters uses 33 columns
    // and still fits beside it; one of 32 uses 34, so the text moves to the next line.
    if (used + 1 > kNameColumn)
        out += "\n" + std::string(kNameColumn, ' ');
    else
        out += std::string(kNameColumn - used, ' ');
    // The first line already stands in its column thanks to the padding above; the lines after it
    // bring their own.
    for (size_t i = 0; i < lines.size(); ++i)
        out += (i ? std::string(kNameColumn, ' ') : std::string()) + lines[i] + "\n";
    return out;
}

// Replaces those parts of CLI11's help that align or wrap text, since they must count characters
// for Czech. The rest of the layout is left to the base class.
class CzechFormatter : public CLI::Formatter {
public:
    std::string make_option(const CLI::Option* opt, bool positional) const override {
        return HelpRow(make_option_name(opt, positional) + make_option_opts(opt),
                       make_option_desc(opt));
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        return HelpRow(sub->get_display_name(), sub->get_description());
    }
    // The tool's own help lists the commands once, with their arguments, in its footer.
    std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override {
        // Only the tool's own app has no parent. A command such as status still lists its
        // subcommands in the usual way.
        if (app->get_parent() == nullptr) return {};
        return CLI::Formatter::make_subcommands(app, mode);
    }
    std::string make_description(const CLI::App* app) const override {
        std::string out;
        for (const std::string& line : Wrapped(app->get_description(), kHelpWidth))
            out += line + "\n";
        return out;
    }
};

// Each app gets a formatter of its own. The labels are keyed by CLI11's English words, which must
// match exactly, because a word without a label is printed in English.
void CzechLabels(CLI::App& app) {
    auto formatter = std::make_shared<CzechFormatter>();
    formatter->label("Usage", Tr("Použití"));
    formatter->label("OPTIONS", Tr("VOLBY"));
    formatter->label("SUBCOMMAND", Tr("PŘÍKAZ"));
    formatter->label("SUBCOMMANDS", Tr("PŘÍKAZY"));
    formatter->label("Positionals", Tr("Argumenty"));
    formatter->label("REQUIRED", Tr("(povinný)"));
    formatter->column_width(kNameColumn);
    app.formatter(formatter);
}

// Edits between two words, a swap of two neighbours counting as one (the commonest typo),
// for the nearest name to a mistyped one.
size_t Distance(const std::string& a, const std::string& b) {
    // d[i][j] is the number of edits from the first i bytes of a to the first j bytes of b. The
    // first row and column stand for an empty word, from which every byte is one edit.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            // The cheapest of dropping a byte, adding one, or replacing one, where replacing costs
            // nothing if the two are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] != b[j - 1] ? 1u : 0u)});
            // A swap is charged once from the state before both letters. "idnet" against "ident"
            // thus costs 1, where two replacements would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// "; myslíte ident?" when a known name is near enough to be what was meant.
std::string Suggestion(const std::string& typed, const std::vector<std::string>& known) {
    std::string best;
    // The largest possible value, so the first known name replaces it. With no names at all it
    // stays above the limit and nothing is suggested.
    size_t bestDistance = std::string::npos;
    for (const std::string& k : known) {
        const size_t d = Distance(typed, k);
        // Strictly less, so of two equally near names the one listed first is kept.
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    // One edit is always allowed, and longer names allow a third of the shorter length. For
    // "idnet" that is 5 / 3 = 1, enough for "ident"; names of nine characters allow 3.
    const size_t allowed = std::max<size_t>(1, std::min(typed.size(), best.size()) / 3);
    return bestDistance <= allowed ? TrF("; myslíte {1}?", best) : std::string();
}

// Every long option name an app and its subcommands know, "--json" and so on.
void OptionNames(const CLI::App& app, std::vector<std::string>& names) {
    for (const CLI::Option* opt : app.get_options())
        for (const std::string& name : opt->get_lnames()) names.push_back("--" + name);
    // The filter that accepts everything is needed: without one, CLI11 returns only the
    // subcommands that were parsed, and options of the others would not be suggested. Names shared
    // by several apps are collected more than once, which does not change the suggestion.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        OptionNames(*sub, names);
}

std::vector<std::string> CommandNames(const CommandTable& commands) {
    std::vector<std::string> names;
    for (const auto& command : commands) names.push_back(command->Name());
    // The help command is made by ParseCommandLine and is not in the table, so it is added by
    // hand.
    names.push_back("help");
    return names;
}

// The words CLI11 names in "The following argument(s) was/were not expected: a b".
std::vector<std::string> ExtraWords(const std::string& what) {
    std::vector<std::string> words;
    const auto colon = what.find(": ");
    if (colon == std::string::npos) return words;
    std::string rest = what.substr(colon + 2);
    size_t at = 0;
    while (at < rest.size()) {
        const size_t space = rest.find(' ', at);
        const std::string w =
            rest.substr(at, space == std::string::npos ? std::string::npos : space - at);
        if (!w.empty()) words.push_back(w);
        if (space == std::string::npos) break;
        at = space + 1;
    }
    return words;
}

// CLI11's own texts are English; these are what a user of this tool reads instead. The kind
// is told by the exit code: the name CLI11 keeps may be the command's.
std::string CzechError(const CLI::ParseError& e, const CommandTable& commands,
                       const CLI::App& app) {
    const std::string what = e.what();
    using Codes = CLI::ExitCodes;
    switch (static_cast<Codes>(e.get_exit_code())) {
        case Codes::RequiredError: {
            // CLI11 reports a missing command and a missing argument as the same kind of error.
            // For an argument the message reads "NEW is required", and the part before that phrase
            // is the name.
            if (what.find("subcommand") != std::string::npos)
                return TrF("chybí příkaz ({1})", CommandList(commands));
            const auto end = what.find(" is required");
            return TrF("chybí povinný argument {1}",
                       end == std::string::npos ? std::string() : what.substr(0, end));
        }
        case Codes::ExtrasError: {
            // CLI11 names the extra words last first.
            std::vector<std::string> words = ExtraWords(what);
            std::reverse(words.begin(), words.end());
            std::string list;
            for (const std::string& w : words) list += (list.empty() ? "" : " ") + w;
            // Judged by the word typed first, which is why the order is put right above. Only
            // options get a suggestion here; a mistyped command is handled in ParseCommandLine.
            const bool option = !words.empty() && words[0].rfind("-", 0) == 0;
            std::string text =
                option ? TrF("neznámá volba {1}", list) : TrF("nečekaný argument {1}", list);
            if (option) {
                std::vector<std::string> names;
                OptionNames(app, names);
                // Cuts off a value joined with "=", so "--prot=5" is compared as "--prot". Without
                // "=" the whole word is kept.
                const std::string typed = words[0].substr(0, words[0].find('='));
                text += Suggestion(typed, names);
            }
            return text;
        }
        case Codes::ArgumentMismatch: {
            // CLI11 starts this message with the option's name and a colon. The word "missing"
            // further on separates too few values from too many.
            const std::string option = what.substr(0, what.find(':'));
            return what.find("missing") == std::string::npos
                       ? TrF("volba {1} potřebuje hodnotu (jen jednu)", option)
                       : TrF("volba {1} potřebuje hodnotu", option);
        }
        case Codes::ConversionError:
        case Codes::ValidationError:
            return Tr("chybná hodnota volby");
        case Codes::ExcludesError:
        case Codes::RequiresError:
            return Tr("tyto volby spolu nejdou");
        case Codes::InvalidError:
            return Tr("příliš mnoho argumentů");
        default:
            return Tr("chybný příkazový řádek");
    }
}

}  // namespace

// Scans the arguments itself, ahead of the parser. Starts from the environment's language; --lang
// overrides it, and the last one given counts.
void ChooseLanguage(int argc, char** argv) {
    Language language = velta::platform::LanguageFromEnvironment();
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") break;
        // A --lang at the very end has no value to read and is left for the parser to refuse.
        // Other words than cs and en are refused there too.
        if (a == "--lang" && i + 1 < argc)
            LanguageFromWord(argv[i + 1], language);
        else if (a.starts_with("--lang="))
            LanguageFromWord(a.substr(7), language);
    }
    // UseTextLanguage answers with the language really in use. If that is not the one asked for,
    // the program says so and carries on. The notice goes to standard error so that output read by
    // a script stays whole.
    if (UseTextLanguage(language, LocaleDirBeside(velta::platform::ExecutablePath())) != language)
        std::fprintf(stderr, "velta: %s\n",
                     Tr("angličtina zatím v této verzi není (English is not available in this "
                        "build yet); texty jsou česky"));
}

// An empty result means there is nothing left to run, not that something failed: help and version
// also return it, with kExitOk. The caller must go by exitCode, which is set on every way out.
std::optional<CommandLine> ParseCommandLine(int argc, char** argv, const CommandTable& commands,
                                            int& exitCode) {
    // The options below are bound to the fields of this object, and parsing writes into them. It
    // must therefore stay in place until app.parse has finished.
    CommandLine line;
    CLI::App app{
        Tr("velta: příkazový řádek programu W_velta. Čte a nastavuje modul VELTA se čtyřmi "
           "analogovými výstupy po sériové sběrnici, zálohuje a obnovuje jeho konfiguraci."),
        "velta"};
    CzechLabels(app);
    app.set_help_flag("-h,--help", Tr("vypíše nápovědu a skončí"));
    app.set_version_flag(
        "--version", [] { return "velta " + ProgramVersionLine(); },
        Tr("vypíše verzi programu a revizi sestavení a skončí"));
    app.require_subcommand(1);
    // Lets the common options stand after the command too, as in "velta status --json".
    // Subcommands take this setting over when they are created, so it has to come before they are
    // added.
    app.fallthrough();

    AddConnectionOptions(app, line.connection);
    const char* common = Tr("Společné volby");
    app.get_help_ptr()->group(common);
    app.get_version_ptr()->group(common);
    app.add_flag("--json", line.common.json,
                 Tr("výstup pro stroje: JSON (status --watch: řádek JSON za řádkem)"))
        ->group(common);
    app.add_flag("-q,--quiet", line.common.quiet,
                 Tr("při úspěchu nevypíše nic; chyby jdou na standardní chybový výstup jako vždy"))
        ->group(common);
    app.add_flag("--trace", line.common.trace,
                 Tr("každá výměna s modulem na standardní chybový výstup: čas, dotaz, odpověď, "
                    "výsledek, doba"))
        ->group(common);
    std::string language;  // taken by ChooseLanguage already
    app.add_option("--lang", language, Tr("jazyk textů: cs (čeština) nebo en (angličtina)"))
        ->check([](const std::string& v) { return v == "cs" || v == "en" ? "" : "cs|en"; })
        ->type_name("cs|en")
        ->group(common);

    // Links each command to its parser, both to find the one that was parsed and to print its help
    // on request.
    std::map<const Command*, CLI::App*> subcommands;
    for (const auto& command : commands) {
        CLI::App* sub = app.add_subcommand(command->Name(), command->Help());
        sub->group(Tr("Příkazy"));
        sub->set_help_flag("-h,--help", Tr("vypíše nápovědu k příkazu a skončí"));
        sub->get_help_ptr()->group(Tr(kCommandOptionGroup));
        // The options are bound to members of the command object itself, where its Check and Run
        // later find them. The command table must outlive the parsing for that reason.
        command->AddOptions(*sub);
        // Its own subcommands (status clear) read in Czech too.
        CzechLabels(*sub);
        // Comes after AddOptions, because only that call creates the inner subcommands.
        for (CLI::App* inner : sub->get_subcommands([](CLI::App*) { return true; }))
            CzechLabels(*inner);
        subcommands[command.get()] = sub;
    }

    // velta help [COMMAND]: the same as velta [COMMAND] --help.
    std::string helpTopic;
    CLI::App* help = app.add_subcommand("help", Tr("vypíše nápovědu (k příkazu COMMAND) a skončí"));
    help->group(Tr("Příkazy"));
    // Not required, since "velta help" alone prints the tool's own help.
    help->add_option("COMMAND", helpTopic, Tr("příkaz, k němuž nápovědu vypsat"))->type_name("");
    help->set_help_flag("-h,--help", Tr("vypíše nápovědu k příkazu a skončí"));
    help->get_help_ptr()->group(Tr(kCommandOptionGroup));
    CzechLabels(*help);

    // Only the tool's own help names every command with its options.
    app.footer(CommandsFooter(commands));

    // The message goes to standard error and the JSON document to standard output. It returns the
    // empty result so that callers can return it directly.
    auto usageError = [&](const std::string& text) {
        std::cerr << "velta: " << text << Tr("\nNápověda: velta --help\n");
        // A script that asked for JSON gets its document also for a wrong command line.
        for (int i = 1; i < argc; ++i) {
            // Looks through the raw arguments because the parser may have failed before it reached
            // --json. Words after "--" are not options and do not count.
            const std::string a = argv[i];
            if (a == "--") break;
            if (a != "--json") continue;
            const Json doc{
                {"schema", kJsonSchemaVersion}, {"error", text}, {"exit_code", kExitUsage}};
            std::cout << JsonText(doc, true) << "\n";
            break;
        }
        exitCode = kExitUsage;
        return std::nullopt;
    };
    // "--port=" with nothing after "=" would take the next word as its value.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") break;
        // Refused before parsing, for every word ahead of "--". The length test leaves a bare
        // "--=" to the parser, as it names no option.
        if (a.size() > 3 && a.rfind("--", 0) == 0 && a.back() == '=')
            return usageError(TrF("volba {1} má prázdnou hodnotu (za \"=\" nic není)",
                                  a.substr(0, a.size() - 1)));
    }

    try {
        // Help and version leave the parser as exceptions derived from ParseError, so their
        // handlers must stand before the general one or they would be reported as errors.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // The help of the command that was asked about.
        const CLI::App* asked = &app;
        std::string prefix;  // help() adds the command's own name
        for (const CLI::App* sub : app.get_subcommands()) {
            prefix = "velta";
            asked = sub;
            for (const CLI::App* inner : sub->get_subcommands()) {
                // The prefix holds the words before the last name: "velta" for "velta status
                // --help", and "velta status" for "velta status clear --help".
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
        // Applies only when no command was recognised and the first leftover word is not an
        // option. "velta idnet" ends here with a suggestion, while an unknown option goes on to
        // CzechError.
        if (app.get_subcommands().empty() && !extra.empty() && extra[0].rfind("-", 0) != 0)
            return usageError(TrF("neznámý příkaz {1}", extra[0]) +
                              Suggestion(extra[0], CommandNames(commands)));
        return usageError(CzechError(e, commands, app));
    }
    if (help->parsed()) {
        if (helpTopic.empty() || helpTopic == "help") {
            // The tool's own help: app.help() would give the help of the command parsed (help).
            std::cout << (helpTopic.empty() ? app.get_formatter()->make_help(
                                                  &app, "velta", CLI::AppFormatMode::Normal)
                                            : help->help("velta"));
            exitCode = kExitOk;
            return std::nullopt;
        }
        // The command asked about was not parsed itself, so its parser is found by name. A topic
        // that matches none is a usage error, with the same suggestion as a mistyped command.
        for (const auto& [command, sub] : subcommands) {
            if (helpTopic != command->Name()) continue;
            std::cout << sub->help("velta");
            exitCode = kExitOk;
            return std::nullopt;
        }
        return usageError(TrF("neznámý příkaz {1}", helpTopic) +
                          Suggestion(helpTopic, CommandNames(commands)));
    }
    exitCode = kExitOk;
    // One command is required and help has returned above, so exactly one of these was parsed. The
    // pointer stored belongs to the table, which must outlive the returned line.
    for (const auto& command : commands)
        if (subcommands.at(command.get())->parsed()) line.command = command.get();
    return line;
}
