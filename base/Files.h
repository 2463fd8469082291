// Small file-system helpers the program's files share: where the executable lives, how a path
// resolves, and reading or writing a whole file without ever hanging on something that is not
// one, nor replacing it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The folder of the running executable; empty when it cannot be found.
std::string ExecutableFolder();

// The folder part of a path ("." for a bare name, "/" for the root).
std::string FolderOf(const std::string& path);

// Where the extension of path's last name starts: its last dot, unless that dot begins the
// name (".hala" has none); npos without one.
size_t ExtensionStart(const std::string& path);

// The file a path finally names: a symbolic link is followed (also when its target does not
// exist yet), so that a save writes the target and the link stays a link.
std::string FollowLinks(const std::string& path);

struct WholeFileRules {
    // A pipe or FIFO is read as a stream too (to its end); otherwise only a regular file is.
    bool streams = false;
    // A stream that delivers nothing, not even its end, for this long is refused (ETIMEDOUT):
    // nobody writes into it.
    int streamWaitMs = 3000;
    // More bytes than this: EFBIG. 0: no limit.
    size_t maxBytes = 0;
};

// The whole file, or nothing with err set: ENOENT when it is missing, EISDIR for a folder,
// EINVAL for anything else that is not allowed (a device), ETIMEDOUT for a silent stream.
// Never blocks on a FIFO without a writer or on a device.
std::optional<std::string> ReadWholeFile(const std::string& path, int& err,
                                         const WholeFileRules& rules = {});

// What a path names when it is neither a regular file nor a folder, as a Czech noun ("roura",
// "zařízení", "soket"); empty for a regular file, a folder or nothing. A link is followed.
std::string SpecialFileKind(const std::string& path);

// Why an operation on path failed with err, in Czech: "není to obyčejný soubor: je to roura"
// when the path is a pipe, a device or a socket (which ReadWholeFile refuses with EINVAL),
// else SystemReasonText(err).
std::string PathReasonText(const std::string& path, int err);

// Replaces the regular file at path by bytes through a temporary file in the same folder.
// Gives 0 or errno, and leaves the old file whole on failure; a file without write permission
// (for anybody, so also for root) gives EACCES. path must name the file itself, not a link.
int ReplaceFileAtomically(const std::string& path, std::string_view bytes);

// Writes a whole file by what path names: a regular file (or none yet) is replaced atomically,
// through a symbolic link its target beside the target; a FIFO or a pipe (/dev/fd/N) is written
// as a stream, and "-" is standard output. A device, a folder, a socket or anything else is
// refused (EINVAL, EISDIR) and stays as it was. A FIFO that nobody reads from within
// streamWaitMs, or a stream that takes nothing for that long, gives ETIMEDOUT.
int WriteWholeFile(const std::string& path, std::string_view bytes, int streamWaitMs = 3000);

// What a save of WriteWholeFile would refuse at once, as a Czech reason ("je to zařízení",
// "je to složka"); empty when path may be written.
std::string SaveRefusalText(const std::string& path);

// The program's own documents: a site file, a module profile, a calibration record.
enum class ProgramDocument { None, Site, Profile, CalibrationRecord };

// Which of the program's documents the regular file at path holds, by the JSON "format" field
// within its first kProgramDocumentProbeBytes; None for any other file, for nothing there and
// for what is no regular file (never read, so a FIFO cannot hang the caller). A link is
// followed.
inline constexpr size_t kProgramDocumentProbeBytes = 8192;
ProgramDocument ProgramDocumentAt(const std::string& path);

// "soubor instalace", "profil modulu", "záznam kalibrace"; empty for None.
const char* ProgramDocumentText(ProgramDocument document);

// Why an export (a table, a page, a log) may not be written to path: it holds one of the
// program's documents ("Soubor hala1.json je soubor instalace; export jej nepřepíše."). Empty
// when it may be written; a file that is no such document is replaced as any other.
std::string ExportRefusalText(const std::string& path);
