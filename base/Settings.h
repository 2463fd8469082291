// The settings file: the connection settings of TData in an INI file in Windows-1250.
// Every key write replaces the file atomically, and everything a save does not write
// (other kinds' keys, other sections, comments, line endings) stays byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Dekl.h"

inline constexpr const char* kSettingsFileName = "W_velta.ini";

// "W_velta.ini" in the folder of the running executable when that folder is writable,
// otherwise $XDG_CONFIG_HOME/W_velta/W_velta.ini (~/.config/W_velta/W_velta.ini when unset).
std::string DefaultSettingsPath();

// Where the settings are read from: the file DefaultSettingsPath names when it exists, else a
// W_velta.ini beside the executable (a preset in a read-only installation), else the former.
std::string SettingsLoadPath();
// The rule of SettingsLoadPath for a given save path and executable folder.
std::string ChooseSettingsLoadPath(const std::string& savePath, const std::string& exeFolder);

// Besides the connection's keys, section [Porty] keeps the serial device chosen per interface
// (data.PortDevices, e.g. COM1=/dev/serial/by-id/...).

// Reads the file into data. Gives false, changing nothing, when the file or its interface
// key is missing or the file cannot be read (a folder, a read error). A value that is not a number
// leaves its field as it was.
bool LoadSettings(TData& data, const std::string& path);

// How long a save waits for W_velta.ini.lock that another program holds.
inline constexpr int kSettingsLockWaitMs = 3000;

// Writes the settings of data, key by key (ini::UpdateValue). Gives 0, or on the first key
// that cannot be written a non-zero code with errorText naming the file and the reason in
// Czech; keys written before it stay. A read-only file is not written. A lock held by another
// program longer than lockWaitMs gives EWOULDBLOCK, and the text names that program.
int SaveSettings(const TData& data, const std::string& path, std::string& errorText,
                 int lockWaitMs = kSettingsLockWaitMs);

// The measuring instrument of the calibration window, remembered in section [Měřidlo].
struct MeterSettings {
    std::string instrument = "manual";  // "tcp:HOST[:PORT]", "usbtmc:…", "serial:…", "manual"
    std::string channels;               // "101,102,103,104"; empty: leads moved by hand
    int settleMs = 200;
    int readings = 3;
    std::string operatorName;
};

// Reads section [Měřidlo] into settings; a missing key or a value that is not a number leaves
// its field as it was. false, changing nothing, when the file cannot be read.
bool LoadMeterSettings(MeterSettings& settings, const std::string& path);

// Writes the keys of [Měřidlo] whose values differ from the file's, so the rest of the file
// keeps every byte. 0, or as SaveSettings.
int SaveMeterSettings(const MeterSettings& settings, const std::string& path,
                      std::string& errorText);

// The scan window's choices, remembered in section [Hledání] (the last section it adds).
struct ScanSettings {
    std::vector<uint32_t> bauds;        // the chosen speeds in Bd; empty: none remembered
    std::vector<uint32_t> parityCodes;  // Modbus RTU: 0 none, 1 even, 2 odd; empty: none
    int firstAddress = 1;
    int lastAddress = 255;
    int allowanceMs = 10;
    bool stopAtFirst = false;
};

// Reads section [Hledání] into settings. A key that is missing or out of its range (a speed
// no module has, an address outside 0..255, a first address above the last, an allowance
// outside 0..1000 ms) leaves its field as it was. false, changing nothing, when the file
// cannot be read or has no such section.
bool LoadScanSettings(ScanSettings& settings, const std::string& path);

// Writes the keys of [Hledání] whose values differ from the file's. 0, or as SaveSettings.
int SaveScanSettings(const ScanSettings& settings, const std::string& path, std::string& errorText);

// The site window's record file and scan choices, remembered in section [Instalace] (added at
// the end of the file, as [Hledání] is).
struct SiteWindowSettings {
    std::string file;   // the site file last opened or saved; empty: none
    ScanSettings scan;  // speeds, parities and address range (allowance and first-found unused)
    bool full = false;  // a check also scans for new and moved modules
};

// Reads section [Instalace] as LoadScanSettings reads [Hledání]; false, changing nothing, when
// the file cannot be read or has no such section.
bool LoadSiteWindowSettings(SiteWindowSettings& settings, const std::string& path);

// Writes the keys of [Instalace] whose values differ from the file's. 0, or as SaveSettings.
int SaveSiteWindowSettings(const SiteWindowSettings& settings, const std::string& path,
                           std::string& errorText);

// The INI primitives below work on the file's Windows-1250 bytes; names and values are
// given and returned in UTF-8. Names are matched without regard to letter case, and
// the first of duplicate sections or keys counts.
namespace ini {

std::optional<std::string> ReadValue(std::string_view fileBytes, std::string_view section,
                                     std::string_view key);

// Every key of a section with its value, in file order (the first of duplicates).
std::vector<std::pair<std::string, std::string>> ReadSection(std::string_view fileBytes,
                                                             std::string_view section);

// The file's bytes with key set to value (added to the section, or a new section at the end).
std::string WithValue(std::string_view fileBytes, std::string_view section, std::string_view key,
                      std::string_view value);

// Replaces the file at path by bytes through a temporary file in the same folder. Gives 0
// or errno, and leaves the old file whole on failure; a file without write permission (for
// anybody, so also for root) gives EACCES.
int ReplaceFile(const std::string& path, std::string_view bytes);

// One key's read-modify-replace under an advisory lock on "<file>.lock", so that programs
// saving at the same time lose none of each other's keys. A symbolic link is followed and
// its target replaced beside it. A file that exists but cannot be read is not replaced. Gives
// EWOULDBLOCK when another program holds the lock longer than lockWaitMs.
int UpdateValue(const std::string& path, std::string_view section, std::string_view key,
                std::string_view value, int lockWaitMs = kSettingsLockWaitMs);

}  // namespace ini
