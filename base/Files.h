// Small file-system helpers the program's files share: where the executable lives, how a path
// resolves, and reading a whole file without ever hanging on something that is not one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The folder of the running executable; empty when it cannot be found.
std::string ExecutableFolder();

// The folder part of a path ("." for a bare name, "/" for the root).
std::string FolderOf(const std::string& path);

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
