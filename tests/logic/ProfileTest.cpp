// Module profiles: the file's words and bytes, the refusals, the difference and the restore
// plan, and the verified writes against the simulated module.
#include <nlohmann/json.hpp>

#include "SimFixture.h"
#include "base/TimeText.h"
#include "config/Profile.h"
#include "link/ConfigMap.h"

using Json = nlohmann::ordered_json;

namespace {

// The factory memory of a module, as the simulator starts.
ConfigImage Factory() {
    ConfigImage image;
    // Filling in each profile address first makes the image complete, so its size equals that of
    // ProfileAddresses() and comparing two images covers the whole profile.
    for (uint16_t a : ProfileAddresses()) image[a] = 0;
    image[63] = 1;
    // Speed code 4 is 9600 Bd.
    image[62] = 4;
    for (int i = 0; i < 4; ++i) {
        // Words are stored low byte first: 39 * 256 + 16 = 10000. Bytes 4 and 5 hold a second word
        // with the same value.
        image[CalibrationAddress(i, 2)] = 16;  // gain 10000
        image[CalibrationAddress(i, 3)] = 39;
        image[CalibrationAddress(i, 4)] = 16;
        image[CalibrationAddress(i, 5)] = 39;
    }
    return image;
}

// Uses a fixed identification, which the tests below compare against. A failure is recorded but
// does not stop the calling test, which then goes on with the profile as it was left.
Profile Made(const ConfigImage& image) {
    Profile p;
    std::string error;
    EXPECT_TRUE(MakeProfile(image, "VELTA-AO v.1.03", std::chrono::system_clock::now(), p, error))
        << error;
    return p;
}

// Returns an empty string for success and the reason otherwise. A refusal that gives no reason
// gets a text of its own, so it cannot be mistaken for success.
std::string Load(const std::string& text, Profile& p) {
    std::string error;
    if (ProfileFromJson(text, p, error)) return "";
    return error.empty() ? "refused without a reason" : error;
}

}  // namespace

// The bytes behind the words, with expected bytes from the memory layout: -10000 mV is
// 16, 39, 128; "0-5V" with "percent" is mode 0x33; offset -12 is the word 0x800C.
TEST(ProfileFile, WordsAndValuesBecomeTheModulesBytes) {
    Profile p = Made(Factory());
    Json doc = Json::parse(ProfileToJson(p));
    EXPECT_EQ(doc["format"], "velta-profile");
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["identification"], "VELTA-AO");
    EXPECT_EQ(doc["firmware"], "1.03");
    // Range and format share one mode byte: the format is the upper half and the range the lower,
    // so both words have to be combined into 0x33.
    doc["outputs"][2]["range"] = "0-5V";
    doc["outputs"][2]["format"] = "percent";
    doc["outputs"][2]["initial_value_mV"] = -10000;
    // The offset is stored as a sign bit and a magnitude, not as two's complement: -12 is 0x8000 +
    // 12 = 0x800C, so the low byte is 0x0C and the high byte 0x80.
    doc["outputs"][3]["calibration"]["offset_codes"] = -12;
    // 12500 = 48 * 256 + 212, so bytes 2 and 3 become 212 and 48.
    doc["outputs"][3]["calibration"]["gain"] = 12500;
    doc["address"] = 200;
    doc["speed_Bd"] = 115200;
    Profile back;
    ASSERT_EQ(Load(doc.dump(), back), "");
    EXPECT_EQ(back.image.at(OutputModeAddress(2)), 0x33);
    EXPECT_EQ(back.image.at(InitialValueAddress(2, 0)), 16);
    EXPECT_EQ(back.image.at(InitialValueAddress(2, 1)), 39);
    EXPECT_EQ(back.image.at(InitialValueAddress(2, 2)), 128);
    EXPECT_EQ(back.image.at(CalibrationAddress(3, 0)), 0x0C);
    EXPECT_EQ(back.image.at(CalibrationAddress(3, 1)), 0x80);
    EXPECT_EQ(back.image.at(CalibrationAddress(3, 2)), 212);
    EXPECT_EQ(back.image.at(CalibrationAddress(3, 3)), 48);
    EXPECT_EQ(back.image.at(cfgModuleAddress), 200);
    EXPECT_EQ(back.image.at(cfgSpeedCode), 8);
    // Loading must fill in each profile address, with none left out and none added.
    EXPECT_EQ(back.image.size(), ProfileAddresses().size());

    // And back into the same words.
    const Json again = Json::parse(ProfileToJson(back));
    // Whole objects are compared, so a field that changed its wording or got lost on the way
    // through the bytes would show up here.
    EXPECT_EQ(again["outputs"][2], doc["outputs"][2]);
    EXPECT_EQ(again["outputs"][3]["calibration"], doc["outputs"][3]["calibration"]);
}

