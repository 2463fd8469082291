// backup, diff and restore: a module against a profile file.
#include <algorithm>
#include <chrono>

#include "cli/Command.h"
#include "cli/TerminalText.h"
#include "config/Profile.h"
#include "link/ConfigMap.h"
#include "link/Result.h"

namespace {

Json DifferencesJson(const std::vector<ProfileDifference>& differences) {
    Json list = Json::array();
    for (const ProfileDifference& d : differences) {
        Json j;
        j["field"] = d.field;
        j["label"] = d.label;
        j["module"] = d.moduleText;
        j["file"] = d.fileText;
        j["bytes"] = d.addresses;
        j["restored"] = d.inScope;
        list.push_back(std::move(j));
    }
    return list;
}

std::string NotWrittenNote(const ProfileDifference& d) {
    if (d.inScope) return {};
    return d.scope == ProfileScope::Calibration ? "nezapisuje se bez --with-calibration"
                                                : "nezapisuje se bez --with-address";
}

void PrintDifferences(const Output& out, const std::vector<ProfileDifference>& differences) {
    std::vector<std::vector<std::string>> rows = {{"  položka", "modul", "soubor", ""}};
    for (const ProfileDifference& d : differences)
        rows.push_back({"  " + d.label, d.moduleText, d.fileText, NotWrittenNote(d)});
    for (std::string& line : Table(rows)) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.Line(line);
    }
}

Json PlanJson(const std::vector<ByteWrite>& plan) {
    Json list = Json::array();
    for (const ByteWrite& w : plan)
        list.push_back(Json{
            {"field", w.field}, {"label", w.label}, {"address", w.address}, {"value", w.value}});
    return list;
}

// What backup, diff and restore share: the profile file and, for the last two, what may be
// written.
class ProfileCommand : public Command {
protected:
    void AddFile(CLI::App& sub, const char* help) {
        sub.add_option("FILE", file_, help)->required()->type_name("");
    }
    void AddScope(CLI::App& sub) {
        sub.add_flag("--with-address", withAddress_, "i adresa a rychlost modulu")
            ->group(kCommandOptionGroup);
        sub.add_flag("--with-calibration", withCalibration_,
                     "i kalibrační konstanty (patří převodníkům jednoho kusu modulu)")
            ->group(kCommandOptionGroup);
    }
    // The profile is read and checked before the module is touched.
    int LoadFile(const Output& out) {
        std::string error;
        if (LoadProfile(file_, profile_, error) != 0) return out.Fail(kExitUsage, error);
        return kExitOk;
    }
    RestoreOptions Scope() const { return RestoreOptions{withAddress_, withCalibration_}; }
    void WarnCloning(Context& c, Json& doc) const {
        if (!withCalibration_) return;
        const std::string warning = CalibrationCloneWarning(profile_, c.data.ModuleIdent);
        if (warning.empty()) return;
        c.out.Warn(warning);
        doc["warning"] = warning;
    }

    std::string file_;
    bool withAddress_ = false, withCalibration_ = false;
    Profile profile_;
};

class Backup : public ProfileCommand {
public:
    const char* Name() const override { return "backup"; }
    const char* Help() const override {
        return "uloží konfiguraci modulu do souboru (profil JSON)";
    }
    const char* Usage() const override {
        return "  backup FILE                    uloží konfiguraci modulu do profilu FILE\n";
    }
    void AddOptions(CLI::App& sub) override { AddFile(sub, "soubor profilu"); }
    int Run(Context& c) override {
        ConfigImage image;
        Json doc{{"file", file_}};
        if (int r = ReadImage(c, image, doc); r != kExitOk) return r;
        Profile profile;
        std::string error;
        if (!MakeProfile(image, c.data.ModuleIdent, std::chrono::system_clock::now(), profile,
                         error))
            return c.out.Fail(kExitFailure, error, doc);
        if (SaveProfile(profile, file_, error) != 0) return c.out.Fail(kExitUsage, error, doc);
        if (c.out.Json()) {
            doc["profile"] = Json::parse(ProfileToJson(profile));
            c.out.Document(doc);
            return kExitOk;
        }
        c.out.Line(ForStdout("Konfigurace modulu " + c.data.ModuleIdent + " uložena do souboru " +
                             file_ + "."));
        return kExitOk;
    }
};

