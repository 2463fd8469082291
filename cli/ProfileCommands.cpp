// backup, diff and restore: a module against a profile file.
#include <algorithm>
#include <chrono>

#include "base/Files.h"
#include "base/Plural.h"
#include "base/Text.h"
#include "cli/Command.h"
#include "cli/TerminalText.h"
#include "config/Profile.h"
#include "link/ConfigMap.h"
#include "link/Result.h"

// A range as velta spells it everywhere ("+/-10V"), the profile file's word; other values as
// a person reads them.
std::string DifferenceValueText(const ProfileDifference& d, bool module) {
    // The size test comes first because the subtraction is unsigned: a name shorter than six
    // characters would wrap around. It asks for more than six, so a bare ".range" does not count
    // as a range, while "x.range" (seven characters, compared from position 1) does.
    const bool range = d.field.size() > 6 && d.field.compare(d.field.size() - 6, 6, ".range") == 0;
    if (range) {
        // With these arguments a malformed text gives a discarded value instead of an exception.
        // Such a value is not a string, so the function falls through to the readable text below.
        const Json word = Json::parse(module ? d.moduleJson : d.fileJson, nullptr, false);
        if (word.is_string()) return word.get<std::string>();
    }
    return module ? d.moduleText : d.fileText;
}

namespace {

// The mark in a backup's file name that becomes the module's address.
constexpr const char* kAddressMark = "{address}";

// Serves diff's report and restore's lists before and after the write, so a script reads the same
// shape in all three. The list starts as an array, so no differences give [] and not null.
Json DifferencesJson(const std::vector<ProfileDifference>& differences) {
    Json list = Json::array();
    for (const ProfileDifference& d : differences) {
        Json j;
        j["field"] = d.field;
        j["label"] = d.label;
        // Values in the profile file's words, so that a script compares them with the file.
        j["module"] = Json::parse(d.moduleJson, nullptr, false);
        j["file"] = Json::parse(d.fileJson, nullptr, false);
        j["memory_addresses"] = d.addresses;
        // Whether a restore with these options writes it; "restored" is only what one did.
        j["in_scope"] = d.inScope;
        list.push_back(std::move(j));
    }
    return list;
}

// Fills the fourth column of the printed table and stays empty for a difference in scope. The
// default branch names the address option, so a scope added later would get that text until it has
// a case of its own.
std::string NotWrittenNote(const ProfileDifference& d) {
    if (d.inScope) return {};
    switch (d.scope) {
        case ProfileScope::Calibration:
            return Tr("nezapisuje se bez --with-calibration");
        case ProfileScope::Speed:
            return Tr("nezapisuje se bez --with-speed");
        default:
            return Tr("nezapisuje se bez --with-address");
    }
}

// The heading has an empty fourth cell because the rows carry four cells, the last one being the
// note.
void PrintDifferences(const Output& out, const std::vector<ProfileDifference>& differences) {
    std::vector<std::vector<std::string>> rows = {{Tr("  položka"), Tr("modul"), Tr("soubor"), ""}};
    for (const ProfileDifference& d : differences)
        rows.push_back({"  " + d.label, DifferenceValueText(d, true), DifferenceValueText(d, false),
                        NotWrittenNote(d)});
    // The last cell is empty in the heading and in rows that are in scope, so blanks left at the
    // end of a line are cut before it is printed.
    for (std::string& line : Table(rows)) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.Line(line);
    }
}

// The list is per byte and not per field, in the order of the plan. Restore puts it into its
// document before it decides whether to write, so a dry run shows it too.
Json PlanJson(const std::vector<ByteWrite>& plan) {
    Json list = Json::array();
    for (const ByteWrite& w : plan)
        list.push_back(Json{{"field", w.field},
                            {"label", w.label},
                            {"memory_address", w.address},
                            {"byte", w.value}});
    return list;
}

