/*
 * Converts a module's configuration between three forms: raw bytes by address (ConfigImage),
 * values in their units (ProfileValues) and the JSON text of a profile file. ValuesOf and ImageOf
 * link the first two, while the table from Fields() tells which bytes hold a field and how its
 * value is shown. A backup runs from ReadConfigImage through MakeProfile to SaveProfile. A restore
 * runs from LoadProfile through DiffProfile and RestorePlan to WritePlan, which verifies bytes as
 * it writes them. Field order, write order and the naming of shared bytes all depend on that one
 * table.
 */
#include "config/Profile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/Files.h"
#include "base/Settings.h"
#include "base/SystemReason.h"
#include "base/Text.h"
#include "base/TimeText.h"
#include "config/JsonFile.h"
#include "config/NastavAOUT.h"
#include "link/ConfigMap.h"
#include "link/ConfigMemory.h"
#include "link/RBxxx.h"
#include "platform/Error.h"

namespace {

// A profile is a few kilobytes; anything far larger is not one.
constexpr size_t kMaxProfileBytes = 1 << 20;

constexpr const auto& kRangeWords = kProfileRangeWords;
constexpr const auto& kFormatWords = kProfileFormatWords;

// The values of a profile in their units; the image is their byte encoding.
struct OutputValues {
    int range = 0, format = 0;
    // Only ReadOutput sets this, from the file's mode_byte. ValuesOf leaves it at -1, so an image
    // rebuilt from decoded values holds only what range and format say.
    int modeByte = -1;    // the raw mode byte when it holds bits range and format do not say
    int32_t initial = 0;  // mV
    int offset = 0;       // converter codes, sign and magnitude in the module
    // Unlike offset these are plain unsigned 16-bit words, 0 to 65535.
    int gain = 10000, word3 = 10000, word4 = 0;
};
struct ProfileValues {
    int address = 1;
    int speedCode = 4;
    std::array<OutputValues, 4> out{};
};

// A byte that is absent from the image reads as 0 and is not inserted. Callers that must tell
// absent from zero have to ask the image itself, as TakeImageIntoConfig does.
uint8_t At(const ConfigImage& image, uint16_t address) {
    const auto it = image.find(address);
    return it == image.end() ? 0 : it->second;
}

// The low byte comes first: 0x10 at low and 0x27 at low + 1 give 0x2710, which is 10000.
int Word(const ConfigImage& image, uint16_t low) {
    return At(image, low) | (At(image, static_cast<uint16_t>(low + 1)) << 8);
}

// Bit 15 is the sign and the other fifteen bits the magnitude, not two's complement: 0x8005 is -5.
// Both 0x0000 and 0x8000 read as 0.
int OffsetFromWord(int word) { return (word & 0x8000) ? -(word & 0x7FFF) : (word & 0x7FFF); }
// Takes -32767 to 32767: -5 gives 0x8005 and -32767 gives 0xFFFF, while -32768 would need a
// seventeenth bit. ReadOutput enforces that range for values from a file.
int OffsetToWord(int offset) { return offset < 0 ? 0x8000 + (-offset) : offset; }

// Decodes without checking: a speed code above 8 passes through as it is, and MakeProfile,
// SpeedText and the speed field's value function each deal with it themselves.
ProfileValues ValuesOf(const ConfigImage& image) {
    ProfileValues v;
    v.address = At(image, cfgModuleAddress);
    v.speedCode = At(image, cfgSpeedCode);
    for (int i = 0; i < 4; ++i) {
        OutputValues& o = v.out[i];
        uint8_t range = 0, format = 0;
        DecodeOutputMode(At(image, OutputModeAddress(i)), range, format);
        o.range = range;
        o.format = format;
        o.initial = DecodeInitialValue(At(image, InitialValueAddress(i, 0)),
                                       At(image, InitialValueAddress(i, 1)),
                                       At(image, InitialValueAddress(i, 2)));
        o.offset = OffsetFromWord(Word(image, CalibrationAddress(i, 0)));
        o.gain = Word(image, CalibrationAddress(i, 2));
        o.word3 = Word(image, CalibrationAddress(i, 4));
        o.word4 = Word(image, CalibrationAddress(i, 6));
    }
    return v;
}

// Stores the word in the byte order that Word reads.
void PutWord(ConfigImage& image, uint16_t low, int word) {
    image[low] = static_cast<uint8_t>(word & 0xFF);
    image[static_cast<uint16_t>(low + 1)] = static_cast<uint8_t>((word >> 8) & 0xFF);
}

// The counterpart of ValuesOf. It fills the addresses of both module bytes and of the four
// outputs, so no profile byte is left out when the values come from a file.
ConfigImage ImageOf(const ProfileValues& v) {
    ConfigImage image;
    image[cfgModuleAddress] = static_cast<uint8_t>(v.address);
    image[cfgSpeedCode] = static_cast<uint8_t>(v.speedCode);
    for (int i = 0; i < 4; ++i) {
        const OutputValues& o = v.out[i];
        // A raw mode byte wins over range and format, because encoding those two alone would lose
        // its other bits. ReadOutput has already checked that they agree.
        image[OutputModeAddress(i)] =
            o.modeByte >= 0
                ? static_cast<uint8_t>(o.modeByte)
                : EncodeOutputMode(static_cast<uint8_t>(o.range), static_cast<uint8_t>(o.format));
        const auto bytes = EncodeInitialValue(o.initial);
        for (int k = 0; k < 3; ++k) image[InitialValueAddress(i, k)] = bytes[k];
        PutWord(image, CalibrationAddress(i, 0), OffsetToWord(o.offset));
        PutWord(image, CalibrationAddress(i, 2), o.gain);
        PutWord(image, CalibrationAddress(i, 4), o.word3);
        PutWord(image, CalibrationAddress(i, 6), o.word4);
    }
    return image;
}

std::string OutputName(int i) { return "AOUT" + std::to_string(i); }
std::string OutputField(int i, const std::string& name) {
    return "outputs[" + std::to_string(i) + "]." + name;
}

// One field of the file: the bytes that hold it and how its value reads.
struct FieldDef {
    // The path of the field in the file, also used as its identity: WritePlan groups bytes by it
    // and ProfileFieldLabel looks it up.
    std::string field;
    std::string label;
    ProfileScope scope;
    // Two fields may share an address: range and format of an output both live in its mode byte.
    std::vector<uint16_t> addresses;
    std::function<std::string(const ProfileValues&)> text;
    // The value as the profile file writes it.
    std::function<Json(const ProfileValues&)> value;
};

// A code outside the rate table is shown by its number, so a faulty module byte can still appear
// in a diff.
std::string SpeedText(int code) {
    return code >= 0 && code < static_cast<int>(kSpeedCodeBaud.size())
               ? std::to_string(kSpeedCodeBaud[code]) + " Bd"
               : TrF("kód {1}", code);
}

// The table is built once, on the first call, so its labels keep the translation in force at that
// time. The order matters: differences are listed in it, and OwnerOf gives a shared byte to the
// first field that names it.
const std::vector<FieldDef>& Fields() {
    static const std::vector<FieldDef> fields = [] {
        std::vector<FieldDef> f;
        f.push_back({"address",
                     Tr("Adresa modulu"),
                     ProfileScope::AddressSpeed,
                     {cfgModuleAddress},
                     [](const ProfileValues& v) { return std::to_string(v.address); },
                     [](const ProfileValues& v) { return Json(v.address); }});
        f.push_back({"speed_Bd",
                     Tr("Komunikační rychlost"),
                     ProfileScope::Speed,
                     {cfgSpeedCode},
                     [](const ProfileValues& v) { return SpeedText(v.speedCode); },
                     [](const ProfileValues& v) {
                         // A code without a rate is written as null, since the table may only be
                         // indexed with 0 to 8.
                         return v.speedCode >= 0 && v.speedCode <= 8
                                    ? Json(kSpeedCodeBaud[static_cast<size_t>(v.speedCode)])
                                    : Json(nullptr);
                     }});
        for (int i = 0; i < 4; ++i) {
            const std::string out = OutputName(i);
            f.push_back(
                {OutputField(i, "range"),
                 TrF("{1} rozsah", out),
                 ProfileScope::Outputs,
                 {OutputModeAddress(i)},
                 [i](const ProfileValues& v) { return std::string(kRangeItems[v.out[i].range]); },
                 [i](const ProfileValues& v) { return Json(kRangeWords[v.out[i].range]); }});
            f.push_back(
                {OutputField(i, "format"),
                 TrF("{1} formát dat", out),
                 ProfileScope::Outputs,
                 {OutputModeAddress(i)},
                 [i](const ProfileValues& v) { return std::string(kFormatItems[v.out[i].format]); },
                 [i](const ProfileValues& v) { return Json(kFormatWords[v.out[i].format]); }});
            f.push_back(
                {OutputField(i, "initial_value_mV"),
                 TrF("{1} počáteční hodnota", out),
                 ProfileScope::Outputs,
                 {InitialValueAddress(i, 0), InitialValueAddress(i, 1), InitialValueAddress(i, 2)},
                 [i](const ProfileValues& v) { return std::to_string(v.out[i].initial) + " mV"; },
                 [i](const ProfileValues& v) { return Json(v.out[i].initial); }});
            const struct {
                const char* name;
                const char* label;
                // Offset of the word's low byte within the output's calibration block; the high
                // byte follows at k + 1.
                int k;
                int OutputValues::*member;
            } words[] = {{"offset_codes", Tr(" kalibrace: offset"), 0, &OutputValues::offset},
                         {"gain", Tr(" kalibrace: zisk"), 2, &OutputValues::gain},
                         {"word3", Tr(" kalibrace: 3. slovo"), 4, &OutputValues::word3},
                         {"word4", Tr(" kalibrace: 4. slovo"), 6, &OutputValues::word4}};
            for (const auto& w : words) {
                // The stored functions outlive this loop, so they capture i and the member pointer
                // by value and hold no reference to words.
                auto member = w.member;
                f.push_back(
                    {OutputField(i, std::string("calibration.") + w.name),
                     out + w.label,
                     ProfileScope::Calibration,
                     {CalibrationAddress(i, w.k), CalibrationAddress(i, w.k + 1)},
                     [i, member](const ProfileValues& v) {
                         return std::to_string(v.out[i].*member);
                     },
                     [i, member](const ProfileValues& v) { return Json(v.out[i].*member); }});
            }
        }
        return f;
    }();
    return fields;
}

// For a mode byte this is the range field, which stands before format in the table, even when only
// the format differs. Null means that no field holds the address.
const FieldDef* OwnerOf(uint16_t address) {
    for (const FieldDef& f : Fields())
        if (std::find(f.addresses.begin(), f.addresses.end(), address) != f.addresses.end())
            return &f;
    return nullptr;
}

// --- JSON reading -------------------------------------------------------------------------

// Lower case without blanks, so that "+/- 10V" and "+/-10v" name the same range.
std::string Folded(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == ' ' || c == '\t') continue;
        // Only ASCII letters change; the bytes of accented UTF-8 characters pass through
        // untouched.
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

const JsonFileKind kProfileFile = {kProfileFormatName, kProfileFormatVersion,
                                   kMaxProfileBytes,   TrLater("profil modulu"),
                                   TrLater("Profil"),  TrLater("V profilu")};

class Reader : public JsonReader {
public:
    explicit Reader(std::string& error) : JsonReader(error, kProfileFile) {}
    using JsonReader::OptionalText;
    // An optional text field named by its key.
    bool OptionalText(const Json& object, const std::string& key, std::string& out) {
        return JsonReader::OptionalText(object, key, key, out);
    }

