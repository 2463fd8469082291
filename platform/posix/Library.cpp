/*
 * Holds one shared library open through dlopen and looks up symbols in it; loading again first
 * drops the previous handle.
 */
#include "platform/Library.h"

#include <dlfcn.h>

namespace velta::platform {

bool Library::Load(const std::string& path, std::string* error) {
    Unload();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr && error != nullptr) {
        const char* text = dlerror();
        *error = text != nullptr ? text : "";
    }
    return handle_ != nullptr;
}

void* Library::Symbol(const std::string& name) const {
    if (handle_ == nullptr) return nullptr;
    // Clears any older error, because a null from dlsym can be a symbol's real value and only
    // dlerror tells failure apart.
    dlerror();
    void* symbol = dlsym(handle_, name.c_str());
    if (dlerror() != nullptr) return nullptr;
    return symbol;
}

void Library::Unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace velta::platform
