/*
 * Names the process that holds a lock on a file, by matching the file's device and inode against a
 * lock list read as text, then reading that process's name from /proc.
 */
#include <fstream>
#include <iterator>

#include "platform/File.h"
#include "platform/Lock.h"

namespace velta::platform {

std::string LockHolder(const std::string& path, const std::string& locks) {
    FileInfo info;
    if (PathInfo(path, info) != 0) return {};
    std::ifstream in(locks, std::ios::binary);
    const std::string list{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto pid = LockHolderPid(list, info.device, info.inode);
    if (!pid) return {};
    std::ifstream commFile("/proc/" + std::to_string(*pid) + "/comm");
    std::string name;
    std::getline(commFile, name);
    // The process may have ended since the list was read, which leaves only its number.
    if (name.empty()) return "PID " + std::to_string(*pid);
    return name + " (PID " + std::to_string(*pid) + ")";
}

}  // namespace velta::platform