    // Turns a word of the file into its index in words. A value that is not a string takes the
    // same failure path as an unknown word, and the message lists the accepted words; out changes
    // only on success.
    bool Word(const Json& object, const std::array<const char*, 4>& words, const std::string& key,
              const std::string& path, const char* what, int& out) {
        const Json* v = Member(object, key, path);
        if (!v) return false;
        std::string list;
        for (const char* w : words) list += std::string(list.empty() ? "" : ", ") + w;
        if (v->is_string()) {
            const int k = ProfileWordIndex(words, v->get<std::string>());
            if (k >= 0) {
                out = k;
                return true;
            }
        }
        return Fail(TrF("Pole {1}: {2} není {3} ({4}).", Quoted(path), v->dump(), what, list));
    }
};

// Fills out as it goes and returns at the first bad field, so out may be half filled after a
// failure. ProfileFromJson drops its values in that case.
bool ReadOutput(Reader& r, const Json& o, int i, OutputValues& out) {
    const std::string base = "outputs[" + std::to_string(i) + "]";
    if (!o.is_object()) return r.Fail(TrF("Pole {1} musí být objekt.", Quoted(base)));
    // The name is optional, but when present it must match the position, because the position
    // alone decides which output the values go to. An entry named AOUT2 at index 1 is refused.
    if (const auto it = o.find("output");
        it != o.end() && (!it->is_string() || it->get<std::string>() != OutputName(i)))
        return r.Fail(TrF("Pole {1} má být {2}: výstupy jdou v pořadí AOUT0 až AOUT3.",
                          Quoted(base + ".output"), Quoted(OutputName(i))));
    if (!r.Word(o, kRangeWords, "range", base + ".range", Tr("rozsah"), out.range)) return false;
    if (!r.Word(o, kFormatWords, "format", base + ".format", Tr("formát dat"), out.format))
        return false;
    int64_t n = 0;
    // mode_byte is optional and must decode to the same range and format as the two words.
    // Otherwise an edit of the words alone would be silently overruled by the raw byte in ImageOf.
    if (o.find("mode_byte") != o.end()) {
        if (!r.Integer(o, "mode_byte", base + ".mode_byte", 0, 255, n)) return false;
        uint8_t range = 0, format = 0;
        DecodeOutputMode(static_cast<uint8_t>(n), range, format);
        if (range != out.range || format != out.format)
            return r.Fail(TrF("Pole {1} ({2}) nesouhlasí s poli range a format.",
                              Quoted(base + ".mode_byte"), n));
        out.modeByte = static_cast<int>(n);
    }
    if (!r.Integer(o, "initial_value_mV", base + ".initial_value_mV", -65535, 65535, n))
        return false;
    out.initial = static_cast<int32_t>(n);
    const Json* cal = r.Member(o, "calibration", base + ".calibration");
    if (!cal) return false;
    if (!cal->is_object())
        return r.Fail(TrF("Pole {1} musí být objekt.", Quoted(base + ".calibration")));
    const std::string c = base + ".calibration.";
    // The limit is 32767 on both sides because one bit of the word is the sign.
    if (!r.Integer(*cal, "offset_codes", c + "offset_codes", -32767, 32767, n)) return false;
    out.offset = static_cast<int>(n);
    if (!r.Integer(*cal, "gain", c + "gain", 0, 65535, n)) return false;
    out.gain = static_cast<int>(n);
    if (!r.Integer(*cal, "word3", c + "word3", 0, 65535, n)) return false;
    out.word3 = static_cast<int>(n);
    if (!r.Integer(*cal, "word4", c + "word4", 0, 65535, n)) return false;
    out.word4 = static_cast<int>(n);
    return true;
}

}  // namespace

