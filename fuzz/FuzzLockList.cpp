// The two readers of the kernel's lock list (the program's, which names the holder of the
// settings lock, and the serial libraries', which names a port's holder) over any list. The
// first 16 bytes choose the device and inode looked for.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Lock.h"

namespace {

std::string Folder() {
    static const std::string folder = [] {
        char shm[] = "/dev/shm/velta-fuzz-locks-XXXXXX";
        char tmp[] = "/tmp/velta-fuzz-locks-XXXXXX";
        const char* dir = mkdtemp(shm);
        if (dir == nullptr) dir = mkdtemp(tmp);
        if (dir == nullptr) std::abort();
        static std::string made = dir;
        std::atexit([] {
            unlink((made + "/locks").c_str());
            unlink((made + "/file").c_str());
            rmdir(made.c_str());
        });
        return made;
    }();
    return folder;
}

void Write(const std::string& path, std::string_view bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16) return 0;
    uint32_t majorMinor[2];
    uint64_t inode;
    std::memcpy(majorMinor, data, sizeof majorMinor);
    std::memcpy(&inode, data + 8, sizeof inode);
    const std::string_view list(reinterpret_cast<const char*>(data + 16), size - 16);
    const dev_t dev = makedev(majorMinor[0] & 0xFFF, majorMinor[1] & 0xFFFFF);
    if (const auto pid = velta::platform::LockHolderPid(list, dev, static_cast<ino_t>(inode));
        pid && *pid <= 0)
        std::abort();

    // The file readers, on a file of the list's bytes and a file whose lock is looked for.
    const std::string folder = Folder();
    Write(folder + "/locks", list);
    Write(folder + "/file", "");
    const std::string holder = velta::platform::LockHolder(folder + "/file", folder + "/locks");
    if (!holder.empty() && holder.find("PID ") == std::string::npos) std::abort();
    return 0;
}
