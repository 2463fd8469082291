/*
 * Reads and writes the program's settings in an INI file kept in Windows-1250, while callers pass
 * and receive UTF-8. The ini functions work on the file's raw bytes and change one key at a time,
 * so comments, order and unknown keys survive. A write goes through ini::UpdateValue, which takes
 * a lock, reads the file afresh and replaces it whole. The Load functions fill a caller's
 * structure and leave a field alone when the file has no value for it; the Save functions write
 * key after key and stop at the first error, with a Czech text for the user.
 */
#include "base/Settings.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/Cp1250.h"
#include "base/Files.h"
#include "base/SystemReason.h"
#include "base/Text.h"
#include "platform/Error.h"
#include "platform/File.h"
#include "platform/Lock.h"

namespace plat = velta::platform;
using plat::Reason;

namespace {

// These names are UTF-8 like the source; the ini functions convert them to the file's code page
// before comparing.
constexpr const char* kPortsSection = "Porty";
constexpr const char* kLatencySection = "Zpoždění převodníku";
constexpr const char* kMeterSection = "Měřidlo";
constexpr const char* kScanSection = "Hledání";
constexpr const char* kSiteSection = "Instalace";

// The result is a view into the caller's bytes and lives no longer than they do. A CR is cut at
// the end only, where SplitLines can leave a lone one.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Windows-1250 lower case, so that "PŘIPOJENÍ" names the same section as "Připojení".
unsigned char FoldCase(unsigned char c) {
    // The accented capitals from 0xC0 to 0xDE lie 0x20 below their small letters, just as A to Z
    // do. 0xD7 is the multiplication sign and has no small form.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<unsigned char>(c + 0x20);
    // The remaining capitals lie at other distances: 0x8A + 0x10 is 0x9A, but 0xA5 to 0xB9 is a
    // step of 0x14.
    switch (c) {
        case 0x8A:
        case 0x8C:
        case 0x8D:
        case 0x8E:
        case 0x8F:  // Š Ś Ť Ž Ź
            return static_cast<unsigned char>(c + 0x10);
        case 0xA3:
            return 0xB3;  // Ł
        case 0xA5:
            return 0xB9;  // Ą
        case 0xAA:
            return 0xBA;  // Ş
        case 0xAF:
            return 0xBF;  // Ż
        case 0xBC:
            return 0xBE;  // Ľ
        default:
            return c;
    }
}

// Both names must already be in Windows-1250. One byte is one letter there, so names of different
// length cannot match.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(static_cast<unsigned char>(a[i])) !=
            FoldCase(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// One line of the file: where it starts, where its content ends (before CR LF) and where
// the next line starts.
struct Line {
    // contentEnd equals next only in a last line without a break; WithValue relies on this to see
    // whether it must add one.
    size_t begin, contentEnd, next;
};

// The lines cover the bytes without gaps, so text can be cut and rejoined at their offsets.
// "a=1\r\nb" gives {0, 3, 5} and {5, 6, 6}. A break at the very end starts no further line, and
// empty input gives no lines.
std::vector<Line> SplitLines(std::string_view bytes) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t nl = bytes.find('\n', pos);
        size_t next = nl == std::string_view::npos ? bytes.size() : nl + 1;
        size_t end = nl == std::string_view::npos ? bytes.size() : nl;
        // A CR counts as part of the break only before an LF: a lone CR at the end of the
        // file is content, so a key written after it starts a line of its own.
        if (nl != std::string_view::npos && end > pos && bytes[end - 1] == '\r') --end;
        lines.push_back({pos, end, next});
        pos = next;
    }
    return lines;
}

// The section name of a "[name]" line, if it is one.
std::optional<std::string_view> SectionName(std::string_view content) {
    // Text after the closing bracket is ignored: "[ Porty ] x" names "Porty". "[]" is a header
    // with an empty name and still ends the section before it.
    std::string_view t = Trim(content);
    if (t.size() < 2 || t.front() != '[') return std::nullopt;
    size_t close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return Trim(t.substr(1, close - 1));
}