TEST(ProfileFile, RangesAndFormatsAreReadAsAPersonMayWriteThem) {
    Json doc = Json::parse(ProfileToJson(Made(Factory())));
    // Spaces and letter case in the words do not matter. Output 1 ends up as 0x23, with 2 for the
    // real format and 3 for the 0-5 V range.
    doc["outputs"][0]["range"] = "+/- 10V";  // as the output dialog shows it
    doc["outputs"][1]["range"] = "0 - 5v";
    doc["outputs"][1]["format"] = "REAL";
    Profile p;
    ASSERT_EQ(Load(doc.dump(), p), "");
    EXPECT_EQ(p.image.at(OutputModeAddress(0)), 0x00);
    EXPECT_EQ(p.image.at(OutputModeAddress(1)), 0x23);
}

TEST(ProfileFile, UnknownFieldsAreKeptWhereTheyWere) {
    Json doc = Json::parse(ProfileToJson(Made(Factory())));
    // An ordered object puts a new key at the end, so the document is rebuilt to get the note in
    // front of the known fields; that position is checked after saving.
    Json withNotes = Json::object();
    withNotes["poznámka"] = "stanice 4, rozvaděč R2";
    for (auto& [key, value] : doc.items()) withNotes[key] = value;
    withNotes["outputs"][1]["měřicí bod"] = "X12";
    withNotes["outputs"][2]["calibration"]["kalibroval"] = "J. Novák";
    withNotes["budoucí"] = {{"a", 1}};
    Profile p;
    ASSERT_EQ(Load(withNotes.dump(), p), "");
    // The change is made in the image, not in the JSON, so saving has to merge the current bytes
    // with the unknown fields kept from loading.
    p.image[cfgModuleAddress] = 5;  // a change of a known field
    const Json saved = Json::parse(ProfileToJson(p));
    EXPECT_EQ(saved.begin().key(), "poznámka");
    EXPECT_EQ(saved["poznámka"], "stanice 4, rozvaděč R2");
    EXPECT_EQ(saved["outputs"][1]["měřicí bod"], "X12");
    EXPECT_EQ(saved["outputs"][2]["calibration"]["kalibroval"], "J. Novák");
    EXPECT_EQ(saved["budoucí"]["a"], 1);
    EXPECT_EQ(saved["address"], 5);
}

