// Who holds an advisory lock on a file, from the kernel's lock list, so that a failure to get
// a lock can name the program that keeps it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

// The id of the first process the lock list (the text of /proc/locks) shows holding a lock on
// the file with device dev and inode ino; a lock still waiting ("->") holds nothing.
std::optional<pid_t> LockHolderPid(std::string_view lockList, dev_t dev, ino_t ino);

// "name (PID n)" of a process holding an advisory lock on the file at path, "PID n" when its
// name cannot be read; empty when none is listed (or the file is gone).
std::string LockHolderText(const std::string& path, const std::string& locks = "/proc/locks");