// Key and value of a "key=value" line; comment lines have none.
bool SplitKeyValue(std::string_view content, std::string_view& key, std::string_view& value) {
    std::string_view t = Trim(content);
    if (t.empty() || t.front() == ';' || t.front() == '#') return false;
    // The first "=" divides the line, so a value may contain more of them: "a = b=c" gives "a" and
    // "b=c".
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    // For "=x" the outputs are already set although the line has no key, so callers use them only
    // after true.
    return !key.empty();
}

// Where a section's lines are: the index of its header and one past its last line.
struct SectionSpan {
    size_t header, end;
};

// The first section of that name counts; a later one with the same name is not merged in. The name
// must be in Windows-1250.
std::optional<SectionSpan> FindSection(std::string_view bytes, const std::vector<Line>& lines,
                                       std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        auto name = SectionName(bytes.substr(lines[i].begin, lines[i].contentEnd - lines[i].begin));
        if (!name || !SameName(*name, section)) continue;
        // The section runs to the next header of whatever name, or to the end of the file, where
        // end is lines.size().
        size_t j = i + 1;
        while (j < lines.size() &&
               !SectionName(bytes.substr(lines[j].begin, lines[j].contentEnd - lines[j].begin)))
            ++j;
        return SectionSpan{i, j};
    }
    return std::nullopt;
}

// Returns an index into lines, not one counted from the header. With duplicate keys the first is
// found, so reading and replacing meet the same line.
std::optional<size_t> FindKey(std::string_view bytes, const std::vector<Line>& lines,
                              const SectionSpan& span, std::string_view key) {
    for (size_t i = span.header + 1; i < span.end; ++i) {
        std::string_view k, v;
        if (SplitKeyValue(bytes.substr(lines[i].begin, lines[i].contentEnd - lines[i].begin), k,
                          v) &&
            SameName(k, key))
            return i;
    }
    return std::nullopt;
}

