// Module profiles: everything the program can read from a module's configuration (address,
// speed, each output's range, format and power-up value, each output's calibration block),
// with the module's identification and the time it was taken, as a JSON file a person can
// read and edit. Reading from a module, loading and saving, the field-by-field difference
// against a module, and the restore that writes only the differing bytes, each read back.
// Plain C++: the command-line tool and the program's restore dialog share it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/ModuleSession.h"

// The "format" field that marks a profile, and the newest format version this program reads
// and the one it writes.
inline constexpr const char* kProfileFormatName = "velta-profile";
inline constexpr int kProfileFormatVersion = 1;

// Configuration bytes by address: the bytes a profile covers, as a module holds them or as a
// profile's fields encode them.
using ConfigImage = std::map<uint16_t, uint8_t>;

// The profile's words for an output's range and data format, by their code in the mode byte.
inline constexpr std::array<const char*, 4> kProfileRangeWords = {"+/-10V", "0-10V", "+/-5V",
                                                                  "0-5V"};
inline constexpr std::array<const char*, 4> kProfileFormatWords = {"bin", "integer", "real",
                                                                   "percent"};
// The code of a word, blanks and letter case aside ("+/- 10V" is "+/-10V"); -1 for none.
int ProfileWordIndex(const std::array<const char*, 4>& words, const std::string& text);

// The addresses a profile covers, in the order they are read: address (63), speed (62), then
// per output its initial value (three bytes; the fourth is never read) and its mode byte, then
// the four calibration blocks.
const std::vector<uint16_t>& ProfileAddresses();

struct Profile {
    int version = kProfileFormatVersion;
    std::string identification;  // the module's 8 name characters
    std::string firmware;        // its 4 version characters
    std::string taken;           // local time, "2026-12-17T14:03:27+01:00"
    ConfigImage image;           // every address of ProfileAddresses
    // The document it was loaded from (empty for a fresh one): saving keeps its unknown
    // fields.
    std::string source;
};

// Splits a ModuleIdent ("VELTA-AO v.1.03") into its name and version characters; a text of
// another shape is all name.
void SplitModuleIdent(const std::string& ident, std::string& name, std::string& firmware);

// Reads every address of ProfileAddresses through the session, at the session's module
// address. progress(done, total) after each read. Gives 0, or the failing read's Result with
// its address in failedAddress.
// stop() is asked before each read; when it says so, the read ends with kReadStopped.
inline constexpr uint8_t kReadStopped = 254;
uint8_t ReadConfigImage(ModuleSession& session, ConfigImage& image,
                        const std::function<void(int, int)>& progress = {},
                        uint16_t* failedAddress = nullptr, const std::function<bool()>& stop = {});

// A profile of what a module holds. Gives false with the reason when a byte cannot be said
// in the file's words (a speed code outside 0..8).
bool MakeProfile(const ConfigImage& module, const std::string& moduleIdent,
                 std::chrono::system_clock::time_point when, Profile& profile, std::string& error);

// The profile as a JSON document (UTF-8, indented, ending with a newline). Fields of the
// loaded document that this version does not know stay, in their places.
std::string ProfileToJson(const Profile& profile);

// Reads a JSON document into a profile. Gives false, with a Czech text naming the field, for
// a damaged document, a foreign one, a newer format version, a missing field or a value out
// of range. Unknown fields are ignored (and kept in source).
bool ProfileFromJson(std::string_view text, Profile& profile, std::string& error);

// The file forms, both giving 0 or an errno-like code with a Czech text that names the file.
// Saving replaces a regular file atomically (through a symbolic link its target), writes a
// FIFO, a pipe or "-" (standard output) as a stream, and refuses a device, a folder or
// anything else, leaving it as it was. Loading reads a regular file, a pipe with a writer or
// "-" (standard input), and refuses the rest at once.
int SaveProfile(const Profile& profile, const std::string& path, std::string& error);
int LoadProfile(const std::string& path, Profile& profile, std::string& error);

// Which bytes a restore may write: the outputs' configuration always; the address, the speed
// and the calibration constants each only when asked.
enum class ProfileScope { Outputs, AddressSpeed, Calibration, Speed };

