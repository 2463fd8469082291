/*
 * Converts a site between memory and its JSON document, and puts a line's interface and a module's
 * place into words. Loading runs from the file through the document to each line's interface and
 * modules, with one reader carrying the error text, and stops at the first failure. The document,
 * its lines and its modules each keep their loaded JSON as text in source. Saving starts from that
 * text and overwrites the known fields, which is how unknown fields survive a load and a save.
 */
#include "site/SiteFile.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/Dekl.h"
#include "base/Files.h"
#include "base/InterfaceKind.h"
#include "base/SystemReason.h"
#include "base/Text.h"
#include "config/JsonFile.h"
#include "platform/Error.h"

namespace {

// A site of a few lines of 255 modules each stays far below this.
constexpr size_t kMaxSiteBytes = 64u << 20;

// Parsing runs with exceptions off, so text that is damaged or no object ends as an empty object.
// A site built in memory has an empty source and is therefore written from scratch.
Json ObjectOf(const std::string& source) {
    if (source.empty()) return Json::object();
    Json loaded = Json::parse(source, nullptr, false);
    return loaded.is_object() ? loaded : Json::object();
}

const JsonFileKind kSiteFile = {kSiteFormatName,
                                kSiteFormatVersion,
                                kMaxSiteBytes,
                                TrLater("soubor instalace"),
                                TrLater("Soubor instalace"),
                                TrLater("V souboru instalace")};

// The site's own fields beside the shared ones: speeds and parities.
class Reader : public JsonReader {
public:
    explicit Reader(std::string& error) : JsonReader(error, kSiteFile) {}

    // Makes the text a required field: Member has to find the key before OptionalText reads it.
    bool Text(const Json& object, const std::string& key, const std::string& path,
              std::string& value) {
        return Member(object, key, path) && OptionalText(object, key, path, value);
    }
    bool Speed(const Json& object, const std::string& path, uint32_t& baud) {
        int64_t n = 0;
        // The wide range only makes sure that n fits a uint32_t; which speeds are accepted is
        // decided by the table below.
        if (!Integer(object, "speed_Bd", path + "speed_Bd", 0, UINT32_MAX, n)) return false;
        for (uint32_t b : kSpeedCodeBaud)
            if (b == n) {
                baud = b;
                return true;
            }
        return Fail(
            TrF("Pole \"{1}speed_Bd\" má hodnotu {2}, což není rychlost modulu (600 až 115200 Bd).",
                path, n));
    }
    bool Parity(const Json& object, const std::string& path, int& code) {
        // A missing parity is a success and leaves -1, the value for lines that have no parity.
        // PutPlace does the reverse and writes no key when the code is unknown.
        code = -1;
        const auto at = object.find("parity");
        if (at == object.end()) return true;
        // The type is tested before get, which would throw on a number or an object; any other
        // type then fails like an unknown word.
        const ParityInfo* p = at->is_string() ? ParityWithWord(at->get<std::string>()) : nullptr;
        if (!p) return Fail(TrF("Pole \"{1}parity\" má být none, even nebo odd.", path));
        code = static_cast<int>(p->driverCode);
        return true;
    }
};

// Shared by modules and unclean addresses. For a module j starts as the loaded object, so an old
// "parity" has to be erased when the code no longer names one, or the next load would bring it
// back.
void PutPlace(Json& j, uint8_t address, uint32_t baud, int parityCode) {
    j["address"] = address;
    j["speed_Bd"] = baud;
    if (const ParityInfo* p = ParityWithCode(parityCode))
        j["parity"] = p->word;
    else
        j.erase("parity");
}

bool ReadInterface(Reader& r, const Json& line, const std::string& path, SiteInterface& i) {
    const Json* j = r.Member(line, "interface", path + "interface");
    if (!j) return false;
    if (!j->is_object()) return r.Fail(TrF("Pole \"{1}interface\" má být objekt.", path));
    const std::string at = path + "interface.";
    // The kind must be present: the default "com" of SiteInterface does not stand in for a missing
    // field. The three texts after it are optional.
    if (!r.Text(*j, "kind", at + "kind", i.kind)) return false;
    if (!KindOfCliWord(i.kind))
        return r.Fail(
            TrF("Pole \"{1}kind\" zní \"{2}\", známé jsou {3}.", at, i.kind, CliWordList()));
    return r.OptionalText(*j, "parameter", at + "parameter", i.parameter) &&
           r.OptionalText(*j, "udp_port", at + "udp_port", i.udpPort) &&
           r.OptionalText(*j, "device", at + "device", i.device);
}

bool ReadModule(Reader& r, const Json& j, const std::string& path, SiteModule& m) {
    if (!j.is_object()) return r.Fail(TrF("Pole \"{1}\" má být objekt.", path));
    int64_t n = 0;
    if (!r.Integer(j, "address", path + ".address", 0, 255, n)) return false;
    // Integer has already held n to 0 to 255, so the cast loses nothing.
    m.address = static_cast<uint8_t>(n);
    if (!r.Speed(j, path + ".", m.baud) || !r.Parity(j, path + ".", m.parityCode)) return false;
    if (!r.OptionalText(j, "identification", path + ".identification", m.identification) ||
        !r.OptionalText(j, "firmware", path + ".firmware", m.firmware))
        return false;
    const Json* profile = r.Member(j, "profile", path + ".profile");
    if (!profile) return false;
    // The profile reader gets an error string of its own, so that its message can be put behind
    // the path of the module it belongs to.
    std::string profileError;
    if (!ProfileFromJson(profile->dump(), m.profile, profileError))
        return r.Fail(TrF("Pole \"{1}.profile\": {2}", path, profileError));
    // The whole object is kept, known fields included; SiteToJson overwrites those with the
    // members' values.
    m.source = j.dump();
    return true;
}

}  // namespace