// A value must stay on its line: a line break in it would forge further keys.
std::string OneLine(std::string_view value) {
    // Each break character becomes one space, so the length stays: "a\r\nb" turns into "a", two
    // spaces and "b".
    std::string out(value);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

// Returns 0 once the folder exists, else the system's error. An empty path names no folder to make
// and counts as success.
int MakeFolders(const std::string& folder) {
    if (folder.empty()) return 0;
    plat::FileInfo info;
    if (plat::PathInfo(folder, info) == 0)
        return info.kind == plat::FileKind::Folder ? 0 : plat::ErrorOf(Reason::NotFolder);
    // Parents come first: for "/a/b/c" with only "/a" present, the recursion stops at "/a", then
    // makes "/a/b" and "/a/b/c" on the way back.
    if (int err = MakeFolders(FolderOf(folder)); err != 0 && FolderOf(folder) != folder) return err;
    // Another program may make the folder between the check above and this call, so "exists" is no
    // failure.
    if (const int err = plat::MakeFolder(folder); err != 0 && !plat::Is(err, Reason::Exists))
        return err;
    return 0;
}

// An advisory lock beside the file for one read-modify-replace: the file itself is replaced
// by a rename, so a lock on it would not hold across programs. Another program holding it
// longer than waitMs gives EWOULDBLOCK: a save must never keep the window from closing.
class FileLock {
public:
    // The lock is held from here until the object is destroyed, but only if Error() gives 0; the
    // caller has to ask before touching the file.
    FileLock(const std::string& file, int waitMs) {
        err_ = lock_.Open(file + ".lock");
        if (err_ != 0) return;
        // A steady clock keeps the wait at its length when the system time is changed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        // The pauses grow as 2, 4, 8, 16, 32 and then 50 ms: a short hold is noticed quickly and a
        // long one costs few wake-ups.
        auto pause = std::chrono::milliseconds(2);
        while (const int err = lock_.TryLock()) {
            // Only "try again" means that someone else has the lock. Waiting would not cure
            // another error, so it ends the loop at once.
            if (!plat::Is(err, Reason::TryAgain)) {
                err_ = err;
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            // Tested after an attempt, so a wait of 0 ms still tries once.
            if (now >= deadline) {
                err_ = err;
                break;
            }
            // The last sleep is cut to the time left, and one more attempt follows it before
            // giving up.
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
    }
    int Error() const { return err_; }

private:
    plat::FileLock lock_;  // released with this object
    // 0 means the lock is held; otherwise the error that kept it from being taken.
    int err_ = 0;
};

// Why a key could not be written, in Czech: what the path is when it is no file, who holds
// the lock when that was the cause, else the system's reason.
std::string SaveFailureReason(const std::string& path, int err, int lockWaitMs) {
    // Links are followed as in ini::UpdateValue, so that the lock named here is the one it waited
    // for.
    const std::string target = FollowLinks(path);
    if (plat::Is(err, Reason::TryAgain)) {
        const std::string lock = target + ".lock";
        // The holder is looked up only after the wait has failed. It may have let go by then, and
        // the text without a name is used.
        const std::string holder = velta::platform::LockHolder(lock);
        // Rounded up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, and 1 ms gives 1
        // rather than 0.
        const std::string seconds = std::to_string((lockWaitMs + 999) / 1000) + " s";
        return holder.empty()
                   ? TrF("zámek {1} drží jiný program déle než {2}; zavřete jej, nebo to zkuste "
                         "znovu",
                         lock, seconds)
                   : TrF("zámek {1} drží program {2} déle než {3}; zavřete jej, nebo to zkuste "
                         "znovu",
                         lock, holder, seconds);
    }
    return PathReasonText(target, err);
}

}  // namespace

namespace ini {

// A missing section or key gives nullopt, while "key=" gives an empty string; callers depend on
// the difference to keep their defaults.
std::optional<std::string> ReadValue(std::string_view fileBytes, std::string_view section,
                                     std::string_view key) {
    const std::string sec = Utf8ToCp1250(section), k = Utf8ToCp1250(key);
    const auto lines = SplitLines(fileBytes);
    auto span = FindSection(fileBytes, lines, sec);
    if (!span) return std::nullopt;
    auto at = FindKey(fileBytes, lines, *span, k);
    if (!at) return std::nullopt;
    std::string_view name, value;
    // FindKey has already split this very line with success, so the result needs no check.
    SplitKeyValue(fileBytes.substr(lines[*at].begin, lines[*at].contentEnd - lines[*at].begin),
                  name, value);
    return Cp1250ToUtf8(value);
}

// Pairs come in the file's order. A missing section and one without keys both give an empty list.
std::vector<std::pair<std::string, std::string>> ReadSection(std::string_view fileBytes,
                                                             std::string_view section) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto lines = SplitLines(fileBytes);
    auto span = FindSection(fileBytes, lines, Utf8ToCp1250(section));
    if (!span) return out;
    for (size_t i = span->header + 1; i < span->end; ++i) {
        std::string_view k, v;
        if (!SplitKeyValue(fileBytes.substr(lines[i].begin, lines[i].contentEnd - lines[i].begin),
                           k, v))
            continue;
        const std::string key = Cp1250ToUtf8(k);
        bool seen = false;  // the first of duplicate keys counts, as in ReadValue
        // Names in out are UTF-8 by now, so they go back to Windows-1250, the only form SameName
        // can compare.
        for (const auto& [name, value] : out) seen = seen || SameName(Utf8ToCp1250(name), k);
        if (!seen) out.emplace_back(key, Cp1250ToUtf8(v));
    }
    return out;
}

// Works on memory alone and returns the whole new content. There are three cases: the section is
// missing, the key is there, or the key is new in an existing section.
std::string WithValue(std::string_view fileBytes, std::string_view section, std::string_view key,
                      std::string_view value) {
    const std::string sec = Utf8ToCp1250(section), k = Utf8ToCp1250(key);
    const std::string entry = k + "=" + Utf8ToCp1250(OneLine(value));
    // New lines follow the file's own style. One CR LF anywhere decides for CR LF, and so does an
    // empty file.
    const bool crlf = fileBytes.empty() || fileBytes.find("\r\n") != std::string_view::npos;
    const std::string eol = crlf ? "\r\n" : "\n";
    const auto lines = SplitLines(fileBytes);
    std::string out;
    out.reserve(fileBytes.size() + entry.size() + sec.size() + 8);

    auto span = FindSection(fileBytes, lines, sec);
    if (!span) {
        out.append(fileBytes);
        // A last line without a break is ended first, or the blank line meant below would only
        // finish it.
        if (!out.empty() && out.back() != '\n') out += eol;
        if (!out.empty()) out += eol;  // a blank line between sections, as such files have
        out += "[" + sec + "]" + eol + entry + eol;
        return out;
    }
    if (auto at = FindKey(fileBytes, lines, *span, k)) {
        // The line's content is replaced whole, with indentation and the old spelling of the key:
        // "  adresa = 5" becomes "Adresa=7". Its break stays, because copying resumes at
        // contentEnd.
        const Line& l = lines[*at];
        out.append(fileBytes.substr(0, l.begin));
        out += entry;
        out.append(fileBytes.substr(l.contentEnd));
        return out;
    }
    // New key: after the section's last non-blank line.
    size_t last = span->header;
    // Blank lines before the next header stay between the sections, below the new key. In a
    // section with nothing in it, the header itself is the last line.
    for (size_t i = span->header + 1; i < span->end; ++i)
        if (!Trim(fileBytes.substr(lines[i].begin, lines[i].contentEnd - lines[i].begin)).empty())
            last = i;
    const Line& l = lines[last];
    // Without a break the section ends the file, and the new key would otherwise run on in the
    // same line.
    const bool hasBreak = l.next > l.contentEnd;
    out.append(fileBytes.substr(0, l.next));
    if (!hasBreak) out += eol;
    out += entry + eol;
    out.append(fileBytes.substr(l.next));
    return out;
}

int ReplaceFile(const std::string& path, std::string_view bytes) {
    return ReplaceFileAtomically(path, bytes);
}

// Returns 0 or the system's error. The folder must exist already, since the lock file is created
// in it; the Save functions make it first.
int UpdateValue(const std::string& path, std::string_view section, std::string_view key,
                std::string_view value, int lockWaitMs) {
    // The file is replaced by a rename, which on a link would put a plain file in the link's place
    // and leave its target unchanged.
    const std::string target = FollowLinks(path);
    // The lock file goes beside a settings file only: never a "/dev/null.lock".
    plat::FileInfo info;
    // When the target does not exist PathInfo fails and the check is passed, so that a first save
    // can create the file.
    if (plat::PathInfo(target, info) == 0 && info.kind != plat::FileKind::Regular)
        return plat::ErrorOf(info.kind == plat::FileKind::Folder ? Reason::IsFolder
                                                                 : Reason::Invalid);
    // The lock comes before the read. Read earlier, the content could miss a key another program
    // saves meanwhile, and the replacement would wipe it out.
    FileLock lock(target, lockWaitMs);
    if (lock.Error() != 0) return lock.Error();
    int err = 0;
    std::optional<std::string> current = ReadWholeFile(target, err);
    if (!current && !plat::Is(err, Reason::NotFound))
        return err;  // never replace a file that could not be read
    // A file not found counts as empty, so WithValue starts it with the section's header.
    return ReplaceFile(target, WithValue(current.value_or(std::string()), section, key, value));
}

}  // namespace ini

// Only chooses a path and creates nothing. A program in a writable folder keeps its settings
// beside itself; otherwise they go to the user's configuration folder.
std::string DefaultSettingsPath() {
    const std::string exeFolder = ExecutableFolder();
    if (!exeFolder.empty() && plat::CheckWritable(exeFolder) == 0)
        return exeFolder + "/" + kSettingsFileName;
    std::string base;
    // A relative XDG_CONFIG_HOME would depend on the working folder, so it is passed over in
    // favour of HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.config";
    } else {
        // The last resort when neither variable can be used.
        base = "/tmp";
    }
    return base + "/W_velta/" + kSettingsFileName;
}

