/*
 * Appends traffic lines to a log on disk and spreads them over several files, either one per local
 * day or numbered ones limited by size. Open picks the first file from the settings. Each Write
 * then formats one line, lets Rotate decide whether that line belongs in another file, and appends
 * it. OpenFile does the switching for both modes and sets the size that Rotate later compares with
 * the limit. Failures come back as a code, with the message kept in error_.
 */
#include "live/TrafficLog.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/Files.h"
#include "base/SystemReason.h"
#include "base/Text.h"
#include "platform/Error.h"
#include "platform/File.h"
#include "platform/Time.h"

namespace plat = velta::platform;

namespace {

// 0, or why the text could not be written whole.
int WriteAll(plat::File& file, const std::string& text) {
    // A write may take only part of the text, so the loop goes on from done. An interrupted call
    // is simply repeated.
    size_t done = 0;
    while (done < text.size()) {
        size_t n = 0;
        const int err = file.Write(text.data() + done, text.size() - done, n);
        if (plat::Is(err, plat::Reason::Interrupted)) continue;
        if (err != 0) return err;
        // Zero bytes without an error would otherwise loop forever, so it counts as an I/O error.
        if (n == 0) return plat::ErrorOf(plat::Reason::InputOutput);
        done += n;
    }
    return 0;
}

}  // namespace

// Accepts "day", stored as 0, or a number with an optional k, K, M or G: "64k" gives 65536. "1023"
// is refused and "1k" is the smallest size that passes. On false, *maxBytes is left untouched.
bool ParseLogRotation(const std::string& text, uint64_t* maxBytes) {
    if (text == "day") {
        *maxBytes = 0;
        return true;
    }
    size_t end = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // At most 12 digits, so std::stoull below cannot throw for being out of range.
    if (end == 0 || end > 12) return false;
    uint64_t value = std::stoull(text.substr(0, end));
    const std::string suffix = text.substr(end);
    if (suffix == "k" || suffix == "K")
        value *= 1024;
    else if (suffix == "M")
        value *= 1024 * 1024;
    else if (suffix == "G")
        value *= 1024ull * 1024 * 1024;
    else if (!suffix.empty())
        return false;
    // Below a few lines a file would hold nothing useful.
    if (value < 1024) return false;
    *maxBytes = value;
    return true;
}

int TrafficLog::Fail(int code, std::string text) {
    error_ = std::move(text);
    return code;
}

// Uses local time, so the daily file changes at local midnight.
std::string TrafficLog::DayName(std::chrono::system_clock::time_point when) const {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    local = velta::platform::LocalTime(t);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    return day;
}

// For the path "traffic.csv" and number 7 this gives "traffic-007.csv". The scan in Open relies on
// this shape.
std::string TrafficLog::NumberName(int number) const {
    char n[16];
    std::snprintf(n, sizeof n, "-%03d", number);
    return stem_ + n + extension_;
}

int TrafficLog::Open(const TrafficLogSettings& settings,
                     std::chrono::system_clock::time_point now) {
    Close();
    settings_ = settings;
    const size_t dot = ExtensionStart(settings.path);
    const bool hasExtension = dot != std::string::npos;
    stem_ = hasExtension ? settings.path.substr(0, dot) : settings.path;
    extension_ = hasExtension ? settings.path.substr(dot) : std::string();
    // A name that is a device, a FIFO or a folder was not meant as a file's stem: the date or
    // number would turn it into a new file beside it (/dev/full-2026-12-17).
    plat::FileInfo info;
    if (plat::PathInfo(settings.path, info) == 0 && info.kind != plat::FileKind::Regular) {
        current_ = settings.path;
        if (info.kind == plat::FileKind::Folder)
            return Fail(
                kLogNotRegular,
                TrF("Záznam provozu nelze zapisovat do {1}: je to složka; zadejte název souboru.",
                    settings.path));
        return NotRegular(settings.path);
    }
    // A limit of 0 means daily files; an existing file of the same day is continued.
    if (settings.maxBytes == 0) {
        day_ = DayName(now);
        return OpenFile(stem_ + "-" + day_ + extension_);
    }
    // Go on in the last numbered file while it has room.
    const size_t slash = plat::LastSeparator(settings.path);
    const std::string folder =
        slash == std::string::npos ? "." : settings.path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? stem_ : stem_.substr(slash + 1);
    number_ = 1;
    if (std::vector<std::string> names; plat::ListFolder(folder, names) == 0) {
        for (const std::string& name : names) {
            // The 4 stands for the dash and three digits. The exact length keeps out names such as
            // "traffic-007-old.csv" and makes the substr calls that follow stay in range.
            if (name.size() != base.size() + 4 + extension_.size() ||
                name.rfind(base + "-", 0) != 0 ||
                name.substr(name.size() - extension_.size()) != extension_)
                continue;
            const std::string digits = name.substr(base.size() + 1, 3);
            if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
            // The highest number wins, so gaps are not filled: with 001 and 007 present, logging
            // goes on in 007.
            number_ = std::max(number_, std::stoi(digits));
        }
    }
    if (const int code = OpenFile(NumberName(number_)); code != 0) return code;
    // With no line pending, Rotate leaves a file that is exactly at the limit; the next Write
    // moves on because its line no longer fits.
    if (size_ >= settings_.maxBytes) return Rotate(now, 0);
    return 0;
}