// What backup, diff and restore share: the profile file and, for the last two, what may be
// written.
class ProfileCommand : public Command {
protected:
    // The option is bound to file_ itself, so the command object has to live until the command
    // line has been parsed. It is required, so the steps that follow can count on a given name.
    void AddFile(CLI::App& sub, const char* help) {
        sub.add_option("FILE", file_, help)->required()->type_name("");
    }
    // The three flags start as false, so address, speed and calibration differences stay out of
    // scope until asked for. Diff takes the same flags as restore, so that its verdict matches
    // what a restore with them would write.
    void AddScope(CLI::App& sub) {
        sub.add_flag("--with-address", withAddress_, Tr("i adresa modulu"))
            ->group(Tr(kCommandOptionGroup));
        sub.add_flag("--with-speed", withSpeed_, Tr("i komunikační rychlost modulu"))
            ->group(Tr(kCommandOptionGroup));
        sub.add_flag("--with-calibration", withCalibration_,
                     Tr("i kalibrační konstanty (patří převodníkům jednoho kusu modulu)"))
            ->group(Tr(kCommandOptionGroup));
    }
    // The profile is read and checked before the module is touched.
    int LoadFile(const Output& out) {
        std::string error;
        // The result stays in profile_. Diff and Restore call this from Check and read profile_ in
        // Run, so Run depends on a Check that succeeded.
        if (LoadProfile(file_, profile_, error) != 0) return out.Fail(kExitUsage, error);
        return kExitOk;
    }
    // The values go in by position: address, calibration, speed. That is not the order in which
    // AddScope registers the flags, and as all three are bool, a swapped pair would compile
    // without a word and write the wrong fields.
    RestoreOptions Scope() const {
        return RestoreOptions{withAddress_, withCalibration_, withSpeed_};
    }
    // Does nothing unless calibration is to be written. The warning does not stop the command; it
    // is also put into the caller's doc, so it stays in whatever document is reported later, a
    // failure included.
    void WarnCloning(Context& c, Json& doc) const {
        if (!withCalibration_) return;
        const std::string warning = CalibrationCloneWarning(profile_, c.data.ModuleIdent);
        if (warning.empty()) return;
        c.out.Warn(warning);
        doc["warning"] = warning;
    }

    // Kept as typed. Backup puts the address into a local copy, so the {address} mark is still
    // here for the next module.
    std::string file_;
    bool withAddress_ = false, withCalibration_ = false, withSpeed_ = false;
    // Filled by LoadFile for diff and restore. Backup leaves it alone and builds a local profile
    // from the module.
    Profile profile_;
};

// The image is read and turned into a profile before the file is written, so a module that cannot
// be read leaves an earlier backup as it was.
class Backup : public ProfileCommand {
public:
    const char* Name() const override { return "backup"; }
    bool TakesAddressList() const override { return true; }
    const char* Help() const override {
        return Tr("uloží konfiguraci modulu do souboru (profil JSON)");
    }
    const char* Usage() const override {
        return Tr("  backup FILE                    uloží konfiguraci modulu do profilu FILE\n");
    }
    void AddOptions(CLI::App& sub) override {
        AddFile(
            sub,
            Tr("soubor profilu; {address} v názvu je adresa modulu (nutné pro víc modulů); - je "
               "standardní výstup"));
    }
    // A device or a folder is refused before the module is touched; a save would refuse it too.
    int Check(const Output& out) override {
        const bool perModule = file_.find(kAddressMark) != std::string::npos;
        // With modules 5 and 7, "a.json" would be written twice and keep only the second one,
        // whereas "a{address}.json" becomes a5.json and a7.json. One module needs no mark.
        if (moduleCount > 1 && !perModule)
            return out.Fail(kExitUsage,
                            TrF("pro víc modulů musí název souboru {1} obsahovat {address}, jinak "
                                "by se přepsal",
                                file_),
                            Json{{"file", file_}});
        // With the mark in the name the real file is not known until Run has the module's address,
        // so the question is not asked here and the save itself has to report a refusal.
        const std::string refusal = perModule ? std::string() : SaveRefusalText(file_);
        if (refusal.empty()) return kExitOk;
        return out.Fail(kExitUsage,
                        TrF("Nelze zapsat soubor {1}: {2}; nic nebylo přepsáno.", file_, refusal),
                        Json{{"file", file_}});
    }
    int Run(Context& c) override {
        ConfigImage image;
        // One file per module: {address} in the name is its address.
        std::string file = file_;
        // Replaces each mark, not just the first: for address 12, "{address}-{address}.json"
        // becomes "12-12.json". The loop ends because the digits put in cannot form a new mark.
        for (size_t at; (at = file.find(kAddressMark)) != std::string::npos;)
            file.replace(at, std::string(kAddressMark).size(),
                         std::to_string(c.data.ModuleAddress));
        // The document names the file after replacement, and the failures below carry it too, so a
        // script can tell which module and file they concern.
        Json doc{{"address", c.data.ModuleAddress}, {"file", file}};
        if (int r = ReadImage(c, image, doc); r != kExitOk) return r;
        Profile profile;
        std::string error;
        if (!MakeProfile(image, c.data.ModuleIdent, std::chrono::system_clock::now(), profile,
                         error))
            return c.out.Fail(kExitFailure, error, doc);
        // A file that cannot be written ends as a usage error, while an image that gives no
        // profile ends as a plain failure.
        if (SaveProfile(profile, file, error) != 0) return c.out.Fail(kExitUsage, error, doc);
        // On standard output the profile is the whole output.
        if (file == "-") return kExitOk;
        if (c.out.Json()) {
            // The profile's text is parsed back so that the document holds it as a nested object
            // and not as one quoted string.
            doc["profile"] = Json::parse(ProfileToJson(profile));
            c.out.Document(doc);
            return kExitOk;
        }
        c.out.Line(ForStdout(
            TrF("Konfigurace modulu {1} uložena do souboru {2}.", c.data.ModuleIdent, file)));
        return kExitOk;
    }
};