std::string ChooseSettingsLoadPath(const std::string& savePath, const std::string& exeFolder) {
    // Once the user's own file exists it wins. Until then a file beside the program serves as a
    // preset, which is read while saves go to savePath.
    if (plat::Exists(savePath) || exeFolder.empty()) return savePath;
    const std::string preset = exeFolder + "/" + kSettingsFileName;
    // With neither file present the save path is returned, and loading from it reports false.
    return plat::Exists(preset) ? preset : savePath;
}

std::string SettingsLoadPath() {
    return ChooseSettingsLoadPath(DefaultSettingsPath(), ExecutableFolder());
}

// False means that the file could not be read or names no interface; data is then unchanged.
bool LoadSettings(TData& data, const std::string& path) {
    int err = 0;
    const auto bytes = ReadWholeFile(path, err);
    if (!bytes) return false;
    auto text = [&](const char* section, const char* key, const std::string& def) {
        return ini::ReadValue(*bytes, section, key).value_or(def);
    };
    // A missing key and a text that is no number both give def, which the calls below set to the
    // field's present value.
    auto integer = [&](const char* section, const char* key, int32_t def) {
        auto v = ini::ReadValue(*bytes, section, key);
        return v ? ParseIntegerOr(Trim(*v), def) : def;
    };
    // "jkl" comes back when the key is missing. The test precedes the first assignment, so a file
    // without the key changes nothing.
    if (text("Připojení", "Rozhraní", "jkl") == "jkl") return false;

    const std::string name = text("Připojení", "Rozhraní", "COMx");
    data.ModuleAddress = static_cast<uint8_t>(integer("Připojení", "Adresa", data.ModuleAddress));
    data.BaudRate = static_cast<uint32_t>(
        integer("Připojení", "Rychlost", static_cast<int32_t>(data.BaudRate)));
    data.Parity = static_cast<uint8_t>(integer("Připojení", "Parita", data.Parity));
    data.BaseAddress = static_cast<uint16_t>(integer("RB-310", "Bázová adresa", data.BaseAddress));
    data.ComPort = static_cast<uint8_t>(integer("COMx", "Číslo portu", data.ComPort));
    data.IpAddress = text("RB-340", "IP adresa", data.IpAddress);
    data.UdpPort = integer("RB-340", "UDP port", data.UdpPort);
    data.UdpTimeout = integer("RB-340", "UDP timeout", data.UdpTimeout);
    data.EuartIndex = integer("RB-350", "Řadič EUART", data.EuartIndex);

    // Entries are merged in: a device in data whose key the file lacks stays.
    for (const auto& [key, device] : ini::ReadSection(*bytes, kPortsSection))
        data.PortDevices[key] = device;
    // Written by the user only: a figure outside what a converter's timer can be is ignored.
    for (const auto& [key, value] : ini::ReadSection(*bytes, kLatencySection)) {
        const auto ms = ParseInteger(Trim(value));
        // The sign is tested before the cast, as a negative number would turn into a large
        // unsigned one.
        if (ms && *ms >= 0 && static_cast<uint32_t>(*ms) <= kMaxStatedLatencyMs)
            data.PortLatencies[key] = static_cast<uint32_t>(*ms);
    }

    // A name no row has leaves the kind as it was, though the values above are already taken over.
    if (const auto kind = KindOfSettingsName(name)) data.InterfaceType = *kind;
    // The version is not read from the file; whatever is not 6 becomes 4.
    if (data.IpVersion != 6) data.IpVersion = 4;
    return true;
}