TEST(ProfileFile, RefusalsNameTheField) {
    // Each case copies this valid document and spoils one thing in it, so the refusal can come
    // from nothing else.
    const Json good = Json::parse(ProfileToJson(Made(Factory())));
    const struct {
        const char* name;
        // The change works on the parsed document, so a case can remove, replace or swap parts,
        // not just set a value.
        std::function<void(Json&)> change;
        const char* says;
    } cases[] = {
        {"no format", [](Json& d) { d.erase("format"); }, "není profil modulu VELTA"},
        {"other format", [](Json& d) { d["format"] = "obrázek"; }, "není profil modulu VELTA"},
        {"not an object",
         [](Json& d) {
             // Replaces the whole document: valid JSON whose top level is not an object must be
             // refused as a foreign file.
             d = Json::array({1, 2});
         },
         "není profil modulu VELTA"},
        {"version 0", [](Json& d) { d["version"] = 0; }, "\"version\""},
        {"version text", [](Json& d) { d["version"] = "1"; }, "\"version\" musí být celé číslo"},
        {"newer", [](Json& d) { d["version"] = 7; }, "verzi formátu 7"},
        {"address", [](Json& d) { d["address"] = -1; }, "\"address\" má hodnotu -1"},
        {"address float", [](Json& d) { d["address"] = 1.5; }, "\"address\" musí být celé číslo"},
        {"speed", [](Json& d) { d["speed_Bd"] = 9601; }, "\"speed_Bd\""},
        {"three outputs", [](Json& d) { d["outputs"].erase(3); }, "\"outputs\""},
        {"outputs swapped", [](Json& d) { std::swap(d["outputs"][1], d["outputs"][2]); },
         "outputs[1].output"},
        {"format word", [](Json& d) { d["outputs"][3]["format"] = "hex"; }, "outputs[3].format"},
        {"initial", [](Json& d) { d["outputs"][0]["initial_value_mV"] = -65536; },
         "outputs[0].initial_value_mV"},
        {"offset", [](Json& d) { d["outputs"][2]["calibration"]["offset_codes"] = -32768; },
         "outputs[2].calibration.offset_codes"},
        {"word4", [](Json& d) { d["outputs"][2]["calibration"]["word4"] = 65536; },
         "outputs[2].calibration.word4"},
        {"no calibration", [](Json& d) { d["outputs"][1].erase("calibration"); },
         "outputs[1].calibration"},
        {"ident type", [](Json& d) { d["identification"] = 5; }, "\"identification\""},
    };
    for (const auto& c : cases) {
        Json doc = good;
        c.change(doc);
        Profile p;
        // A marker that must outlive the refusal: a failed load may not leave a half-filled
        // profile behind. The number limits follow from the stored form. An initial value has two
        // magnitude bytes, so -65536 is one too far, and an offset has 15 magnitude bits, so
        // -32768 is too.
        p.identification = "untouched";
        const std::string error = Load(doc.dump(), p);
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(p.identification, "untouched") << c.name;
    }
    Profile p;
    // A hundred thousand nested arrays have to end in a refusal that mentions the nesting, not in
    // a parser running out of stack.
    EXPECT_NE(Load(std::string(100000, '[') + std::string(100000, ']'), p).find("vnořený"),
              std::string::npos);
    // 0xC3 opens a two-byte UTF-8 character, but 0x28 cannot continue one, so the text is not
    // valid JSON.
    EXPECT_NE(Load("{\"format\": \"velta-profile\", \"x\": \"\xC3\x28\"}", p).find("JSON"),
              std::string::npos);
}

TEST(ProfileFile, SavedAtomicallyAndLoadedWithTheFileNamed) {
    TempDir dir;
    const std::string path = dir.File("p.json");
    Profile p = Made(Factory());
    std::string error;
    // Saving and loading return 0 on success; another value comes with an error text that names
    // the path.
    ASSERT_EQ(SaveProfile(p, path, error), 0) << error;
    Profile back;
    ASSERT_EQ(LoadProfile(path, back, error), 0) << error;
    EXPECT_EQ(back.image, p.image);
    EXPECT_NE(LoadProfile(dir.File("none.json"), back, error), 0);
    EXPECT_NE(error.find("none.json"), std::string::npos) << error;
    // A missing folder is not created; the save fails and names it.
    EXPECT_NE(SaveProfile(p, dir.File("no/such/folder/p.json"), error), 0);
    EXPECT_NE(error.find("no/such/folder"), std::string::npos) << error;
}

