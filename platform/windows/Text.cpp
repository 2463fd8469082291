/*
 * Converts text between UTF-8 and UTF-16 by asking Windows for the length first and then filling a
 * string of that size, and turns the last system error into a number.
 */
#include "platform/windows/Text.h"

namespace velta::platform::windows {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(const wchar_t* utf16, size_t size) {
    if (size == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(size), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(size), out.data(), n, nullptr, nullptr);
    return out;
}

int LastFailure() {
    const DWORD err = GetLastError();
    // A zero here would read as success to callers that return the number as their result.
    return err == 0 ? ERROR_GEN_FAILURE : static_cast<int>(err);
}

}  // namespace velta::platform::windows