// Both sides are folded, so case and blanks do not matter. The result is the index that range and
// format use, or -1 for an unknown word.
int ProfileWordIndex(const std::array<const char*, 4>& words, const std::string& text) {
    const std::string folded = Folded(text);
    for (size_t k = 0; k < words.size(); ++k)
        if (folded == Folded(words[k])) return static_cast<int>(k);
    return -1;
}

// The bytes a profile covers, in the order they are read: address and speed, then initial value
// and mode of each output, then the calibration blocks. DiffProfile also walks this list, so a
// byte missing here is neither backed up nor compared byte by byte.
const std::vector<uint16_t>& ProfileAddresses() {
    static const std::vector<uint16_t> addresses = [] {
        std::vector<uint16_t> a = {cfgModuleAddress, cfgSpeedCode};
        for (int i = 0; i < 4; ++i) {
            for (int k = 0; k < 3; ++k) a.push_back(InitialValueAddress(i, k));
            a.push_back(OutputModeAddress(i));
        }
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < kCalibrationBytes; ++k) a.push_back(CalibrationAddress(i, k));
        return a;
    }();
    return addresses;
}

void SplitModuleIdent(const std::string& ident, std::string& name, std::string& firmware) {
    // Eight characters (UTF-8 may take several bytes each), " v.", four characters.
    size_t at = 0;
    for (int chars = 0; at < ident.size() && chars < 8; ++chars) {
        // Steps over the first byte of a character, and the loop below skips its continuation
        // bytes (10xxxxxx). A two-byte letter such as 0xC4 0x8D therefore counts once.
        ++at;
        while (at < ident.size() && (static_cast<unsigned char>(ident[at]) & 0xC0) == 0x80) ++at;
    }
    // "ABCDEFGH v.1.02" gives the name "ABCDEFGH" and firmware "1.02"; blanks that pad the name
    // are kept. A shorter text, or one without the separator, becomes the name as a whole. at
    // never passes the end, so compare cannot throw.
    if (ident.compare(at, 3, " v.") == 0) {
        name = ident.substr(0, at);
        firmware = ident.substr(at + 3);
    } else {
        name = ident;
        firmware.clear();
    }
}

