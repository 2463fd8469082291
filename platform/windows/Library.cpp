/*
 * Loads a shared library, looks up its symbols and frees it again, holding one module at a time.
 * Load drops the previous module first, so after a failed Load the object is empty and Symbol
 * gives null. Pointers from Symbol must not be used after Unload or another Load.
 */
#include "platform/Library.h"

#include <windows.h>

#include "platform/windows/Text.h"

namespace velta::platform {

bool Library::Load(const std::string& path, std::string* error) {
    Unload();
    std::string native = path;
    // The search rules for a full path expect backslashes, and the test for a bare name below then
    // has just one separator to look for.
    for (char& c : native)
        if (c == '/') c = '\\';
    const bool bare = native.find('\\') == std::string::npos;
    // A path: the libraries it needs come from its own folder first. A bare name: the
    // program's folder and the system's, never the working folder.
    const DWORD flags = bare ? LOAD_LIBRARY_SEARCH_DEFAULT_DIRS : LOAD_WITH_ALTERED_SEARCH_PATH;
    HMODULE module = LoadLibraryExW(windows::Wide(native).c_str(), nullptr, flags);
    if (module == nullptr && bare && GetLastError() == ERROR_INVALID_PARAMETER)
        module = LoadLibraryW(windows::Wide(native).c_str());  // a system without the flag
    handle_ = reinterpret_cast<void*>(module);
    if (handle_ == nullptr && error != nullptr) {
        const DWORD err = GetLastError();
        wchar_t* text = nullptr;
        const DWORD n =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::string message = n > 0 ? windows::Narrow(text, n) : std::string();
        if (text != nullptr) LocalFree(text);
        // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes
        // "Access is denied". If nothing is left, the number is shown instead.
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                    message.back() == ' ' || message.back() == '.'))
            message.pop_back();
        *error = path + ": " + (message.empty() ? "chyba " + std::to_string(err) : message);
    }
    return handle_ != nullptr;
}

void* Library::Symbol(const std::string& name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name.c_str()));
}

void Library::Unload() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

}  // namespace velta::platform