// Copies just the parameter that the kind uses, so settings left over from another kind do not
// enter the record. An unknown interface type gives the defaults: kind "com" with empty
// parameters.
SiteInterface SiteInterfaceOf(const TData& data) {
    SiteInterface i;
    const InterfaceKindInfo* kind = KindInfo(data.InterfaceType);
    if (kind == nullptr) return i;
    i.kind = kind->cliWord;
    switch (kind->parameter) {
        case KindParameter::ComPort:
            i.parameter = std::to_string(data.ComPort);
            break;
        case KindParameter::BaseAddress:
            i.parameter = FormatBaseAddress(data.BaseAddress);
            break;
        case KindParameter::IpAddress:
            i.parameter = data.IpAddress;
            i.udpPort = std::to_string(data.UdpPort);
            break;
        case KindParameter::Euart:
            // The index counts from 0 and the text from 1, so index 0 is written as "1".
            i.parameter = std::to_string(data.EuartIndex + 1);
            break;
        case KindParameter::None:
            break;
    }
    if (kind->transport == KindTransport::Serial) i.device = ChosenDevice(data);
    return i;
}

std::string SiteInterfaceText(const SiteInterface& i) {
    std::string text = i.kind;
    if (!i.parameter.empty()) text += " " + i.parameter;
    if (!i.udpPort.empty()) text += ":" + i.udpPort;
    if (!i.device.empty()) text += TrF(", zařízení {1}", i.device);
    return text;
}

// The device is left out of the comparison: COM port 1 reached through /dev/ttyUSB0 and through
// /dev/ttyUSB1 counts as the same interface. The rest is compared as text, letter by letter.
bool SameInterface(const SiteInterface& a, const SiteInterface& b) {
    return a.kind == b.kind && a.parameter == b.parameter && a.udpPort == b.udpPort;
}

std::string PlaceText(uint8_t address, uint32_t baud, int parityCode) {
    std::string text = TrF("adresa {1}, {2} Bd", address, baud);
    if (const ParityInfo* p = ParityWithCode(parityCode))
        text = TrF("adresa {1}, {2} Bd, parita {3}", address, baud, Tr(p->czech));
    return text;
}

