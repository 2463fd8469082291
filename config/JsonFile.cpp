#include "config/JsonFile.h"

#include <algorithm>
#include <optional>

#include "base/Files.h"
#include "base/SystemReason.h"
#include "platform/Error.h"

namespace plat = velta::platform;
using plat::Reason;

namespace {

constexpr int kMaxDepth = 32;

}  // namespace

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

const Json* JsonReader::Member(const Json& object, const std::string& key,
                               const std::string& path) {
    const auto it = object.find(key);
    if (it == object.end()) {
        Fail(std::string(kind_.inside) + " chybí pole " + Quoted(path) + ".");
        return nullptr;
    }
    return &*it;
}

bool JsonReader::Integer(const Json& object, const std::string& key, const std::string& path,
                         int64_t lo, int64_t hi, int64_t& out) {
    const Json* v = Member(object, key, path);
    if (!v) return false;
    if (!v->is_number_integer())
        return Fail("Pole " + Quoted(path) + " musí být celé číslo, je " + v->dump() + ".");
    const int64_t n = v->is_number_unsigned()
                          ? static_cast<int64_t>(std::min<uint64_t>(v->get<uint64_t>(), INT64_MAX))
                          : v->get<int64_t>();
    if (n < lo || n > hi)
        return Fail("Pole " + Quoted(path) + " má hodnotu " + std::to_string(n) + " mimo rozsah " +
                    std::to_string(lo) + " až " + std::to_string(hi) + ".");
    out = n;
    return true;
}

bool JsonReader::OptionalText(const Json& object, const std::string& key, const std::string& path,
                              std::string& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return Fail("Pole " + Quoted(path) + " musí být text.");
    out = it->get<std::string>();
    return true;
}

bool ParseJsonFile(std::string_view text, const JsonFileKind& kind, JsonReader& r, Json& doc,
                   int& version) {
    const std::string noun = kind.noun;
    if (text.size() > kind.maxBytes) return r.Fail("Soubor je příliš velký na " + noun + ".");
    bool tooDeep = false;
    try {
        doc = Json::parse(text, [&tooDeep](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxDepth) tooDeep = true;
            return !tooDeep;
        });
    } catch (const Json::exception& e) {
        const auto* parse = dynamic_cast<const Json::parse_error*>(&e);
        return r.Fail(
            "Soubor není platný JSON" +
            (parse ? " (chyba u bajtu " + std::to_string(parse->byte) + ")" : std::string()) +
            ": je poškozený nebo to není " + noun + ".");
    }
    if (tooDeep) return r.Fail("Soubor je vnořený hlouběji, než " + noun + " kdy bývá.");
    if (!doc.is_object() || doc.find("format") == doc.end() || !doc["format"].is_string() ||
        doc["format"].get<std::string>() != kind.format)
        return r.Fail("Soubor není " + noun + " VELTA: pole \"format\" chybí nebo nezní " +
                      Quoted(kind.format) + ".");
    int64_t n = 0;
    if (!r.Integer(doc, "version", "version", 1, INT32_MAX, n)) return false;
    if (n > kind.newestVersion)
        return r.Fail(std::string(kind.title) + " má verzi formátu " + std::to_string(n) +
                      ", tento program čte nejvýše verzi " + std::to_string(kind.newestVersion) +
                      ": otevřete jej novější verzí programu.");
    version = static_cast<int>(n);
    return true;
}

int SaveJsonFile(const std::string& path, const std::string& text, std::string& error) {
    const std::string refusal = SaveRefusalText(path);
    if (!refusal.empty()) {
        error = "Nelze zapsat soubor " + path + ": " + refusal + "; nic nebylo přepsáno.";
        return plat::ErrorOf(Reason::Invalid);
    }
    const int err = WriteWholeFile(path, text);
    if (err == 0) {
        error.clear();
    } else if (plat::Is(err, Reason::TimedOut)) {
        error = "Nelze zapsat soubor " + path + ": je to roura, ze které nikdo nečte.";
    } else if (plat::Is(err, Reason::Invalid) || plat::Is(err, Reason::IsFolder)) {
        const std::string now = SaveRefusalText(path);
        error = "Nelze zapsat soubor " + path + ": " +
                (now.empty() ? std::string("není to obyčejný soubor ani roura") : now) +
                "; nic nebylo přepsáno.";
    } else {
        error = "Nelze zapsat soubor " + path + ": " + SystemReasonText(err);
    }
    return err;
}

int LoadJsonFile(const std::string& path, const JsonFileKind& kind, std::string& text,
                 std::string& error) {
    int err = 0;
    // A regular file, a pipe with a writer (process substitution) or "-" for standard input;
    // never a device or a FIFO that nobody writes into.
    WholeFileRules rules;
    rules.streams = true;
    rules.maxBytes = kind.maxBytes;
    const std::optional<std::string> read =
        ReadWholeFile(path == "-" ? "/dev/stdin" : path, err, rules);
    if (plat::Is(err, Reason::TooBig)) {
        error =
            std::string(kind.title) + " " + path + ": soubor je příliš velký na " + kind.noun + ".";
        return err;
    }
    if (plat::Is(err, Reason::TimedOut)) {
        error = "Nelze číst soubor " + path + ": je to roura, do které nikdo nezapisuje.";
        return err;
    }
    if (plat::Is(err, Reason::Invalid)) {
        error = "Nelze číst soubor " + path + ": není to soubor ani roura.";
        return err;
    }
    if (err != 0 || !read) {
        error = "Nelze číst soubor " + path + ": " + SystemReasonText(err);
        return err;
    }
    text = *read;
    return 0;
}