struct RestoreOptions {
    // The speed on its own; unset, it goes with the address (as the program's restore dialog
    // offers them, one choice for both).
    RestoreOptions(bool address = false, bool calibration = false,
                   std::optional<bool> speed = std::nullopt)
        : withAddress(address), withCalibration(calibration), withSpeed(speed) {}
    bool withAddress;
    bool withCalibration;
    std::optional<bool> withSpeed;
    bool Allows(ProfileScope scope) const;
};

struct ProfileDifference {
    std::string field;  // the file's field, "outputs[1].range"
    std::string label;  // what a person reads, "AOUT1 rozsah"
    ProfileScope scope = ProfileScope::Outputs;
    std::string moduleText;  // "+/-10V"
    std::string fileText;    // "0-5V"
    // The same values in the profile file's words, as JSON: "\"+/-10V\"", "-1000"; a byte
    // of its own is its number.
    std::string moduleJson, fileJson;
    std::vector<uint16_t> addresses;  // the bytes that differ
    bool inScope = false;             // a restore with these options writes it
};

// Field by field, where the module differs from the file. A field is listed when its value
// differs; bytes that differ while every field reads the same (bits a field ignores) are
// listed on their own as "… (bajt N)".
std::vector<ProfileDifference> DiffProfile(const ConfigImage& module, const ConfigImage& file,
                                           const RestoreOptions& options);
// Whether any listed difference lies in the scope.
bool AnyInScope(const std::vector<ProfileDifference>& differences);
// The labels of the differences in the scope, "AOUT1, rozsah, AOUT2, formát dat": what a
// restore left unwritten, as the window and velta name it.
std::string InScopeLabels(const std::vector<ProfileDifference>& differences);

struct ByteWrite {
    uint16_t address = 0;
    uint8_t value = 0;
    std::string field;
    std::string label;
};

// The bytes a restore writes: only the differing bytes of the differences in scope, each
// once; the outputs first, then calibration, then speed, and the address last.
std::vector<ByteWrite> RestorePlan(const std::vector<ProfileDifference>& differences,
                                   const ConfigImage& file);

struct RestoreOutcome {
    uint8_t result = 0;    // 0, a link failure's code, or 9 for a byte that read back wrong
    size_t written = 0;    // bytes written and verified
    std::string message;   // Czech, names the field on a failure
    ByteWrite failed;      // the write that failed
    uint8_t readBack = 0;  // what it read back (result 9)
    bool stopped = false;  // stop() asked to end before every byte was written
    // The plan's fields in its order: those whose every byte was written and verified, and
    // those not (or not wholly) written.
    std::vector<std::string> fieldsWritten, fieldsLeft;
    std::vector<std::string> labelsWritten, labelsLeft;
};

// Writes the plan byte by byte, each with the one verified write (the read carries 0 in D4 and
// D5); the first failure ends the sequence, bytes written before it stay. progress(done, total)
// after each verified byte. stop() is asked only before a field's first byte: a field of
// several bytes (a power-up value, a calibration word) is written whole or not begun.
RestoreOutcome WritePlan(ModuleSession& session, const std::vector<ByteWrite>& plan,
                         const std::function<void(int, int)>& progress = {},
                         const std::function<bool()>& stop = {});

// The warning for a restore of calibration constants onto a module whose identification
// differs from the profile's; empty when it is the same.
std::string CalibrationCloneWarning(const Profile& profile, const std::string& moduleIdent);

// Every field of an image as a person reads it, in the file's order: label and value.
struct ProfileFieldText {
    std::string field, label, text;
    ProfileScope scope = ProfileScope::Outputs;
};
std::vector<ProfileFieldText> DescribeImage(const ConfigImage& image);

// "AOUT1 rozsah" etc. for a field name; the field itself when unknown.
std::string ProfileFieldLabel(const std::string& field);

// Brings the program's copy of the configuration to what image holds (after a restore, so
// that a later write from the output dialog does not put the old values back). Fields whose
// bytes the image lacks stay as they were.
void TakeImageIntoConfig(const ConfigImage& image, ModuleConfig& config);
