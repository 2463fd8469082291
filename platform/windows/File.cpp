/*
 * Answers questions about paths, lists and changes folders, and moves bytes through open files; a
 * result of type int is 0 for success or a Windows error number. Paths are UTF-8 in the program
 * and pass through Wide on their way to the system, and names come back through Narrow. A File
 * keeps its handle as an int, with -1 for a closed one and a flag that says whether Close may
 * close it. PathInfo, LinkInfo and File::Info meet in FillFromHandle, so a path and an open handle
 * are described alike. CheckWritable and ReplaceFile draw their temporary names from one shared
 * counter.
 */
#include "platform/File.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/windows/Text.h"

// windows.h names its own ReplaceFile so.
#undef ReplaceFile

namespace velta::platform {

using windows::FromHandle;
using windows::LastFailure;
using windows::ToHandle;
using windows::Wide;

namespace {

// The console speaks the program's UTF-8 while the program runs, and gets its own code page
// back at the end.
struct ConsoleCodePage {
    // The code page found at the start; 0 means there is no console, and then neither the
    // constructor nor the destructor touches anything.
    UINT old = 0;
    ConsoleCodePage() {
        old = GetConsoleOutputCP();
        if (old != 0 && old != CP_UTF8) SetConsoleOutputCP(CP_UTF8);
    }
    ~ConsoleCodePage() {
        if (old != 0 && old != CP_UTF8) SetConsoleOutputCP(old);
    }
};
// Being a namespace-scope object, it switches the code page during static initialisation and
// restores it at a normal exit. A process that is killed or aborts skips the destructor, and the
// console stays at UTF-8.
const ConsoleCodePage gConsoleCodePage;

// Asks for the attributes alone and shares everything, so a file that another program has open can
// still be described. Without followLink the handle is the link itself, which is what lets
// FillFromHandle see the reparse attribute and report FileKind::Link.
HANDLE OpenForInfo(const std::string& path, bool followLink) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // a folder too
    if (!followLink) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    return CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

int FillFromHandle(HANDLE h, FileInfo& info) {
    info = {};
    switch (GetFileType(h)) {
        case FILE_TYPE_CHAR:
            info.kind = FileKind::CharDevice;
            info.permissions = 0666;
            return 0;
        case FILE_TYPE_PIPE:
            info.kind = FileKind::Fifo;
            info.permissions = 0600;
            return 0;
        case FILE_TYPE_DISK:
            break;
        default:
            // FILE_TYPE_UNKNOWN stands both for a failure and for a type the system cannot name;
            // the last error tells the two apart.
            if (GetLastError() != NO_ERROR) return LastFailure();
            info.kind = FileKind::Other;
            return 0;
    }
    BY_HANDLE_FILE_INFORMATION by{};
    if (!GetFileInformationByHandle(h, &by)) return LastFailure();
    const DWORD a = by.dwFileAttributes;
    // Tested before the folder bit, because a link to a folder carries both attributes and has to
    // count as a link.
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        info.kind = FileKind::Link;
    else if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0)
        info.kind = FileKind::Folder;
    else
        info.kind = FileKind::Regular;
    // Two 32-bit halves make one 64-bit size: high 1 and low 5 give 4294967296 + 5 = 4294967301.
    // The file index below is put together the same way.
    info.size = (static_cast<uint64_t>(by.nFileSizeHigh) << 32) | by.nFileSizeLow;
    // On a folder the read-only attribute does not stop files from being created in it, so it is
    // left out of the permissions there.
    const bool readOnly = (a & FILE_ATTRIBUTE_READONLY) != 0 && info.kind != FileKind::Folder;
    info.permissions = info.kind == FileKind::Folder ? 0755 : readOnly ? 0444 : 0644;
    info.device = by.dwVolumeSerialNumber;
    info.inode = (static_cast<uint64_t>(by.nFileIndexHigh) << 32) | by.nFileIndexLow;
    return 0;
}

int Info(const std::string& path, FileInfo& info, bool followLink) {
    HANDLE h = OpenForInfo(path, followLink);
    if (h == INVALID_HANDLE_VALUE) return LastFailure();
    const int err = FillFromHandle(h, info);
    CloseHandle(h);
    return err;
}

// Together with the process id it keeps temporary names apart, between threads by the atomic step
// and between running processes by the id.
std::atomic<unsigned> gTemporaryCounter{0};

}  // namespace

int PathInfo(const std::string& path, FileInfo& info) { return Info(path, info, true); }

int LinkInfo(const std::string& path, FileInfo& info) { return Info(path, info, false); }

// Links are left to the system, which follows them on every open.
int ReadLink(const std::string& path, std::string&) {
    // Success is never reported, so the string is left untouched. An existing path is said not to
    // be a link, even where LinkInfo would call it one.
    return Exists(path) ? ERROR_NOT_A_REPARSE_POINT : ERROR_FILE_NOT_FOUND;
}

