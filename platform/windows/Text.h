// Windows' side of the platform: UTF-8 (the program's text) to UTF-16 (the system's calls) and
// back, the handle kept in an int as the interface headers hold it, and the error numbers the
// platform states itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// Codes newer than MinGW's headers.
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif
#ifndef ERROR_NO_SUCH_DEVICE
#define ERROR_NO_SUCH_DEVICE 433L
#endif

namespace velta::platform::windows {

std::wstring Wide(const std::string& utf8);
std::string Narrow(const wchar_t* utf16, size_t size);
inline std::string Narrow(const std::wstring& utf16) { return Narrow(utf16.data(), utf16.size()); }

// Kernel handles keep their value within 32 bits (so that 32- and 64-bit programs can share
// them), which lets the int members of the interface hold one; -1 is INVALID_HANDLE_VALUE.
inline int FromHandle(HANDLE handle) { return HandleToLong(handle); }
inline HANDLE ToHandle(int fd) { return LongToHandle(fd); }

// Numbers for reasons the system has no error code of its own for, in the range Windows keeps
// for programs (bit 29).
inline constexpr int kNotTerminalError = 0x20000001;

// The last error as the platform's error number (never 0 after a failed call).
int LastFailure();

}  // namespace velta::platform::windows