class Diff : public ProfileCommand {
public:
    const char* Name() const override { return "diff"; }
    const char* Help() const override {
        return "vypíše, v čem se modul liší od profilu, položku po položce";
    }
    const char* Usage() const override {
        return "  diff FILE [--with-address] [--with-calibration]\n"
               "                                 vypíše, v čem se modul liší od profilu\n";
    }
    void AddOptions(CLI::App& sub) override {
        AddFile(sub, "soubor profilu");
        AddScope(sub);
    }
    int Check(const Output& out) override { return LoadFile(out); }
    int Run(Context& c) override {
        Json doc{{"file", file_}};
        WarnCloning(c, doc);
        ConfigImage image;
        if (int r = ReadImage(c, image, doc); r != kExitOk) return r;
        const auto differences = DiffProfile(image, profile_.image, Scope());
        const bool differ = AnyInScope(differences);
        if (c.out.Json()) {
            doc["equal"] = differences.empty();
            doc["differences"] = DifferencesJson(differences);
            c.out.Document(doc);
        } else if (differences.empty()) {
            c.out.Line("Modul se od souboru " + file_ + " neliší.");
        } else {
            c.out.Line("Modul se od souboru " + file_ + " liší:");
            PrintDifferences(c.out, differences);
        }
        return differ ? kExitMismatch : kExitOk;
    }
};

class Restore : public ProfileCommand {
public:
    const char* Name() const override { return "restore"; }
    const char* Help() const override {
        return "vypíše rozdíly, zapíše do modulu jen odlišné bajty, každý ověří čtením, a "
               "nakonec porovná znovu";
    }
    const char* Usage() const override {
        return "  restore FILE [--dry-run] [--with-address] [--with-calibration]\n"
               "                                 zapíše do modulu jen odlišné bajty, každý "
               "ověří\n";
    }
    void AddOptions(CLI::App& sub) override {
        AddFile(sub, "soubor profilu");
        sub.add_flag("--dry-run", dryRun_, "jen vypíše, co by zapsal; nezapíše nic")
            ->group(kCommandOptionGroup);
        AddScope(sub);
    }
    int Check(const Output& out) override { return LoadFile(out); }
    int Run(Context& c) override {
        Json doc{{"file", file_}, {"dry_run", dryRun_}};
        WarnCloning(c, doc);
        ConfigImage image;
        if (int r = ReadImage(c, image, doc); r != kExitOk) return r;
        const RestoreOptions scope = Scope();
        const auto differences = DiffProfile(image, profile_.image, scope);
        const auto plan = RestorePlan(differences, profile_.image);
        doc["differences"] = DifferencesJson(differences);
        doc["plan"] = PlanJson(plan);
        if (!c.out.Json()) {
            if (differences.empty()) {
                c.out.Line("Modul se od souboru " + file_ + " neliší; není co zapisovat.");
            } else {
                c.out.Line("Modul se od souboru " + file_ + " liší:");
                PrintDifferences(c.out, differences);
            }
        }
        if (dryRun_ || plan.empty()) {
            doc["written"] = 0;
            if (c.out.Json()) {
                c.out.Document(doc);
            } else if (!plan.empty()) {
                c.out.Line("Zkouška nanečisto: zapsalo by se " + Bytes(plan.size()) +
                           ", nezapsáno nic.");
            } else if (!differences.empty()) {
                c.out.Line("Žádný z rozdílů se bez uvedených voleb nezapisuje.");
            }
            return kExitOk;
        }

        if (!c.out.Json()) c.out.Line("Zapisuji " + Bytes(plan.size()) + ", každý ověřím čtením.");
        CatchStopSignals();
        const RestoreOutcome outcome =
            WritePlan(c.session, plan, c.progress.For("Zápis do modulu"), StopAsked);
        c.progress.End();
        doc["written"] = outcome.written;
        if (outcome.result == kReadBackMismatch) {
            doc["failed_field"] = outcome.failed.field;
            return c.out.Fail(kExitMismatch, outcome.message, doc);
        }
        if (outcome.result != 0) {
            doc["failed_field"] = outcome.failed.field;
            return c.out.Fail(kExitFailure, "zápis se nezdařil: " + outcome.message, doc);
        }
        if (outcome.stopped) return c.out.Fail(kExitFailure, outcome.message, doc);

        // A fresh comparison must find nothing left in scope.
        ConfigImage after;
        if (int r = ReadImage(c, after, doc); r != kExitOk) return r;
        const auto remaining = DiffProfile(after, profile_.image, scope);
        doc["remaining"] = DifferencesJson(remaining);
        if (AnyInScope(remaining)) {
            std::string fields;
            for (const ProfileDifference& d : remaining)
                if (d.inScope) fields += (fields.empty() ? "" : ", ") + d.label;
            return c.out.Fail(kExitMismatch, "po zápisu se modul od souboru stále liší: " + fields,
                              doc);
        }
        const bool addressWritten = std::any_of(plan.begin(), plan.end(), [](const ByteWrite& w) {
            return w.address == cfgModuleAddress || w.address == cfgSpeedCode;
        });
        const std::string note =
            addressWritten ? "Novou adresu a rychlost modul převezme při příštím zapnutí." : "";
        if (c.out.Json()) {
            if (!note.empty()) doc["note"] = note;
            c.out.Document(doc);
            return kExitOk;
        }
        c.out.Line("Zapsáno a ověřeno: " + Bytes(outcome.written) +
                   "; nové porovnání nenašlo rozdíl, který se měl zapsat.");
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
