// Who holds an advisory lock on a file, from the kernel's lock list, so that a failure to get
// a lock can name the program that keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The id of the first process the lock list (the text of /proc/locks) shows holding a lock on
// the file with device dev and inode ino; a lock still waiting ("->") holds nothing.
std::optional<int> LockHolderPid(std::string_view lockList, uint64_t dev, uint64_t ino);

// "name (PID n)" of a process holding an advisory lock on the file at path, "PID n" when its
// name cannot be read; empty when none is listed (or the file is gone).
std::string LockHolderText(const std::string& path, const std::string& locks = "/proc/locks");