int TrafficLog::NotRegular(const std::string& path) {
    const std::string kind = SpecialFileKind(path);
    return Fail(kLogNotRegular,
                TrF("Záznam provozu nelze zapisovat do {1}: není to obyčejný soubor{2}.", path,
                    (kind.empty() ? std::string() : ": je to " + kind)));
}

// The previous file is closed first, and file_ takes the new one only after the checks, so a
// refused path leaves no file open.
int TrafficLog::OpenFile(const std::string& path) {
    Close();
    current_ = path;
    // A log never goes on in one of the program's documents.
    if (std::string refusal = ExportRefusalText(path); !refusal.empty())
        return Fail(kLogRefused, std::move(refusal));
    // Non-blocking, so that a FIFO put in the file's place cannot hold the open; it is
    // refused below anyway.
    plat::File file;
    const int err = file.Open(
        path,
        plat::File::WriteOnly | plat::File::Create | plat::File::Append | plat::File::NonBlocking,
        0644);
    // A non-blocking open of a FIFO that has no reader fails, so the kind is looked up to report
    // that instead of a bare system error.
    if (err != 0 && !SpecialFileKind(path).empty()) return NotRegular(path);
    if (err != 0)
        return Fail(kLogOpenFailed, TrF("Záznam provozu nelze zapisovat do {1}: {2}.", path,
                                        PathReasonText(path, err)));
    plat::FileInfo info;
    // Asks the opened file itself, not the path, which could name something else by now.
    if (file.Info(info) != 0 || info.kind != plat::FileKind::Regular) return NotRegular(path);
    // Later writes need blocking mode, since WriteAll retries only interrupted calls.
    file.MakeBlocking();
    file_ = std::move(file);
    size_ = info.size;
    // Only an empty file gets the byte order mark and header; a continued one already has content.
    // The header counts towards the size limit.
    if (size_ == 0 && settings_.format == LogFormat::Csv) {
        const std::string head = std::string(kUtf8Bom) + TrafficSheetHeader() + "\n";
        if (const int written = WriteAll(file_, head); written != 0)
            return Fail(kLogWriteFailed,
                        TrF("Zápis do {1} selhal: {2}.", current_, SystemReasonText(written)));
        size_ += head.size();
    }
    return 0;
}

// The file is changed before a line is written, so rotation never splits a line. In daily mode the
// day comes from when, and nextLine is ignored.
int TrafficLog::Rotate(std::chrono::system_clock::time_point when, size_t nextLine) {
    if (settings_.maxBytes == 0) {
        const std::string day = DayName(when);
        if (day == day_ && file_.IsOpen()) return 0;
        day_ = day;
        return OpenFile(stem_ + "-" + day_ + extension_);
    }
    // An empty file takes its line whatever the length, so one line longer than the limit makes an
    // oversized file rather than a chain of empty ones. With a limit of 1024 and 1000 bytes
    // written, a 24-byte line still fits and a 25-byte line goes to the next number.
    if (file_.IsOpen() && (size_ == 0 || size_ + nextLine <= settings_.maxBytes)) return 0;
    // A header alone does not make a file full.
    if (file_.IsOpen() && settings_.format == LogFormat::Csv &&
        size_ == std::string(kUtf8Bom).size() + TrafficSheetHeader().size() + 1)
        return 0;
    return OpenFile(NumberName(++number_));
}

// Open must have supplied a path first. The text is built before Rotate because its length,
// newline included, decides whether it fits.
int TrafficLog::Write(const TrafficLine& line, std::chrono::system_clock::time_point when) {
    if (settings_.path.empty()) return Fail(kLogOpenFailed, Tr("Záznam provozu není otevřen."));
    const std::string text =
        (settings_.format == LogFormat::Csv ? TrafficSheetRow(line) : TrafficText(line)) + "\n";
    if (const int code = Rotate(when, text.size()); code != 0) return code;
    if (const int written = WriteAll(file_, text); written != 0)
        return Fail(kLogWriteFailed,
                    TrF("Zápis do {1} selhal: {2}.", current_, SystemReasonText(written)));
    size_ += text.size();
    return 0;
}

void TrafficLog::Close() { file_.Close(); }
