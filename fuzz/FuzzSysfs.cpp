// The serial libraries' sysfs readers over any file contents: the I/O base of ttyS ports
// ("port", which finds an RB-310 card's port) and a USB converter's latency timer (its
// delivery margin). Input: the base looked for (2 bytes), then the contents of ttyS0/port,
// ttyS1/port, ttyS2/port and the latency timer, separated by NUL.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "drivers/transport/Devices.h"
#include "platform/Terminal.h"

namespace {

const std::string& Root() {
    static const std::string root = [] {
        char shm[] = "/dev/shm/velta-fuzz-sys-XXXXXX";
        char tmp[] = "/tmp/velta-fuzz-sys-XXXXXX";
        const char* dir = mkdtemp(shm);
        if (dir == nullptr) dir = mkdtemp(tmp);
        if (dir == nullptr) std::abort();
        // Static because the exit handler captures nothing. It is built before the handler is
        // registered, so it still exists when the handler runs.
        static std::string made = dir;
        for (const char* d : {"/tty", "/tty/ttyS0", "/tty/ttyS1", "/tty/ttyS2", "/tty/ttyUSB7",
                              "/class", "/class/tty", "/dev"})
            mkdir((made + d).c_str(), 0700);
        symlink((made + "/tty/ttyUSB7").c_str(), (made + "/class/tty/ttyUSB7").c_str());
        mkdir((made + "/tty/ttyUSB7/device").c_str(), 0700);
        // An empty regular file stands in for the device node, enough for an open by path to
        // succeed.
        close(open((made + "/dev/ttyUSB7").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        std::atexit([] { (void)!std::system(("rm -rf '" + made + "'").c_str()); });
        return made;
    }();
    return root;
}

// Truncates, so a short input keeps no tail of a longer one written before it. A partial write
// aborts, since the readers would then see other bytes than the input's.
void Write(const std::string& path, std::string_view bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Low byte first: the bytes F8 03 look for base 0x3F8.
    const uint32_t base = static_cast<uint32_t>(data[0] | (data[1] << 8));
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string_view parts[4];
    for (auto& part : parts) {
        // Without a further NUL the part takes all that is left and the parts after it are empty.
        // Bytes behind a fourth NUL are not used.
        const size_t end = rest.find('\0');
        part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    const std::string& root = Root();
    // All four files are rewritten for each input, empty parts included, so a result depends on
    // the current input alone although the tree is shared.
    for (int i = 0; i < 3; ++i) Write(root + "/tty/ttyS" + std::to_string(i) + "/port", parts[i]);
    Write(root + "/tty/ttyUSB7/device/latency_timer", parts[3]);

    const auto card = velta::drv::IsaCardDevice(base, {}, root + "/tty", root + "/dev");
    // Finding no port is a valid outcome; only a reported success has to name a ttyS node below
    // the test's own dev folder.
    if (card.code == 0 && card.path.rfind(root + "/dev/ttyS", 0) != 0) std::abort();

    const std::string node = root + "/dev/ttyUSB7";
    const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    const auto margin = velta::platform::LatencyTimer(node, root);
    close(fd);
    // No margin at all is accepted, but one that is given must lie within 1 to 256 ms, whatever
    // number the file held.
    if (margin &&
        (*margin < std::chrono::milliseconds(1) || *margin > std::chrono::milliseconds(256)))
        std::abort();
    return 0;
}
