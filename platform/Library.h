// A shared library loaded at run time, and the entry points it exports.
#pragma once

#include <string>

namespace velta::platform {

class Library {
public:
    Library() = default;
    ~Library() { Unload(); }
    Library(Library&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Library& operator=(Library&& other) noexcept {
        if (this != &other) {
            Unload();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads the library at path (a bare name goes through the system's usual search),
    // resolving every symbol now and sharing none with libraries loaded later. false with the
    // system's text in error.
    bool Load(const std::string& path, std::string* error = nullptr);
    bool IsLoaded() const { return handle_ != nullptr; }
    // The address of an exported symbol; nullptr when it is not there.
    void* Symbol(const std::string& name) const;
    void Unload();

private:
    void* handle_ = nullptr;
};

}  // namespace velta::platform