TEST(ProfileFile, IdentificationTimeAndASpeedCodeNoFieldCanSay) {
    std::string name, firmware;
    SplitModuleIdent("VELTA-AO v.1.03", name, firmware);
    EXPECT_EQ(name, "VELTA-AO");
    EXPECT_EQ(firmware, "1.03");
    // The text is split at " v.", and a text without that mark becomes the name as a whole, with
    // an empty firmware.
    SplitModuleIdent("ŘÍDÍCÍ-Č v.2.0ž", name, firmware);  // Czech letters take two bytes
    EXPECT_EQ(name, "ŘÍDÍCÍ-Č");
    EXPECT_EQ(firmware, "2.0ž");
    SplitModuleIdent("krátký", name, firmware);
    EXPECT_EQ(name, "krátký");
    EXPECT_EQ(firmware, "");

    // "2026-12-17T14:03:27+01:00"
    const std::string time = Rfc3339Time(std::chrono::system_clock::now());
    // A pattern for the time text: d stands for a digit, ? for the sign of the zone offset, and
    // the other characters stand for themselves.
    const std::string shape = "dddd-dd-ddTdd:dd:dd?dd:dd";
    // The lengths must agree before the loop indexes both strings with the same position.
    ASSERT_EQ(time.size(), shape.size()) << time;
    for (size_t k = 0; k < shape.size(); ++k) {
        if (shape[k] == 'd')
            EXPECT_TRUE(time[k] >= '0' && time[k] <= '9') << time;
        else if (shape[k] == '?')
            EXPECT_TRUE(time[k] == '+' || time[k] == '-') << time;
        else
            EXPECT_EQ(time[k], shape[k]) << time;
    }

    ConfigImage odd = Factory();
    // The speed codes end at 8, so no value of speed_Bd could express this byte. Making the
    // profile fails and names address 62 instead of writing a wrong speed.
    odd[cfgSpeedCode] = 9;
    Profile p;
    std::string error;
    EXPECT_FALSE(MakeProfile(odd, "VELTA-AO v.1.03", std::chrono::system_clock::now(), p, error));
    EXPECT_NE(error.find("62"), std::string::npos) << error;
}

TEST(ProfileFile, CloningCalibrationIsWarnedAboutWhenTheIdentificationDiffers) {
    const Profile p = Made(Factory());
    EXPECT_EQ(CalibrationCloneWarning(p, "VELTA-AO v.1.03"), "");
    // The name is the same and just the firmware differs, which is already enough for a warning;
    // it has to quote both identifications so that they can be compared.
    const std::string warning = CalibrationCloneWarning(p, "VELTA-AO v.1.04");
    EXPECT_NE(warning.find("VELTA-AO v.1.03"), std::string::npos) << warning;
    EXPECT_NE(warning.find("VELTA-AO v.1.04"), std::string::npos) << warning;
}

