/*
 * Reads and writes JSON documents within size and nesting limits, turning each failure into a
 * Czech text. A load has two stages: LoadJsonFile brings in the raw text under the kind's byte
 * limit, then ParseJsonFile parses it and checks nesting, "format" and "version" in that order.
 * JsonReader serves that check and the reading of fields; its Fail stores the text in the caller's
 * error string and gives false, so a check can end in a single return. Save and load give 0 or an
 * error code beside the text.
 */
#include "config/JsonFile.h"

#include <algorithm>
#include <optional>

#include "base/Files.h"
#include "base/SystemReason.h"
#include "base/Text.h"
#include "platform/Error.h"

namespace plat = velta::platform;
using plat::Reason;

namespace {

// Depth as the parser's callback counts it: 32 still passes, 33 is refused.
constexpr int kMaxDepth = 32;

}  // namespace

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The result points into object, so it holds only while object lives unchanged. A null result has
// already stored its text. The key is looked up; the path only names the field in the message.
const Json* JsonReader::Member(const Json& object, const std::string& key,
                               const std::string& path) {
    const auto it = object.find(key);
    if (it == object.end()) {
        Fail(TrF("{1} chybí pole {2}.", std::string(Tr(kind_.inside)), Quoted(path)));
        return nullptr;
    }
    return &*it;
}

bool JsonReader::Integer(const Json& object, const std::string& key, const std::string& path,
                         int64_t lo, int64_t hi, int64_t& out) {
    const Json* v = Member(object, key, path);
    if (!v) return false;
    // A number written with a fraction, such as 3.0, is refused too.
    if (!v->is_number_integer())
        return Fail(TrF("Pole {1} musí být celé číslo, je {2}.", Quoted(path), v->dump()));
    // Casting an unsigned value above INT64_MAX could turn it negative, so it is capped first:
    // 9223372036854775808 becomes 9223372036854775807 and is then compared with hi as a large
    // number.
    const int64_t n = v->is_number_unsigned()
                          ? static_cast<int64_t>(std::min<uint64_t>(v->get<uint64_t>(), INT64_MAX))
                          : v->get<int64_t>();
    if (n < lo || n > hi)
        return Fail(
            TrF("Pole {1} má hodnotu {2} mimo rozsah {3} až {4}.", Quoted(path), n, lo, hi));
    out = n;
    return true;
}

// An absent key counts as success and leaves out untouched, so what the caller put there stays. A
// key that is present with null is not text and fails.
bool JsonReader::OptionalText(const Json& object, const std::string& key, const std::string& path,
                              std::string& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return Fail(TrF("Pole {1} musí být text.", Quoted(path)));
    out = it->get<std::string>();
    return true;
}

bool ParseJsonFile(std::string_view text, const JsonFileKind& kind, JsonReader& r, Json& doc,
                   int& version) {
    const std::string noun = Tr(kind.noun);
    if (text.size() > kind.maxBytes) return r.Fail(TrF("Soubor je příliš velký na {1}.", noun));
    bool tooDeep = false;
    try {
        // Returning false makes the parser drop the value, so nothing more is stored past the
        // limit. Parsing still runs to the end, and a syntax error further on is reported as
        // invalid JSON instead.
        doc = Json::parse(text, [&tooDeep](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxDepth) tooDeep = true;
            return !tooDeep;
        });
    } catch (const Json::exception& e) {
        // Only parse_error carries a byte position; for other exceptions that part of the text
        // stays empty.
        const auto* parse = dynamic_cast<const Json::parse_error*>(&e);
        return r.Fail(TrF("Soubor není platný JSON{1}: je poškozený nebo to není {2}.",
                          (parse ? TrF(" (chyba u bajtu {1})", parse->byte) : std::string()),
                          noun));
    }
    // Tested before doc is looked at, because values have been dropped from it by then.
    if (tooDeep) return r.Fail(TrF("Soubor je vnořený hlouběji, než {1} kdy bývá.", noun));
    // The order matters: find must see the key before doc["format"], which on a non-const document
    // would insert a missing one.
    if (!doc.is_object() || doc.find("format") == doc.end() || !doc["format"].is_string() ||
        doc["format"].get<std::string>() != kind.format)
        return r.Fail(TrF("Soubor není {1} VELTA: pole \"format\" chybí nebo nezní {2}.", noun,
                          Quoted(kind.format)));
    int64_t n = 0;
    // The upper bound INT32_MAX lets the value fit the cast to int below. A version that is merely
    // too new passes here and gets its own text.
    if (!r.Integer(doc, "version", "version", 1, INT32_MAX, n)) return false;
    if (n > kind.newestVersion)
        return r.Fail(
            TrF("{1} má verzi formátu {2}, tento program čte nejvýše verzi {3}: otevřete jej "
                "novější verzí programu.",
                std::string(Tr(kind.title)), n, kind.newestVersion));
    version = static_cast<int>(n);
    return true;
}

int SaveJsonFile(const std::string& path, const std::string& text, std::string& error) {
    const std::string refusal = SaveRefusalText(path);
    if (!refusal.empty()) {
        error = TrF("Nelze zapsat soubor {1}: {2}; nic nebylo přepsáno.", path, refusal);
        return plat::ErrorOf(Reason::Invalid);
    }
    const int err = WriteWholeFile(path, text);
    if (err == 0) {
        error.clear();
    } else if (plat::Is(err, Reason::TimedOut)) {
        error = TrF("Nelze zapsat soubor {1}: je to roura, ze které nikdo nečte.", path);
    } else if (plat::Is(err, Reason::Invalid) || plat::Is(err, Reason::IsFolder)) {
        // The write gave only a code, so the reason is asked for again; the target may have
        // changed since the first check.
        const std::string now = SaveRefusalText(path);
        error = TrF("Nelze zapsat soubor {1}: {2}; nic nebylo přepsáno.", path,
                    (now.empty() ? std::string(Tr("není to obyčejný soubor ani roura")) : now));
    } else {
        error = TrF("Nelze zapsat soubor {1}: {2}", path, SystemReasonText(err));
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
    // "-" is replaced only for the reading; the messages still show it as given.
    const std::optional<std::string> read =
        ReadWholeFile(path == "-" ? "/dev/stdin" : path, err, rules);
    if (plat::Is(err, Reason::TooBig)) {
        error = TrF("{1} {2}: soubor je příliš velký na {3}.", std::string(Tr(kind.title)), path,
                    Tr(kind.noun));
        return err;
    }
    if (plat::Is(err, Reason::TimedOut)) {
        error = TrF("Nelze číst soubor {1}: je to roura, do které nikdo nezapisuje.", path);
        return err;
    }
    if (plat::Is(err, Reason::Invalid)) {
        error = TrF("Nelze číst soubor {1}: není to soubor ani roura.", path);
        return err;
    }
    if (err != 0 || !read) {
        error = TrF("Nelze číst soubor {1}: {2}", path, SystemReasonText(err));
        return err;
    }
    // Reached on success only, so a failed load leaves the caller's text as it was.
    text = *read;
    return 0;
}
