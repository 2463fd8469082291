#include "platform/Environment.h"

#include <stdlib.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "platform/windows/Text.h"

namespace velta::platform {

// The C library's copy, which getenv reads, and the process's own (an empty value removes).
void UnsetVariable(const std::string& name) { _putenv_s(name.c_str(), ""); }

std::vector<std::string> Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // The C runtime split the same line; should the two ever disagree, its split stands.
    if (wide == nullptr || count != argc) {
        if (wide != nullptr) LocalFree(wide);
        return {argv, argv + argc};
    }
    std::vector<std::string> args;
    args.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) args.push_back(windows::Narrow(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    return args;
}

}  // namespace velta::platform