class Diff : public ProfileCommand {
public:
    const char* Name() const override { return "diff"; }
    bool TakesAddressList() const override { return true; }
    const char* Help() const override {
        return Tr("vypíše, v čem se modul liší od profilu, položku po položce");
    }
    const char* Usage() const override {
        return Tr(
            "  diff FILE [--with-address] [--with-speed] [--with-calibration]\n"
            "                                 vypíše, v čem se modul liší od profilu\n");
    }
    void AddOptions(CLI::App& sub) override {
        AddFile(sub, Tr("soubor profilu"));
        AddScope(sub);
    }
    int Check(const Output& out) override { return LoadFile(out); }
    int Run(Context& c) override {
        Json doc{{"address", c.data.ModuleAddress}, {"file", file_}};
        // Comes before the read, so the warning is given even when the module then cannot be read.
        WarnCloning(c, doc);
        ConfigImage image;
        if (int r = ReadImage(c, image, doc); r != kExitOk) return r;
        const auto differences = DiffProfile(image, profile_.image, Scope());
        // The exit code follows the scope, the report does not. If the address alone differs and
        // --with-address is missing, "equal" is false and the difference is listed with "in_scope"
        // false, yet the command returns kExitOk.
        const bool differ = AnyInScope(differences);
        if (c.out.Json()) {
            doc["equal"] = differences.empty();
            doc["differences"] = DifferencesJson(differences);
            c.out.Document(doc);
        } else if (differences.empty()) {
            c.out.Line(TrF("Modul se od souboru {1} neliší.", file_));
        } else {
            c.out.Line(TrF("Modul se od souboru {1} liší:", file_));
            PrintDifferences(c.out, differences);
        }
        return differ ? kExitMismatch : kExitOk;
    }
};