// Returns 0 or the first error, with errorText filled only on failure. Each key is a locked
// replacement of its own, so keys written before a failure stay in the file.
int SaveSettings(const TData& data, const std::string& path, std::string& errorText,
                 int lockWaitMs) {
    errorText.clear();
    // The folder must exist before the first write, which puts its lock file there.
    if (int err = MakeFolders(FolderOf(path)); err != 0) {
        errorText = TrF("Nelze zapsat soubor nastavení {1}: {2}", path, SystemReasonText(err));
        return err;
    }
    auto write = [&](const char* section, const char* key, const std::string& value) {
        // lockWaitMs holds for one key, not for the whole save.
        int err = ini::UpdateValue(path, section, key, value, lockWaitMs);
        if (err != 0)
            errorText = TrF("Nelze zapsat soubor nastavení {1}: {2}", path,
                            SaveFailureReason(path, err, lockWaitMs));
        return err;
    };
    const InterfaceKindInfo* kind = KindInfo(data.InterfaceType);
    // A number without a row is saved as the standard COM kind, so kind is never null below.
    if (kind == nullptr) kind = KindInfo(itCom);
    int err = write("Připojení", "Rozhraní", kind->settingsName);
    // The keys of the parameter that names the interface.
    for (const ParameterField* field : FieldsOf(kind->parameter))
        if (err == 0) err = write(field->section, field->key, field->saved(data));
    // Other kinds leave the parity in the file alone, and it is still there when the user returns
    // to Modbus RTU.
    if (err == 0 && kind->protocol == Protocol::ModbusRtu)
        err = write("Připojení", "Parita", std::to_string(data.Parity));
    if (err == 0) err = write("Připojení", "Adresa", std::to_string(data.ModuleAddress));
    if (err == 0) err = write("Připojení", "Rychlost", std::to_string(data.BaudRate));
    // Chosen devices after the connection's keys; only what differs from the file is written,
    // so a file of a user who never chose a device keeps its bytes.
    if (err == 0 && !data.PortDevices.empty()) {
        // Read after the writes above. A failed read counts as an empty file, so the devices are
        // then written rather than skipped.
        int readErr = 0;
        const std::string current =
            ReadWholeFile(FollowLinks(path), readErr).value_or(std::string());
        for (const auto& [key, device] : data.PortDevices) {
            // "\n" can be no value from the file, because lines end there. A missing key therefore
            // differs from every device, even an empty one, and gets written.
            if (ini::ReadValue(current, kPortsSection, key).value_or("\n") == device) continue;
            if ((err = write(kPortsSection, key.c_str(), device)) != 0) break;
        }
    }
    return err;
}