// Returns 0 when the whole list was read, otherwise the read's code or kReadStopped. Bytes read
// before a failure stay in image, so a partial image must not be taken for a backup: At would give
// 0 for the rest.
uint8_t ReadConfigImage(ModuleSession& session, ConfigImage& image,
                        const std::function<void(int, int)>& progress, uint16_t* failedAddress,
                        const std::function<bool()>& stop) {
    const auto& addresses = ProfileAddresses();
    const int total = static_cast<int>(addresses.size());
    int done = 0;
    for (uint16_t address : addresses) {
        // Asked before each byte, so a stop never interrupts a request. The address reported is
        // the first one not read.
        if (stop && stop()) {
            if (failedAddress) *failedAddress = address;
            return kReadStopped;
        }
        uint8_t value = 0;
        if (const uint8_t r = ReadConfigByte(session, address, value); r != 0) {
            if (failedAddress) *failedAddress = address;
            return r;
        }
        image[address] = value;
        if (progress) progress(++done, total);
    }
    return 0;
}

bool MakeProfile(const ConfigImage& module, const std::string& moduleIdent,
                 std::chrono::system_clock::time_point when, Profile& profile, std::string& error) {
    const ProfileValues values = ValuesOf(module);
    // The file stores the rate in Bd rather than the code, so a code without a rate could not be
    // written down. The check comes before profile is touched, which leaves the caller's profile
    // intact on failure.
    if (values.speedCode > 8) {
        error = TrF("Modul má v bajtu {1} neplatný kód rychlosti {2} (platné jsou 0 až 8).",
                    cfgSpeedCode, values.speedCode);
        return false;
    }
    profile = Profile{};
    SplitModuleIdent(moduleIdent, profile.identification, profile.firmware);
    profile.taken = Rfc3339Time(when);
    profile.image = ImageOf(values);
    // A mode byte with bits that range and format do not say is kept as it is (mode_byte in
    // the file), so that a diff against a fresh backup finds nothing.
    for (int i = 0; i < 4; ++i) {
        // Copied from the module, because ImageOf had only range and format to encode: ValuesOf
        // does not fill modeByte.
        const uint16_t a = OutputModeAddress(i);
        profile.image[a] = At(module, a);
    }
    return true;
}