TEST(ProfileDiff, FieldByFieldWithTheScopeOfARestore) {
    // The module starts out equal to the file, so the rows found later come just from the bytes
    // changed below.
    const ConfigImage file = Factory();
    ConfigImage module = file;
    EXPECT_TRUE(DiffProfile(module, file, {}).empty());
    module[cfgModuleAddress] = 7;
    // 0x21 against 0x00 changes both halves of the byte, so one address gives two rows in the
    // difference.
    module[OutputModeAddress(1)] = 0x21;  // range and format both differ, one byte
    // This is the high byte of the magnitude, so 1 reads as 1 * 256 = 256 mV.
    module[InitialValueAddress(3, 1)] = 1;
    // The decoded value is 0 mV on both sides, so a row showing millivolts would hide the
    // difference. It is therefore listed as a raw byte with its address, 66.
    module[InitialValueAddress(0, 2)] = 0x7F;  // a sign byte with bits no one reads
    // 39 * 256 + 17 = 10001, one more than the gain in the file.
    module[CalibrationAddress(2, 2)] = 17;

    // With the default scope, differences in the address and the calibration are still listed but
    // marked as out of scope, so a restore leaves them alone.
    const auto plain = DiffProfile(module, file, {});
    const struct {
        const char* field;
        const char* label;
        const char* moduleText;
        const char* fileText;
        bool inScope;
    } expected[] = {
        {"address", "Adresa modulu", "7", "1", false},
        {"outputs[1].range", "AOUT1 rozsah", "0 - 10V", "+/- 10V", true},
        {"outputs[1].format", "AOUT1 formát dat", "Real, max. +/-10.000V", "Bin, 0-65535", true},
        {"outputs[2].calibration.gain", "AOUT2 kalibrace: zisk", "10001", "10000", false},
        {"outputs[3].initial_value_mV", "AOUT3 počáteční hodnota", "256 mV", "0 mV", true},
        {"outputs[0].initial_value_mV", "AOUT0 počáteční hodnota (bajt 66)", "127", "0", true},
    };
    ASSERT_EQ(plain.size(), std::size(expected));
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(plain[i].field, expected[i].field) << i;
        EXPECT_EQ(plain[i].label, expected[i].label) << i;
        EXPECT_EQ(plain[i].moduleText, expected[i].moduleText) << i;
        EXPECT_EQ(plain[i].fileText, expected[i].fileText) << i;
        EXPECT_EQ(plain[i].inScope, expected[i].inScope) << i;
    }
    EXPECT_TRUE(AnyInScope(plain));

    // Only the differing bytes, the shared mode byte once; outputs, calibration, address last.
    const auto all = RestorePlan(DiffProfile(module, file, {true, true}), file);
    std::vector<uint16_t> addresses;
    for (const ByteWrite& w : all) addresses.push_back(w.address);
    // Six rows give five writes, because the range and the format of output 1 share address 1. 66
    // and 77 are the initial-value bytes of outputs 0 and 3.
    EXPECT_EQ(addresses, (std::vector<uint16_t>{1, 66, 77, CalibrationAddress(2, 2), 63}));
    EXPECT_EQ(all.back().value, 1);
    EXPECT_EQ(all.back().label, "Adresa modulu");

    const auto outputsOnly = RestorePlan(plain, file);
    // Four rows are in scope, but two of them share a byte, so three writes are left: 1, 66 and
    // 77.
    EXPECT_EQ(outputsOnly.size(), 3u);
    ConfigImage onlyOutOfScope = file;
    // The speed, like the module address, stays out of a default restore, so a difference in it
    // alone leaves nothing to write.
    onlyOutOfScope[cfgSpeedCode] = 5;
    EXPECT_FALSE(AnyInScope(DiffProfile(onlyOutOfScope, file, {})));
}

TEST_F(SimModule, ReadWriteVerifiedAndReadAgainComesBackToTheFile) {
    StartAndConnect();
    ConfigImage image;
    int calls = 0;
    const int before = Count();
    ASSERT_EQ(ReadConfigImage(session_, image, [&calls](int, int) { ++calls; }), 0);
    // Each byte costs one request and one progress call.
    EXPECT_EQ(Count() - before, static_cast<int>(ProfileAddresses().size()));
    EXPECT_EQ(calls, static_cast<int>(ProfileAddresses().size()));
    EXPECT_EQ(image, Factory());

    Profile file = Made(image);
    // Format 1 with range 2: an output setting, which is in scope by default.
    file.image[OutputModeAddress(2)] = 0x12;
    file.image[CalibrationAddress(0, 0)] = 3;
    // The second scope flag brings in the calibration, without which the changed offset byte would
    // be dropped from the plan.
    const auto plan = RestorePlan(DiffProfile(image, file.image, {false, true}), file.image);
    ASSERT_EQ(plan.size(), 2u);
    std::vector<int> progress;
    const RestoreOutcome done =
        WritePlan(session_, plan, [&](int n, int) { progress.push_back(n); });
    EXPECT_EQ(done.result, 0) << done.message;
    EXPECT_EQ(done.written, 2u);
    // Progress is reported after each byte as a running count that starts at 1.
    EXPECT_EQ(progress, (std::vector<int>{1, 2}));
    EXPECT_EQ(Mem(2), 0x12);
    EXPECT_EQ(Mem(7680), 3);
    ConfigImage after;
    // The memory is read again instead of relying on the outcome, so an empty difference proves
    // that the module now holds the file's bytes.
    ASSERT_EQ(ReadConfigImage(session_, after), 0);
    EXPECT_TRUE(DiffProfile(after, file.image, {false, true}).empty());
}