int CheckWritable(const std::string& path) {
    const std::wstring wide = Wide(path);
    const DWORD a = GetFileAttributesW(wide.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return LastFailure();
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // Whether a file may be created there: try one that goes away on closing.
        const std::wstring probe = wide + L"\\.velta-write-probe-" +
                                   std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(gTemporaryCounter.fetch_add(1));
        HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) return LastFailure();
        CloseHandle(h);
        return 0;
    }
    // The attribute settles it without opening. Otherwise the file is opened with OPEN_EXISTING
    // and closed again, which neither creates nor truncates anything.
    if ((a & FILE_ATTRIBUTE_READONLY) != 0) return ERROR_ACCESS_DENIED;
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const int err = LastFailure();
        // A sharing violation means that someone else has the file open at the moment, not that
        // writing is forbidden, so the file counts as writable.
        return err == ERROR_SHARING_VIOLATION ? 0 : err;
    }
    CloseHandle(h);
    return 0;
}

bool Exists(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int MakeFolder(const std::string& path) {
    return CreateDirectoryW(Wide(path).c_str(), nullptr) ? 0 : LastFailure();
}

int RemoveFile(const std::string& path) {
    return DeleteFileW(Wide(path).c_str()) ? 0 : LastFailure();
}

int RenameFile(const std::string& from, const std::string& to) {
    // Replaces an existing file at the new name. Copying is not allowed by the flags, so a move to
    // another volume fails instead of turning into a slow copy that could stop halfway.
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)
               ? 0
               : LastFailure();
}

