// The settings file as it may be found on disk: any bytes. Loading never crashes, and a key
// written into any file reads back as written.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Settings.h"

namespace {

// On tmpfs when there is one: replacing a file on ext4 costs milliseconds.
std::string TempPath() {
    static const std::string path = [] {
        char shm[] = "/dev/shm/velta-fuzz-XXXXXX";
        char tmp[] = "/tmp/velta-fuzz-XXXXXX";
        const char* dir = mkdtemp(shm);
        if (dir == nullptr) dir = mkdtemp(tmp);
        static std::string folder = dir ? dir : "";
        std::atexit([] {
            if (folder.empty()) return;
            unlink((folder + "/W_velta.ini").c_str());
            rmdir(folder.c_str());
        });
        return (folder.empty() ? std::string("/tmp") : folder) + "/W_velta.ini";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = TempPath();
    if (ini::ReplaceFile(path, bytes) != 0) std::abort();

    TData loaded;
    LoadSettings(loaded, path);

    // Any file takes a key and gives it back, section and key names in any letter case.
    for (const char* section : {"Připojení", "COMx", "RB-340"}) {
        const std::string with = ini::WithValue(bytes, section, "Číslo portu", "4711");
        const auto value = ini::ReadValue(with, section, "ČÍSLO PORTU");
        if (!value || *value != "4711") std::abort();
    }
    return 0;
}
