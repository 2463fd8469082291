// The kernel's lock list read as text: no system call, so both halves share it.
#include <charconv>
#include <vector>

#include "platform/File.h"
#include "platform/Lock.h"

namespace velta::platform {

namespace {

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        const size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
        if (pos > start) words.push_back(line.substr(start, pos - start));
    }
    return words;
}

template <typename T>
bool Number(std::string_view text, T& value, int base) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    return ec == std::errc() && ptr == end;
}

}  // namespace

std::optional<int> LockHolderPid(std::string_view lockList, uint64_t dev, uint64_t ino) {
    size_t pos = 0;
    while (pos < lockList.size()) {
        size_t nl = lockList.find('\n', pos);
        if (nl == std::string_view::npos) nl = lockList.size();
        const auto words = Words(lockList.substr(pos, nl - pos));
        pos = nl + 1;
        // "1: FLOCK  ADVISORY  WRITE 4242 00:05:87 0 EOF"; a waiting lock has "->" after the id.
        if (words.size() < 6 || words[1] == "->") continue;
        int pid = 0;  // an OFD lock shows -1; a number beyond a pid is no holder either
        if (!Number(words[4], pid, 10) || pid <= 0) continue;
        const std::string_view where = words[5];
        const size_t c1 = where.find(':');
        const size_t c2 = c1 == std::string_view::npos ? c1 : where.find(':', c1 + 1);
        if (c2 == std::string_view::npos) continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (!Number(where.substr(0, c1), major, 16) ||
            !Number(where.substr(c1 + 1, c2 - c1 - 1), minor, 16) ||
            !Number(where.substr(c2 + 1), inode, 10))
            continue;
        if (major == DeviceMajor(dev) && minor == DeviceMinor(dev) && inode == ino) return pid;
    }
    return std::nullopt;
}

}  // namespace velta::platform