// True says only that the file was read; without the section the fields keep their values.
bool LoadMeterSettings(MeterSettings& settings, const std::string& path) {
    int err = 0;
    const auto bytes = ReadWholeFile(path, err);
    if (!bytes) return false;
    auto text = [&](const char* key, std::string& field) {
        // An empty value in the file counts and clears the field.
        if (auto v = ini::ReadValue(*bytes, kMeterSection, key)) field = *v;
    };
    auto integer = [&](const char* key, int& field) {
        if (auto v = ini::ReadValue(*bytes, kMeterSection, key))
            field = ParseIntegerOr(Trim(*v), field);
    };
    text("Přístroj", settings.instrument);
    text("Kanály", settings.channels);
    integer("Ustálení ms", settings.settleMs);
    integer("Počet čtení", settings.readings);
    text("Obsluha", settings.operatorName);
    return true;
}

namespace {

// Writes the keys of one section whose values differ from the file's; the rest of the file
// stays byte for byte.
int SaveSectionKeys(const std::string& path, const char* section,
                    const std::vector<std::pair<const char*, std::string>>& keys,
                    std::string& errorText) {
    errorText.clear();
    if (int err = MakeFolders(FolderOf(path)); err != 0) {
        errorText = TrF("Nelze zapsat soubor nastavení {1}: {2}", path, SystemReasonText(err));
        return err;
    }
    int readErr = 0;
    // This copy only decides what to write. UpdateValue reads the file again under the lock, so
    // keys changed by others in the meantime are kept.
    const std::string current = ReadWholeFile(FollowLinks(path), readErr).value_or(std::string());
    for (const auto& [key, value] : keys) {
        // A key the file lacks compares as "\n", which no stored value can equal, so even an empty
        // value is written once.
        if (ini::ReadValue(current, section, key).value_or("\n") == value) continue;
        if (int err = ini::UpdateValue(path, section, key, value); err != 0) {
            errorText = TrF("Nelze zapsat soubor nastavení {1}: {2}", path, SystemReasonText(err));
            // Keys before the failing one are already saved; those after it are not tried.
            return err;
        }
    }
    return 0;
}

}  // namespace

