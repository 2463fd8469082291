#include "base/Files.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/SystemReason.h"
#include "base/Text.h"
#include "platform/Error.h"
#include "platform/File.h"
#include "platform/Signals.h"

namespace plat = velta::platform;
using plat::FileKind;
using plat::Reason;

std::string ExecutableFolder() {
    const std::string path = plat::ExecutablePath();
    if (path.empty()) return {};
    return FolderOf(path);
}

std::string FolderOf(const std::string& path) {
    size_t slash = plat::LastSeparator(path);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

size_t ExtensionStart(const std::string& path) {
    const size_t slash = plat::LastSeparator(path);
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    return dot != std::string::npos && dot > nameStart ? dot : std::string::npos;
}

std::string FollowLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        plat::FileInfo info;
        if (plat::LinkInfo(current, info) != 0 || info.kind != FileKind::Link) return current;
        std::string target;
        if (plat::ReadLink(current, target) != 0) return current;
        current = target.front() == '/' ? target : FolderOf(current) + "/" + target;
    }
    return current;
}

std::optional<std::string> ReadWholeFile(const std::string& path, int& err,
                                         const WholeFileRules& rules) {
    err = 0;
    // Non-blocking, so that opening a FIFO without a writer or a terminal returns at once.
    plat::File file;
    err = file.Open(path, plat::File::ReadOnly | plat::File::NonBlocking);
    if (err != 0) return std::nullopt;
    plat::FileInfo info;
    err = file.Info(info);
    if (err != 0) return std::nullopt;
    const bool stream = info.kind == FileKind::Fifo;
    if (info.kind != FileKind::Regular && !(stream && rules.streams)) {
        err = plat::ErrorOf(info.kind == FileKind::Folder ? Reason::IsFolder : Reason::Invalid);
        return std::nullopt;
    }
    using Clock = std::chrono::steady_clock;
    const auto wait = std::chrono::milliseconds(rules.streamWaitMs);
    auto deadline = Clock::now() + wait;
    // Waits for a stream until the deadline; false when it passed.
    auto awaitStream = [&](int sliceMs) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        plat::Readiness ready;
        const int e =
            file.WaitReadable(static_cast<int>(std::min<long long>(left.count(), sliceMs)), ready);
        return e == 0 || plat::Is(e, Reason::Interrupted);
    };
    const int timedOut = plat::ErrorOf(Reason::TimedOut);
    std::string bytes;
    bool writerSeen = false;
    char chunk[65536];
    for (;;) {
        size_t n = 0;
        const int e = file.Read(chunk, sizeof chunk, n);
        if (plat::Is(e, Reason::Interrupted)) continue;
        if (plat::Is(e, Reason::TryAgain) && stream) {  // a writer is there, nothing written yet
            writerSeen = true;
            if (!awaitStream(rules.streamWaitMs)) {
                err = timedOut;
                break;
            }
            continue;
        }
        if (e != 0) {
            err = e;
            break;
        }
        if (n == 0) {
            // On a FIFO that no writer has opened yet, a read also gives 0: wait for one.
            if (stream && !writerSeen && bytes.empty()) {
                if (!awaitStream(50)) {
                    err = timedOut;
                    break;
                }
                plat::Readiness ready;
                if (file.WaitReadable(0, ready) == 0 && ready.any &&
                    (ready.readable || ready.hungUp))
                    writerSeen = true;
                if (!writerSeen) continue;
                if (ready.readable) continue;
            }
            break;
        }
        writerSeen = true;
        bytes.append(chunk, n);
        if (stream) deadline = Clock::now() + wait;
        if (rules.maxBytes != 0 && bytes.size() > rules.maxBytes) {
            err = plat::ErrorOf(Reason::TooBig);
            break;
        }
    }
    if (err != 0) return std::nullopt;
    return bytes;
}

std::string SpecialFileKind(const std::string& path) {
    plat::FileInfo info;
    if (plat::PathInfo(path, info) != 0) return {};
    switch (info.kind) {
        case FileKind::Fifo:
            return Tr("roura");
        case FileKind::CharDevice:
        case FileKind::BlockDevice:
            return Tr("zařízení");
        case FileKind::Socket:
            return Tr("soket");
        default:
            return {};
    }
}

std::string PathReasonText(const std::string& path, int err) {
    // The kind is the reason whatever the call said: opening a device on a file system
    // mounted without devices fails with EACCES, which would send the user the wrong way.
    if (const std::string kind = SpecialFileKind(path); !kind.empty())
        return TrF("není to obyčejný soubor: je to {1}", kind);
    return SystemReasonText(err);
}

int ReplaceFileAtomically(const std::string& path, std::string_view bytes) {
    return plat::ReplaceFile(path, bytes);
}

namespace {

// Writes everything to a stream; a stream that takes nothing for waitMs gives ETIMEDOUT.
// A reader that went away gives EPIPE instead of ending the program.
int WriteStream(plat::File& file, std::string_view bytes, int waitMs) {
    plat::BrokenPipeHeld held;
    size_t done = 0;
    while (done < bytes.size()) {
        size_t n = 0;
        const int e = file.Write(bytes.data() + done, bytes.size() - done, n);
        if (e == 0) {
            done += n;
            continue;
        }
        if (plat::Is(e, Reason::Interrupted)) continue;
        if (!plat::Is(e, Reason::TryAgain)) return e;
        plat::Readiness ready;
        const int w = file.WaitWritable(waitMs, ready);
        if (w == 0 && !ready.any) return plat::ErrorOf(Reason::TimedOut);
        if (w != 0 && !plat::Is(w, Reason::Interrupted)) return w;
    }
    return 0;
}

}  // namespace