class Restore : public ProfileCommand {
public:
    const char* Name() const override { return "restore"; }
    bool TakesAddressList() const override { return true; }
    const char* Help() const override {
        return Tr(
            "vypíše rozdíly, zapíše do modulu jen odlišné bajty, každý ověří čtením, a "
            "nakonec porovná znovu");
    }
    const char* Usage() const override {
        return Tr(
            "  restore FILE [--dry-run] [--with-address] [--with-speed] [--with-calibration]\n"
            "                                 zapíše do modulu jen odlišné bajty, každý "
            "ověří\n");
    }
    void AddOptions(CLI::App& sub) override {
        AddFile(sub, Tr("soubor profilu"));
        sub.add_flag("--dry-run", dryRun_, Tr("jen vypíše, co by zapsal; nezapíše nic"))
            ->group(Tr(kCommandOptionGroup));
        AddScope(sub);
    }
    int Check(const Output& out) override { return LoadFile(out); }
    int Run(Context& c) override {
        // "restored" starts as false and turns true only after the closing comparison, so the
        // documents of a dry run, an empty plan and the failures say false.
        Json doc{{"address", c.data.ModuleAddress},
                 {"file", file_},
                 {"dry_run", dryRun_},
                 {"restored", false}};
        WarnCloning(c, doc);
        ConfigImage image;
        if (int r = ReadImage(c, image, doc); r != kExitOk) return r;
        // The same scope serves the comparison before the write and the one after it; different
        // ones would judge the result by another rule than the plan.
        const RestoreOptions scope = Scope();
        const auto differences = DiffProfile(image, profile_.image, scope);
        const auto plan = RestorePlan(differences, profile_.image);
        doc["differences"] = DifferencesJson(differences);
        doc["plan"] = PlanJson(plan);
        if (!c.out.Json()) {
            if (differences.empty()) {
                c.out.Line(TrF("Modul se od souboru {1} neliší; není co zapisovat.", file_));
            } else {
                c.out.Line(TrF("Modul se od souboru {1} liší:", file_));
                PrintDifferences(c.out, differences);
            }
        }
        // Both cases end with kExitOk, even when differences remain: a dry run and a restore with
        // nothing in its plan have done what was asked. Diff is the command whose exit code tells
        // of differences.
        if (dryRun_ || plan.empty()) {
            doc["written"] = 0;
            if (c.out.Json()) {
                c.out.Document(doc);
            } else if (!plan.empty()) {
                c.out.Line(TrF("Zkouška nanečisto: zapsalo by se {1}, nezapsáno nic.",
                               Bytes(plan.size())));
            } else if (!differences.empty()) {
                c.out.Line(Tr("Žádný z rozdílů se bez uvedených voleb nezapisuje."));
            }
            return kExitOk;
        }

        if (!c.out.Json())
            c.out.Line(TrF("Zapisuji {1}, každý ověřím čtením.", Bytes(plan.size())));
        // StopAsked is handed over as a function, so the stop can be noticed while the plan is
        // being written. The outcome then tells how far the write got.
        const RestoreOutcome outcome =
            WritePlan(c.session, plan, c.progress.For(Tr("Zápis do modulu")), StopAsked);
        c.progress.End();
        // Filled in before the outcome is judged, so that a failed or interrupted write also
        // reports what is already in the module and what is not.
        doc["written"] = outcome.written;
        doc["fields_written"] = outcome.fieldsWritten;
        doc["fields_left"] = outcome.fieldsLeft;
        // This test must stand before the general one, which would otherwise turn a byte that
        // reads back differently into kExitFailure. An error is also reported ahead of a stop.
        if (outcome.result == kReadBackMismatch) {
            doc["failed_field"] = outcome.failed.field;
            return c.out.Fail(kExitMismatch, outcome.message, doc);
        }
        if (outcome.result != 0) {
            doc["failed_field"] = outcome.failed.field;
            return c.out.Fail(kExitFailure, TrF("zápis se nezdařil: {1}", outcome.message), doc);
        }
        if (outcome.stopped) {
            doc["interrupted"] = true;
            return c.out.Fail(InterruptedExitCode(), outcome.message, doc);
        }

        // A fresh comparison must find nothing left in scope.
        ConfigImage after;
        // Handed to the closing read, so that if this read fails, the user still learns that the
        // bytes were written and verified.
        const std::string done =
            TrF("zapsáno a ověřeno {1} ({2}), jen závěrečné porovnání se nedokončilo",
                Bytes(outcome.written),
                TrN("{1} položka", "{1} položky", "{1} položek",
                    static_cast<long long>(outcome.fieldsWritten.size())));
        if (int r = ReadImage(c, after, doc, done); r != kExitOk) return r;
        const auto remaining = DiffProfile(after, profile_.image, scope);
        doc["remaining"] = DifferencesJson(remaining);
        // Differences out of scope stay in "remaining" for the reader but do not make the restore
        // fail.
        if (AnyInScope(remaining))
            return c.out.Fail(
                kExitMismatch,
                TrF("po zápisu se modul od souboru stále liší: {1}", InScopeLabels(remaining)),
                doc);
        // Looks at the memory addresses in the plan, so the note appears when the address or speed
        // byte was really written, not merely because the flag was given. By the note's own words
        // the module takes them over at the next power-on.
        const bool addressWritten = std::any_of(plan.begin(), plan.end(), [](const ByteWrite& w) {
            return w.address == cfgModuleAddress || w.address == cfgSpeedCode;
        });
        const std::string note =
            addressWritten ? Tr("Novou adresu a rychlost modul převezme při příštím zapnutí.") : "";
        doc["restored"] = true;
        if (c.out.Json()) {
            if (!note.empty()) doc["note"] = note;
            c.out.Document(doc);
            return kExitOk;
        }
        c.out.Line(
            TrF("Zapsáno a ověřeno: {1}; nové porovnání nenašlo rozdíl, který se měl zapsat.",
                Bytes(outcome.written)));
        if (!note.empty()) c.out.Line(note);
        return kExitOk;
    }

private:
    bool dryRun_ = false;
};

}  // namespace

std::unique_ptr<Command> BackupCommand() { return std::make_unique<Backup>(); }
std::unique_ptr<Command> DiffCommand() { return std::make_unique<Diff>(); }
std::unique_ptr<Command> RestoreCommand() { return std::make_unique<Restore>(); }