TEST_F(SimModule, AWriteThatDoesNotStickStopsTheRestoreAndNamesTheField) {
    StartAndConnect();
    // The module answers a write to address 65 but keeps its old byte, so just the read-back can
    // tell that it failed.
    Fault("ignore-write 65");
    const std::vector<ByteWrite> plan = {
        {64, 5, "outputs[0].initial_value_mV", "AOUT0 počáteční hodnota"},
        {65, 7, "outputs[0].initial_value_mV", "AOUT0 počáteční hodnota"},
        {0, 0x13, "outputs[0].range", "AOUT0 rozsah"}};
    const RestoreOutcome r = WritePlan(session_, plan);
    // 9 is the result for a failed verification. written counts the bytes that were confirmed,
    // here address 64 alone.
    EXPECT_EQ(r.result, 9);
    EXPECT_EQ(r.written, 1u);
    EXPECT_EQ(r.failed.address, 65);
    EXPECT_EQ(r.readBack, 0);
    EXPECT_EQ(r.message,
              "Ověření selhalo: AOUT0 počáteční hodnota (bajt 65): zapsáno 7, přečteno 0.");
    EXPECT_EQ(Mem(64), 5);  // written before the failure, and stays
    EXPECT_EQ(Mem(0), 0);   // never sent

    Fault("none");
    Fault("drop-all");
    // When no request is answered, the result is the link's error and not 9, and the message
    // starts with the field and its byte so that the place is still known.
    const RestoreOutcome lost = WritePlan(session_, {plan[2]});
    EXPECT_NE(lost.result, 0);
    EXPECT_NE(lost.result, 9);
    EXPECT_EQ(lost.message.rfind("AOUT0 rozsah (bajt 0): ", 0), 0u) << lost.message;
}

TEST_F(SimModule, AStopAskedForEndsTheRestoreBetweenTwoBytes) {
    StartAndConnect();
    const std::vector<ByteWrite> plan = {{0, 1, "outputs[0].range", "AOUT0 rozsah"},
                                         {1, 1, "outputs[1].range", "AOUT1 rozsah"}};
    int asked = 0;
    // The callback says no the first time and yes from then on, so the restore ends after one
    // byte. Both fields are a single byte, so no field has to be completed first.
    const RestoreOutcome r = WritePlan(session_, plan, {}, [&asked] { return ++asked > 1; });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.written, 1u);
    EXPECT_EQ(Mem(0), 1);
    EXPECT_EQ(Mem(1), 0);
}

// A stop asked for while a field of several bytes is being written comes into effect only after
// its last byte: the power-up value is whole, and the outcome names what was written and left.
TEST_F(SimModule, AStopNeverCutsAFieldOfSeveralBytes) {
    StartAndConnect();
    // The three bytes share one field name, which keeps them together. They make up -30000 mV:
    // 0x75 * 256 + 0x30 = 30000, with 0x80 as the sign.
    const std::vector<ByteWrite> plan = {
        {64, 0x30, "outputs[0].initial_value_mV", "AOUT0 počáteční hodnota"},
        {65, 0x75, "outputs[0].initial_value_mV", "AOUT0 počáteční hodnota"},
        {66, 0x80, "outputs[0].initial_value_mV", "AOUT0 počáteční hodnota"},
        {1, 0x13, "outputs[1].range", "AOUT1 rozsah"}};
    int asked = 0;
    const RestoreOutcome r = WritePlan(session_, plan, {}, [&asked] { return ++asked > 1; });
    EXPECT_TRUE(r.stopped);
    // The stop comes into force after address 66, so the range of output 1 is not sent.
    EXPECT_EQ(r.written, 3u);
    EXPECT_EQ(Mem(64), 0x30);
    EXPECT_EQ(Mem(66), 0x80);
    EXPECT_EQ(Mem(1), 0);
    // Fields are listed once however many bytes they have, so three written bytes give one entry.
    EXPECT_EQ(r.fieldsWritten, std::vector<std::string>{"outputs[0].initial_value_mV"});
    EXPECT_EQ(r.fieldsLeft, std::vector<std::string>{"outputs[1].range"});
    EXPECT_NE(r.message.find("AOUT0 počáteční hodnota"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("nezapsáno: AOUT1 rozsah"), std::string::npos) << r.message;
}