int WriteWholeFile(const std::string& path, std::string_view bytes, int streamWaitMs) {
    if (path == "-") {
        plat::File out = plat::File::StandardOutput();
        return WriteStream(out, bytes, streamWaitMs);
    }
    plat::FileInfo info;
    if (const int e = plat::PathInfo(path, info); e != 0) {
        if (!plat::Is(e, Reason::NotFound)) return e;
        // Nothing there yet, or a link to nothing: the file is created where the link points.
        return ReplaceFileAtomically(FollowLinks(path), bytes);
    }
    if (info.kind == FileKind::Regular) return ReplaceFileAtomically(FollowLinks(path), bytes);
    if (info.kind == FileKind::Folder) return plat::ErrorOf(Reason::IsFolder);
    if (info.kind != FileKind::Fifo) return plat::ErrorOf(Reason::Invalid);
    // A FIFO or a pipe: opened as it is named, since /dev/fd/N of a pipe is no path to follow.
    // Non-blocking, so that a FIFO without a reader fails at once instead of hanging; it is
    // asked again until a reader comes or the wait is over.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(streamWaitMs);
    plat::File file;
    for (;;) {
        const int e = file.Open(path, plat::File::WriteOnly | plat::File::NonBlocking);
        if (e == 0) break;
        if (!plat::Is(e, Reason::NotConnected) && !plat::Is(e, Reason::Interrupted)) return e;
        if (std::chrono::steady_clock::now() >= deadline) return plat::ErrorOf(Reason::TimedOut);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int err = WriteStream(file, bytes, streamWaitMs);
    if (const int closed = file.Close(); closed != 0 && err == 0) return closed;
    return err;
}

std::string SaveRefusalText(const std::string& path) {
    if (path == "-") return {};
    plat::FileInfo info;
    if (plat::PathInfo(path, info) != 0) return {};
    switch (info.kind) {
        case FileKind::Regular:
        case FileKind::Fifo:
            return {};
        case FileKind::Folder:
            return Tr("je to složka");
        case FileKind::CharDevice:
        case FileKind::BlockDevice:
            return Tr("je to zařízení");
        case FileKind::Socket:
            return Tr("je to soket");
        default:
            return Tr("není to obyčejný soubor ani roura");
    }
}

namespace {

// The first bytes of a regular file; nothing for anything else. Non-blocking, so that a FIFO
// or a device is never waited on.
std::string FileHead(const std::string& path, size_t limit) {
    plat::File file;
    if (file.Open(path, plat::File::ReadOnly | plat::File::NonBlocking) != 0) return {};
    plat::FileInfo info;
    std::string head;
    if (file.Info(info) == 0 && info.kind == FileKind::Regular) {
        head.resize(limit);
        size_t done = 0;
        while (done < limit) {
            size_t n = 0;
            const int e = file.Read(head.data() + done, limit - done, n);
            if (plat::Is(e, Reason::Interrupted)) continue;
            if (e != 0 || n == 0) break;
            done += n;
        }
        head.resize(done);
    }
    return head;
}

size_t SkipBlanks(std::string_view text, size_t at) {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    return at;
}

struct DocumentFormat {
    ProgramDocument document;
    const char* format;  // the JSON "format" field's value
    const char* text;
};
constexpr DocumentFormat kDocumentFormats[] = {
    {ProgramDocument::Site, "velta-site", TrLater("soubor instalace")},
    {ProgramDocument::Profile, "velta-profile", TrLater("profil modulu")},
    {ProgramDocument::CalibrationRecord, "velta-calibration-record", TrLater("záznam kalibrace")},
};

}  // namespace

ProgramDocument ProgramDocumentAt(const std::string& path) {
    const std::string head = FileHead(path, kProgramDocumentProbeBytes);
    std::string_view text = head;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // A JSON object, its "format" field anywhere in the head (the program writes it first).
    if (size_t start = SkipBlanks(text, 0); start >= text.size() || text[start] != '{')
        return ProgramDocument::None;
    constexpr std::string_view key = "\"format\"";
    for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        size_t p = SkipBlanks(text, at + key.size());
        if (p >= text.size() || text[p] != ':') continue;
        p = SkipBlanks(text, p + 1);
        if (p >= text.size() || text[p] != '"') continue;
        const size_t end = text.find('"', p + 1);
        if (end == std::string_view::npos) break;
        const std::string_view value = text.substr(p + 1, end - p - 1);
        for (const DocumentFormat& f : kDocumentFormats)
            if (value == f.format) return f.document;
    }
    return ProgramDocument::None;
}

const char* ProgramDocumentText(ProgramDocument document) {
    for (const DocumentFormat& f : kDocumentFormats)
        if (f.document == document) return Tr(f.text);
    return "";
}

std::string ExportRefusalText(const std::string& path) {
    const ProgramDocument document = ProgramDocumentAt(path);
    if (document == ProgramDocument::None) return {};
    return TrF("Soubor {1} je {2}; export jej nepřepíše.", path, ProgramDocumentText(document));
}