int SaveMeterSettings(const MeterSettings& settings, const std::string& path,
                      std::string& errorText) {
    // The key names must match those in LoadMeterSettings, or a saved value would not be found
    // again.
    return SaveSectionKeys(path, kMeterSection,
                           {
                               {"Přístroj", settings.instrument},
                               {"Kanály", settings.channels},
                               {"Ustálení ms", std::to_string(settings.settleMs)},
                               {"Počet čtení", std::to_string(settings.readings)},
                               {"Obsluha", settings.operatorName},
                           },
                           errorText);
}

namespace {

// "9600,19200" and back; any item that is not a number makes the whole list unreadable.
std::optional<std::vector<uint32_t>> NumberList(std::string_view text) {
    std::vector<uint32_t> out;
    text = Trim(text);
    // Empty text is a readable list with no items, unlike nullopt; ReadScanKeys refuses both.
    if (text.empty()) return out;
    while (true) {
        const size_t comma = text.find(',');
        // For the last item comma is npos, and substr then takes all that is left. "9600, 19200"
        // gives 9600 and 19200.
        const auto n = ParseInteger(Trim(text.substr(0, comma)));
        if (!n || *n < 0) return std::nullopt;
        out.push_back(static_cast<uint32_t>(*n));
        if (comma == std::string_view::npos) return out;
        text.remove_prefix(comma + 1);
    }
}

std::string ListText(const std::vector<uint32_t>& numbers) {
    std::string out;
    // The comma goes before each number but the first, so nothing trails: {9600, 19200} gives
    // "9600,19200".
    for (uint32_t n : numbers) out += (out.empty() ? "" : ",") + std::to_string(n);
    return out;
}

// The parities by their Czech words ("sudá,lichá"), as the window shows them.
std::string ParityListText(const std::vector<uint32_t>& codes) {
    std::string out;
    // A code without a row in kParities is left out of the text. Codes {1, 2} give "sudá,lichá".
    for (uint32_t code : codes)
        if (const ParityInfo* p = ParityWithCode(static_cast<int>(code)))
            out += (out.empty() ? "" : ",") + std::string(p->czech);
    return out;
}

std::optional<std::vector<uint32_t>> ParityList(std::string_view text) {
    std::vector<uint32_t> out;
    text = Trim(text);
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view word = Trim(text.substr(0, comma));
        // The words are compared exactly, in UTF-8 as ReadValue returns them. They are the same
        // strings ParityListText writes, so a saved list reads back.
        const auto p = std::find_if(kParities.begin(), kParities.end(),
                                    [&](const ParityInfo& i) { return word == i.czech; });
        // One unknown word rejects the whole list, so that a scan does not run with part of the
        // choice.
        if (p == kParities.end()) return std::nullopt;
        out.push_back(p->driverCode);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace

namespace {

// The scan choices of one section (the scan window's, the site window's); a key no scan could
// use leaves its field as it was.
void ReadScanKeys(std::string_view bytes, const char* section, ScanSettings& settings) {
    auto value = [&](const char* key) { return ini::ReadValue(bytes, section, key); };
    // Gives nullopt for a missing key, a text that is no number and a number outside low to high,
    // both limits included.
    auto integer = [&](const char* key, int low, int high) -> std::optional<int> {
        const auto v = value(key);
        if (!v) return std::nullopt;
        const auto n = ParseInteger(Trim(*v));
        if (!n || *n < low || *n > high) return std::nullopt;
        return *n;
    };
    // The list is taken whole or not at all: an empty one, or one with a rate outside
    // kSpeedCodeBaud, leaves the earlier rates.
    if (const auto v = value("Rychlosti"))
        if (const auto bauds = NumberList(*v);
            bauds && !bauds->empty() && std::all_of(bauds->begin(), bauds->end(), [](uint32_t b) {
                return std::find(kSpeedCodeBaud.begin(), kSpeedCodeBaud.end(), b) !=
                       kSpeedCodeBaud.end();
            }))
            settings.bauds = *bauds;
    if (const auto v = value("Parity"))
        if (const auto codes = ParityList(*v); codes && !codes->empty())
            settings.parityCodes = *codes;
    const auto first = integer("Adresy od", 0, 255);
    const auto last = integer("Adresy do", 0, 255);
    // The two limits are accepted only together and in order. 10 to 20 is taken; 20 to 10, or one
    // limit without the other, changes neither field.
    if (first && last && *first <= *last) {
        settings.firstAddress = *first;
        settings.lastAddress = *last;
    }
    if (const auto allowance = integer("Rezerva ms", 0, 1000)) settings.allowanceMs = *allowance;
    if (const auto stop = integer("Skončit u prvního", 0, 1)) settings.stopAtFirst = *stop == 1;
}

}  // namespace

bool LoadScanSettings(ScanSettings& settings, const std::string& path) {
    int err = 0;
    const auto bytes = ReadWholeFile(path, err);
    // A section without keys counts as never saved. With at least one key the result is true, even
    // if ReadScanKeys could use none of them.
    if (!bytes || ini::ReadSection(*bytes, kScanSection).empty()) return false;
    ReadScanKeys(*bytes, kScanSection, settings);
    return true;
}

int SaveScanSettings(const ScanSettings& settings, const std::string& path,
                     std::string& errorText) {
    // The numbers and flags are written in the form ReadScanKeys accepts; a changed key name or
    // format has to change in both places.
    std::vector<std::pair<const char*, std::string>> keys = {
        {"Rychlosti", ListText(settings.bauds)},
        {"Adresy od", std::to_string(settings.firstAddress)},
        {"Adresy do", std::to_string(settings.lastAddress)},
        {"Rezerva ms", std::to_string(settings.allowanceMs)},
        {"Skončit u prvního", settings.stopAtFirst ? "1" : "0"},
    };
    // Parities only once a Modbus RTU scan chose them: an ORBIS-2 scan keeps them as they were.
    if (!settings.parityCodes.empty())
        keys.emplace_back("Parity", ParityListText(settings.parityCodes));
    return SaveSectionKeys(path, kScanSection, keys, errorText);
}

bool LoadSiteWindowSettings(SiteWindowSettings& settings, const std::string& path) {
    int err = 0;
    const auto bytes = ReadWholeFile(path, err);
    if (!bytes || ini::ReadSection(*bytes, kSiteSection).empty()) return false;
    // The keys have the same names as in the scan window's section but are stored apart, so the
    // two windows do not overwrite each other's choices.
    ReadScanKeys(*bytes, kSiteSection, settings.scan);
    if (const auto file = ini::ReadValue(*bytes, kSiteSection, "Soubor"))
        settings.file = std::string(Trim(*file));
    if (const auto full = ini::ReadValue(*bytes, kSiteSection, "Hledat i nové"))
        if (const auto n = ParseInteger(Trim(*full)); n && (*n == 0 || *n == 1))
            settings.full = *n == 1;
    return true;
}

int SaveSiteWindowSettings(const SiteWindowSettings& settings, const std::string& path,
                           std::string& errorText) {
    // The allowance and the stop at the first device are not written here, though ReadScanKeys
    // takes them from this section when they are present.
    std::vector<std::pair<const char*, std::string>> keys = {
        {"Rychlosti", ListText(settings.scan.bauds)},
        {"Adresy od", std::to_string(settings.scan.firstAddress)},
        {"Adresy do", std::to_string(settings.scan.lastAddress)},
        {"Hledat i nové", settings.full ? "1" : "0"},
    };
    if (!settings.scan.parityCodes.empty())
        keys.emplace_back("Parity", ParityListText(settings.scan.parityCodes));
    // A path the file's code page cannot hold would come back as another path: the file
    // remembered before stays.
    if (Cp1250ToUtf8(Utf8ToCp1250(settings.file)) == settings.file)
        keys.insert(keys.begin(), {"Soubor", settings.file});
    return SaveSectionKeys(path, kSiteSection, keys, errorText);
}