// Starts from the text the profile was loaded from, if there is one, and overwrites the known
// fields. Keys this code does not know thus survive a load and save.
std::string ProfileToJson(const Profile& profile) {
    Json doc = Json::object();
    if (!profile.source.empty()) {
        // With exceptions off, unparsable text gives a discarded value, which is no object, and
        // the document starts empty.
        Json loaded = Json::parse(profile.source, nullptr, false);
        if (loaded.is_object()) doc = std::move(loaded);
    }
    const ProfileValues v = ValuesOf(profile.image);
    doc["format"] = kProfileFormatName;
    doc["version"] = profile.version;
    doc["taken"] = profile.taken;
    doc["identification"] = profile.identification;
    doc["firmware"] = profile.firmware;
    doc["address"] = v.address;
    doc["speed_Bd"] = v.speedCode >= 0 && v.speedCode <= 8 ? kSpeedCodeBaud[v.speedCode] : 9600u;
    // operator[] creates a missing key as null, which the next line turns into an array. The same
    // pattern serves the calibration object below.
    Json& outputs = doc["outputs"];
    if (!outputs.is_array()) outputs = Json::array();
    while (outputs.size() < 4) outputs.push_back(Json::object());
    for (int i = 0; i < 4; ++i) {
        Json& o = outputs[i];
        if (!o.is_object()) o = Json::object();
        const OutputValues& ov = v.out[i];
        o["output"] = OutputName(i);
        o["range"] = kRangeWords[ov.range];
        o["format"] = kFormatWords[ov.format];
        const uint8_t mode = At(profile.image, OutputModeAddress(i));
        // The raw byte is written only when range and format do not reproduce it. In the other
        // case the key is erased, since one left over from the source text could contradict the
        // new words.
        if (mode !=
            EncodeOutputMode(static_cast<uint8_t>(ov.range), static_cast<uint8_t>(ov.format)))
            o["mode_byte"] = mode;
        else
            o.erase("mode_byte");
        o["initial_value_mV"] = ov.initial;
        Json& cal = o["calibration"];
        if (!cal.is_object()) cal = Json::object();
        cal["offset_codes"] = ov.offset;
        cal["gain"] = ov.gain;
        cal["word3"] = ov.word3;
        cal["word4"] = ov.word4;
    }
    // Bytes that are not valid UTF-8, for example in an identification read from the module, are
    // replaced; the default handler would throw.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Everything is collected in p and v, and profile is assigned only at the end, so a refused text
// leaves the caller's profile as it was.
bool ProfileFromJson(std::string_view text, Profile& profile, std::string& error) {
    Reader r(error);
    Json doc;
    int version = 0;
    if (!ParseJsonFile(text, kProfileFile, r, doc, version)) return false;

    Profile p;
    p.version = static_cast<int>(version);
    if (!r.OptionalText(doc, "identification", p.identification) ||
        !r.OptionalText(doc, "firmware", p.firmware) || !r.OptionalText(doc, "taken", p.taken))
        return false;

    ProfileValues v;
    int64_t n = 0;
    if (!r.Integer(doc, "address", "address", 0, 255, n)) return false;
    v.address = static_cast<int>(n);
    const Json* speed = r.Member(doc, "speed_Bd", "speed_Bd");
    if (!speed) return false;
    // The index in the rate table is the speed code: 9600 stands at index 4 and gives code 4. A
    // value that is not an integer is looked up as -1, which matches no rate and ends in the same
    // message.
    const auto code = std::find(kSpeedCodeBaud.begin(), kSpeedCodeBaud.end(),
                                speed->is_number_integer() ? speed->get<int64_t>() : -1);
    if (code == kSpeedCodeBaud.end())
        return r.Fail(
            TrF("Pole \"speed_Bd\": {1} není rychlost modulu (600, 1200, 2400, 4800, 9600, 19200, "
                "38400, 57600 nebo 115200).",
                speed->dump()));
    v.speedCode = static_cast<int>(code - kSpeedCodeBaud.begin());

    const Json* outputs = r.Member(doc, "outputs", "outputs");
    if (!outputs) return false;
    if (!outputs->is_array() || outputs->size() != 4)
        return r.Fail(Tr("Pole \"outputs\" musí být seznam čtyř výstupů AOUT0 až AOUT3."));
    for (int i = 0; i < 4; ++i)
        if (!ReadOutput(r, (*outputs)[static_cast<size_t>(i)], i, v.out[i])) return false;

    p.image = ImageOf(v);
    // The original text is kept so that ProfileToJson can build on it.
    p.source = std::string(text);
    profile = std::move(p);
    error.clear();
    return true;
}

int SaveProfile(const Profile& profile, const std::string& path, std::string& error) {
    return SaveJsonFile(path, ProfileToJson(profile), error);
}

// Returns 0 or an error code: the one from reading the file, or Invalid when the content was
// refused. In the second case the path is put in front of the reader's message.
int LoadProfile(const std::string& path, Profile& profile, std::string& error) {
    std::string bytes;
    if (const int err = LoadJsonFile(path, kProfileFile, bytes, error); err != 0) return err;
    if (!ProfileFromJson(bytes, profile, error)) {
        error = TrF("Profil {1}: {2}", path, error);
        return velta::platform::ErrorOf(velta::platform::Reason::Invalid);
    }
    return 0;
}

bool RestoreOptions::Allows(ProfileScope scope) const {
    switch (scope) {
        case ProfileScope::Outputs:
            return true;
        case ProfileScope::AddressSpeed:
            return withAddress;
        case ProfileScope::Speed:
            // The speed follows the address unless it was chosen separately: withAddress true and
            // withSpeed false restores the address and keeps the module's speed.
            return withSpeed.value_or(withAddress);
        case ProfileScope::Calibration:
            return withCalibration;
    }
    return false;
}

// Differences outside the chosen scope are listed too, with inScope false, so the caller can show
// what will not be restored. Bytes absent from either image compare as 0.
std::vector<ProfileDifference> DiffProfile(const ConfigImage& module, const ConfigImage& file,
                                           const RestoreOptions& options) {
    const ProfileValues mv = ValuesOf(module);
    const ProfileValues fv = ValuesOf(file);
    std::vector<ProfileDifference> out;
    std::vector<uint16_t> covered;
    auto differs = [&](uint16_t a) { return At(module, a) != At(file, a); };
    for (const FieldDef& f : Fields()) {
        const std::string m = f.text(mv), v = f.text(fv);
        // Fields are compared by their shown text, so differing bytes that read the same are
        // passed over here and left to the second loop.
        if (m == v) continue;
        ProfileDifference d{f.field,
                            f.label,
                            f.scope,
                            m,
                            v,
                            f.value(mv).dump(),
                            f.value(fv).dump(),
                            {},
                            options.Allows(f.scope)};
        // Only the bytes that differ are recorded: a gain of 10000 (0x2710) against 10001 (0x2711)
        // lists just the low byte. When range and format both differ, both entries list the mode
        // byte.
        for (uint16_t a : f.addresses) {
            if (!differs(a)) continue;
            d.addresses.push_back(a);
            covered.push_back(a);
        }
        out.push_back(std::move(d));
    }
    // Catches bytes that differ although their field reads the same, such as a mode byte with an
    // extra bit set beside the same range and format. They are reported as raw numbers under the
    // owning field.
    for (uint16_t a : ProfileAddresses()) {
        if (!differs(a) || std::find(covered.begin(), covered.end(), a) != covered.end()) continue;
        const FieldDef* owner = OwnerOf(a);
        if (!owner) continue;
        out.push_back({owner->field,
                       TrF("{1} (bajt {2})", owner->label, a),
                       owner->scope,
                       std::to_string(At(module, a)),
                       std::to_string(At(file, a)),
                       std::to_string(At(module, a)),
                       std::to_string(At(file, a)),
                       {a},
                       options.Allows(owner->scope)});
    }
    return out;
}

bool AnyInScope(const std::vector<ProfileDifference>& differences) {
    return std::any_of(differences.begin(), differences.end(),
                       [](const ProfileDifference& d) { return d.inScope; });
}

std::string InScopeLabels(const std::vector<ProfileDifference>& differences) {
    std::string labels;
    for (const ProfileDifference& d : differences)
        if (d.inScope) labels += (labels.empty() ? "" : ", ") + d.label;
    return labels;
}

// Expects the differences and the file image they were made from. Only entries in scope
// contribute, and the values come from the file.
std::vector<ByteWrite> RestorePlan(const std::vector<ProfileDifference>& differences,
                                   const ConfigImage& file) {
    std::vector<ByteWrite> plan;
    for (const ProfileDifference& d : differences) {
        if (!d.inScope) continue;
        for (uint16_t a : d.addresses) {
            // The mode byte can come from both range and format; one write carries both, so the
            // second is skipped.
            if (std::any_of(plan.begin(), plan.end(),
                            [a](const ByteWrite& w) { return w.address == a; }))
                continue;
            // A byte is named after its owner rather than after the difference that brought it, so
            // its name does not depend on which field differed.
            const FieldDef* owner = OwnerOf(a);
            plan.push_back(
                {a, At(file, a), owner ? owner->field : d.field, owner ? owner->label : d.label});
        }
    }
    // The module takes a new address and speed only at its next start, but writing them last
    // keeps the bytes that matter now from waiting on them.
    auto rank = [](uint16_t a) {
        const FieldDef* owner = OwnerOf(a);
        const ProfileScope scope = owner ? owner->scope : ProfileScope::Outputs;
        // The ranks are outputs 0, calibration 1, speed 2 and address 3.
        if (scope == ProfileScope::Outputs) return 0;
        if (scope == ProfileScope::Calibration) return 1;
        return a == cfgModuleAddress ? 3 : 2;
    };
    std::stable_sort(plan.begin(), plan.end(), [&](const ByteWrite& x, const ByteWrite& y) {
        const int rx = rank(x.address), ry = rank(y.address);
        // Within a rank the bytes go by address. WritePlan sees a field's end where the name
        // changes, so the bytes of one field have to stand next to each other.
        return rx != ry ? rx < ry : x.address < y.address;
    });
    return plan;
}

// Writes the plan in order and ends at the first failure or stop; bytes already written are not
// rolled back. The outcome tells which fields are complete and which are left, so the caller can
// report a partial restore.
RestoreOutcome WritePlan(ModuleSession& session, const std::vector<ByteWrite>& plan,
                         const std::function<void(int, int)>& progress,
                         const std::function<bool()>& stop) {
    RestoreOutcome outcome;
    const int total = static_cast<int>(plan.size());
    // Every field still to be written, from the plan's k-th byte on, each named once.
    auto leaveFrom = [&](size_t k) {
        for (; k < plan.size(); ++k) {
            if (std::find(outcome.fieldsLeft.begin(), outcome.fieldsLeft.end(), plan[k].field) !=
                outcome.fieldsLeft.end())
                continue;
            outcome.fieldsLeft.push_back(plan[k].field);
            outcome.labelsLeft.push_back(plan[k].label);
        }
    };
    auto names = [](const std::vector<std::string>& labels) {
        std::string text;
        for (const std::string& l : labels) text += (text.empty() ? "" : ", ") + l;
        return text.empty() ? std::string("nic") : text;
    };
    for (size_t k = 0; k < plan.size(); ++k) {
        const ByteWrite& w = plan[k];
        // A change of name means that the previous field's last byte was verified, so that field
        // is entered as written before stop is asked.
        const bool fieldStarts = k == 0 || plan[k - 1].field != w.field;
        if (fieldStarts && k > 0) {
            outcome.fieldsWritten.push_back(plan[k - 1].field);
            outcome.labelsWritten.push_back(plan[k - 1].label);
        }
        // A stop is honoured only between fields, so it cannot leave a multi-byte value half old
        // and half new. With the plan A, A, B a stop before the third byte gives two bytes
        // written, A complete and B left.
        if (fieldStarts && stop && stop()) {
            outcome.stopped = true;
            leaveFrom(k);
            outcome.message = TrF(
                "Zápis přerušen mezi položkami; zapsáno a ověřeno bajtů: {1} z {2}. Zapsáno celé: "
                "{3}; nezapsáno: {4}.",
                outcome.written, total, names(outcome.labelsWritten), names(outcome.labelsLeft));
            return outcome;
        }
        const std::string where = TrF("{1} (bajt {2})", w.label, w.address);
        uint8_t back = 0;
        // No mismatch text is passed, because the message below names the field and both values,
        // which is why the read-back value is fetched into back.
        const Result r =
            WriteVerifiedByte(session, w.address, w.value, ReadBack::Zero, "", {}, &back);
        if (r.kind == Result::Kind::Failed || r.kind == Result::Kind::Mismatch) {
            outcome.failed = w;
            // The failing field counts as left even if some of its bytes went through: a failure
            // at the second byte of a gain lists the gain here, while written includes its first
            // byte.
            leaveFrom(k);
            if (r.kind == Result::Kind::Failed) {
                outcome.result = static_cast<uint8_t>(r.code);
                outcome.message = where + ": " + r.text;
            } else {
                outcome.result = kReadBackMismatch;
                outcome.readBack = back;
                outcome.message =
                    TrF("Ověření selhalo: {1}: zapsáno {2}, přečteno {3}.", where, w.value, back);
            }
            return outcome;
        }
        ++outcome.written;
        if (progress) progress(static_cast<int>(outcome.written), total);
    }
    // The loop closes a field only when the next one starts, so the last one is closed here. An
    // empty plan ends as a success with nothing written.
    if (!plan.empty()) {
        outcome.fieldsWritten.push_back(plan.back().field);
        outcome.labelsWritten.push_back(plan.back().label);
    }
    return outcome;
}

// Gives an empty text when name and firmware both equal the profile's. A profile that states
// neither gets its own wording in place of the source module.
std::string CalibrationCloneWarning(const Profile& profile, const std::string& moduleIdent) {
    std::string name, firmware;
    SplitModuleIdent(moduleIdent, name, firmware);
    if (name == profile.identification && firmware == profile.firmware) return {};
    const std::string from =
        profile.identification.empty() && profile.firmware.empty()
            ? std::string(Tr("profil identifikaci modulu neuvádí"))
            : TrF("profil je z modulu {1} v.{2}", profile.identification, profile.firmware);
    return TrF(
        "Kalibrační konstanty patří převodníkům jednoho kusu modulu: {1}, připojen je {2}. "
        "Kalibrace přenesená na jiný modul jeho výstupy nezpřesní, ale rozladí.",
        from, moduleIdent);
}

std::vector<ProfileFieldText> DescribeImage(const ConfigImage& image) {
    const ProfileValues v = ValuesOf(image);
    std::vector<ProfileFieldText> out;
    for (const FieldDef& f : Fields()) out.push_back({f.field, f.label, f.text(v), f.scope});
    return out;
}

std::string ProfileFieldLabel(const std::string& field) {
    for (const FieldDef& f : Fields())
        if (f.field == field) return f.label;
    // An unknown path is returned unchanged, so a message still has something to show.
    return field;
}

// Takes over only what the image contains, so a partial image leaves the other values of config as
// they were. Calibration is not copied.
void TakeImageIntoConfig(const ConfigImage& image, ModuleConfig& config) {
    auto has = [&image](uint16_t address) { return image.count(address) != 0; };
    for (int i = 0; i < 4; ++i) {
        const size_t o = static_cast<size_t>(i);
        if (has(OutputModeAddress(i)))
            DecodeOutputMode(image.at(OutputModeAddress(i)), config.Range[o], config.Format[o]);
        // The value is decoded only when its three bytes are present; a mix of read and missing
        // bytes would give a wrong number.
        if (has(InitialValueAddress(i, 0)) && has(InitialValueAddress(i, 1)) &&
            has(InitialValueAddress(i, 2)))
            config.InitialValue[o] = DecodeInitialValue(image.at(InitialValueAddress(i, 0)),
                                                        image.at(InitialValueAddress(i, 1)),
                                                        image.at(InitialValueAddress(i, 2)));
    }
    if (has(cfgModuleAddress)) config.Address = image.at(cfgModuleAddress);
    // A code beyond the rate table is not taken over, so config keeps its previous speed code.
    if (has(cfgSpeedCode) && image.at(cfgSpeedCode) < kSpeedCodeBaud.size())
        config.SpeedCode = image.at(cfgSpeedCode);
}