int ListFolder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    const DWORD a = GetFileAttributesW(Wide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return LastFailure();
    // Checked first so that a plain file gets a clear reason; the search with "\\*" would fail on
    // it with a less telling one.
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) return ERROR_DIRECTORY;
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW(Wide(path + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        const int err = LastFailure();
        return err == ERROR_FILE_NOT_FOUND ? 0 : err;
    }
    do {
        const std::string name = windows::Narrow(found.cFileName, wcslen(found.cFileName));
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return 0;
}

// With forward slashes, which the system takes as well, so that the program's path handling
// (a folder is what comes before the last '/') holds on both systems.
std::string ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A result equal to the buffer's size means the path was cut off, so only a smaller one is
        // taken. Otherwise the buffer doubles, from 260 to 520 to 1040 characters, and the call is
        // repeated.
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string path = windows::Narrow(buffer);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// The volume's serial number stands for the device; it has no major and minor.
unsigned DeviceMajor(uint64_t device) { return static_cast<unsigned>(device >> 32); }
// FillFromHandle stores a 32-bit serial number as the device, so the whole of it lands here and
// DeviceMajor gives 0.
unsigned DeviceMinor(uint64_t device) { return static_cast<unsigned>(device & 0xFFFFFFFF); }

// Writes the bytes to a new file beside the target, flushes and closes it, and then moves it over
// the target, so a failure while writing leaves the old contents in place. Being in the same
// folder keeps the move a rename within one volume. An empty input skips the write loop and gives
// an empty file.
int ReplaceFile(const std::string& path, std::string_view bytes) {
    const std::wstring target = Wide(path);
    const DWORD a = GetFileAttributesW(target.c_str());
    const bool exists = a != INVALID_FILE_ATTRIBUTES;
    if (exists) {
        if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_DIRECTORY_NOT_SUPPORTED;
        FileInfo info;
        if (PathInfo(path, info) == 0 && info.kind != FileKind::Regular)
            return ERROR_INVALID_PARAMETER;
        // A read-only file stays as it is.
        if ((a & FILE_ATTRIBUTE_READONLY) != 0) return ERROR_ACCESS_DENIED;
    }
    std::wstring tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        // For target "a.txt", process 812 and counter 0 the name is "a.txt.812-0.tmp". CREATE_NEW
        // refuses a name already taken, for instance one left by an earlier process with the same
        // id, and the next attempt uses the next number.
        tmp = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(gTemporaryCounter.fetch_add(1)) + L".tmp";
        h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return LastFailure();
    }
    if (h == INVALID_HANDLE_VALUE) return ERROR_FILE_EXISTS;
    int err = 0;
    size_t done = 0;
    while (err == 0 && done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr))
            err = LastFailure();
        else
            done += written;
    }
    if (err == 0 && !FlushFileBuffers(h)) err = LastFailure();
    // Has to come before the move: the file was opened without sharing, and an open handle of that
    // kind would block its renaming. An earlier error is kept in preference to one from closing.
    if (!CloseHandle(h) && err == 0) err = LastFailure();
    if (err == 0 && !MoveFileExW(tmp.c_str(), target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        err = LastFailure();
    // The reason is already in err, so the last error that this deletion may set does not hide it.
    if (err != 0) DeleteFileW(tmp.c_str());
    return err;
}

size_t LastSeparator(std::string_view path) { return path.find_last_of("/\\"); }

File::~File() { Close(); }

File File::StandardOutput() { return File(FromHandle(GetStdHandle(STD_OUTPUT_HANDLE)), false); }

int File::Open(const std::string& path, unsigned flags, uint32_t createPermissions) {
    Close();
    DWORD access = 0;
    switch (flags & ReadWrite) {
        case WriteOnly:
            access = GENERIC_WRITE;
            break;
        case ReadWrite:
            access = GENERIC_READ | GENERIC_WRITE;
            break;
        default:
            access = GENERIC_READ;
    }
    // With the append right alone, and no general write right, the system puts each write at the
    // end of the file, wherever the file position is. Read access, if asked for, stays.
    if ((flags & Append) != 0) access = (access & ~GENERIC_WRITE) | FILE_APPEND_DATA;
    const DWORD disposition = (flags & Create) != 0 ? OPEN_ALWAYS : OPEN_EXISTING;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    // Windows keeps one read-only bit in place of the permission digits: 0444 & 0222 is 0 and
    // gives a read-only file, 0644 & 0222 is 0200 and gives a normal one. It takes effect only
    // when the file is created by this call.
    if ((flags & Create) != 0 && (createPermissions & 0222) == 0)
        attributes = FILE_ATTRIBUTE_READONLY;
    DWORD options = 0;
    if ((flags & NoFollow) != 0) options |= FILE_FLAG_OPEN_REPARSE_POINT;
    const std::wstring wide = Wide(path);
    const DWORD a = GetFileAttributesW(wide.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // A folder opens for reading what it is (Info), as elsewhere; writing it is refused.
        if ((flags & ReadWrite) != ReadOnly) return ERROR_DIRECTORY_NOT_SUPPORTED;
        options |= FILE_FLAG_BACKUP_SEMANTICS;
    }
    if ((flags & NoFollow) != 0 && a != INVALID_FILE_ATTRIBUTES &&
        (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return ERROR_CANT_RESOLVE_FILENAME;
    HANDLE h =
        CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, attributes | options, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastFailure();
    fd_ = FromHandle(h);
    owned_ = true;
    return 0;
}

int File::Read(void* buffer, size_t size, size_t& done) {
    done = 0;
    DWORD n = 0;
    // ReadFile counts in 32 bits, so a larger size is cut to 1 GiB, and the caller goes by done.
    // Success with done at 0 for a nonzero size means the end.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!ReadFile(ToHandle(fd_), buffer, chunk, &n, nullptr)) {
        const int err = LastFailure();
        // The writer of a pipe went away: its end.
        return err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF ? 0 : err;
    }
    done = n;
    return 0;
}

int File::Write(const void* bytes, size_t size, size_t& done) {
    done = 0;
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!WriteFile(ToHandle(fd_), bytes, chunk, &n, nullptr)) return LastFailure();
    done = n;
    return 0;
}

int File::Info(FileInfo& info) const { return FillFromHandle(ToHandle(fd_), info); }

int File::MakeBlocking() { return 0; }

// Files, pipes and consoles answer transfers without a wait of their own here: a regular
// file is always ready, a pipe is ready when it holds bytes or its writer went away.
int File::WaitReadable(int ms, Readiness& ready) {
    ready = {};
    HANDLE h = ToHandle(fd_);
    if (GetFileType(h) != FILE_TYPE_PIPE) {
        ready.any = ready.readable = true;
        return 0;
    }
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms < 0 ? 0 : ms);
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
            // The peek fails once the writer is gone. That is reported as readable, not as an
            // error, so that the caller goes on to Read and meets the end there.
            ready.any = ready.readable = ready.hungUp = true;
            return 0;
        }
        if (available > 0) {
            ready.any = ready.readable = true;
            return 0;
        }
        // Looked at after the peek, so 0 ms still checks the pipe once. A negative ms waits
        // without limit, and a wait that runs out returns 0 with nothing set in ready.
        if (ms >= 0 && GetTickCount64() >= end) return 0;
        Sleep(1);
    }
}

int File::WaitWritable(int, Readiness& ready) {
    ready = {};
    ready.any = ready.writable = true;
    return 0;
}

int File::Close() {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    // Cleared before the handle is closed, so a second Close, or the destructor after it, does
    // nothing even if closing failed. A handle that is not owned, such as standard output, is just
    // forgotten.
    fd_ = -1;
    if (!owned_) return 0;
    return CloseHandle(ToHandle(fd)) ? 0 : LastFailure();
}

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

namespace {
bool IsConsole(DWORD which) {
    DWORD mode = 0;
    // The mode can be read from a console handle alone, so a stream redirected to a file, a pipe
    // or NUL is no terminal.
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}
}  // namespace

bool StandardInputIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }
bool StandardOutputIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }
bool StandardErrorIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

}  // namespace velta::platform