std::string SiteToJson(const Site& site) {
    Json doc = ObjectOf(site.source);
    doc["format"] = kSiteFormatName;
    doc["version"] = site.version;
    doc["name"] = site.name;
    doc["note"] = site.note;
    doc["taken"] = site.taken;
    Json lines = Json::array();
    for (const SiteLine& line : site.lines) {
        Json l = ObjectOf(line.source);
        // Refers into l, so it is filled before further keys are added to l. A missing interface
        // starts as null and becomes an object on the next line; a loaded one keeps its unknown
        // fields.
        Json& i = l["interface"];
        if (!i.is_object()) i = Json::object();
        i["kind"] = line.interface.kind;
        i["parameter"] = line.interface.parameter;
        i["udp_port"] = line.interface.udpPort;
        i["device"] = line.interface.device;
        Json modules = Json::array();
        for (const SiteModule& m : line.modules) {
            Json j = ObjectOf(m.source);
            PutPlace(j, m.address, m.baud, m.parityCode);
            j["identification"] = m.identification;
            j["firmware"] = m.firmware;
            // ProfileToJson gives text; it is parsed again so that the profile is nested as an
            // object and not stored as one long string.
            j["profile"] = Json::parse(ProfileToJson(m.profile));
            modules.push_back(std::move(j));
        }
        l["modules"] = std::move(modules);
        Json unclean = Json::array();
        for (const SiteUnclean& u : line.unclean) {
            Json j = Json::object();
            PutPlace(j, u.address, u.baud, u.parityCode);
            j["error"] = u.error;
            unclean.push_back(std::move(j));
        }
        l["unclean"] = std::move(unclean);
        lines.push_back(std::move(l));
    }
    doc["lines"] = std::move(lines);
    // With the replace handler a byte that is not valid UTF-8, for example in an identification,
    // becomes the replacement character; the default handler would throw and nothing could be
    // saved.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool SiteFromJson(std::string_view text, Site& site, std::string& error) {
    Reader r(error);
    Json doc;
    int version = 0;
    if (!ParseJsonFile(text, kSiteFile, r, doc, version)) return false;
    // Everything is collected in s and moved to the caller's site at the very end, so a failed
    // read leaves that site as it was.
    Site s;
    s.version = static_cast<int>(version);
    if (!r.OptionalText(doc, "name", "name", s.name) ||
        !r.OptionalText(doc, "note", "note", s.note) ||
        !r.OptionalText(doc, "taken", "taken", s.taken))
        return false;
    const Json* lines = r.Member(doc, "lines", "lines");
    if (!lines) return false;
    if (!lines->is_array()) return r.Fail(Tr("Pole \"lines\" má být seznam."));
    for (size_t k = 0; k < lines->size(); ++k) {
        const Json& l = (*lines)[k];
        const std::string path = "lines[" + std::to_string(k) + "]";
        if (!l.is_object()) return r.Fail(TrF("Pole \"{1}\" má být objekt.", path));
        SiteLine line;
        if (!ReadInterface(r, l, path + ".", line.interface)) return false;
        const Json* modules = r.Member(l, "modules", path + ".modules");
        if (!modules) return false;
        if (!modules->is_array()) return r.Fail(TrF("Pole \"{1}.modules\" má být seznam.", path));
        for (size_t m = 0; m < modules->size(); ++m) {
            SiteModule module;
            // Builds paths such as "lines[0].modules[2]", which the error texts put before the
            // field's name.
            const std::string at = path + ".modules[" + std::to_string(m) + "]";
            if (!ReadModule(r, (*modules)[m], at, module)) return false;
            // A line's modules are known by their addresses (a check, a replacement).
            for (size_t before = 0; before < line.modules.size(); ++before)
                if (line.modules[before].address == module.address)
                    return r.Fail(
                        TrF("Pole \"{1}.address\": adresa {2} je v lince už u modulu "
                            "{3}.modules[{4}]; jeden modul nelze zaznamenat dvakrát.",
                            at, module.address, path, before));
            line.modules.push_back(std::move(module));
        }
        // Unlike "modules", this list may be missing; the line then has no unclean addresses.
        if (const auto u = l.find("unclean"); u != l.end()) {
            if (!u->is_array()) return r.Fail(TrF("Pole \"{1}.unclean\" má být seznam.", path));
            for (size_t m = 0; m < u->size(); ++m) {
                const Json& j = (*u)[m];
                const std::string at = path + ".unclean[" + std::to_string(m) + "]";
                if (!j.is_object()) return r.Fail(TrF("Pole \"{1}\" má být objekt.", at));
                SiteUnclean unclean;
                int64_t n = 0;
                if (!r.Integer(j, "address", at + ".address", 0, 255, n)) return false;
                unclean.address = static_cast<uint8_t>(n);
                if (!r.Speed(j, at + ".", unclean.baud) ||
                    !r.Parity(j, at + ".", unclean.parityCode) ||
                    !r.OptionalText(j, "error", at + ".error", unclean.error))
                    return false;
                line.unclean.push_back(std::move(unclean));
            }
        }
        line.source = l.dump();
        s.lines.push_back(std::move(line));
    }
    s.source = doc.dump();
    site = std::move(s);
    return true;
}

int SaveSite(const Site& site, const std::string& path, std::string& error) {
    return SaveJsonFile(path, SiteToJson(site), error);
}

// A file that cannot be read returns the code and text of LoadJsonFile. Wrong content is reported
// as Invalid, with the path put before the text that SiteFromJson left in error.
int LoadSite(const std::string& path, Site& site, std::string& error) {
    std::string bytes;
    if (const int err = LoadJsonFile(path, kSiteFile, bytes, error); err != 0) return err;
    if (!SiteFromJson(bytes, site, error)) {
        error = TrF("Soubor instalace {1}: {2}", path, error);
        return velta::platform::ErrorOf(velta::platform::Reason::Invalid);
    }
    return 0;
}
