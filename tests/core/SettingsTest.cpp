#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/Cp1250.h"
#include "base/Files.h"
#include "base/Settings.h"
#include "platform/Lock.h"

namespace fs = std::filesystem;

namespace {

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "velta-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/W_velta.ini";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes a file given in UTF-8 as the Windows-1250 bytes it would hold.
    void WriteUtf8(const std::string& text) { WriteBytes(Utf8ToCp1250(text)); }
    void WriteBytes(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
    std::string Bytes() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string dir_, path_;
};

}  // namespace

TEST_F(SettingsFile, FirstSaveWritesTheseBytes) {
    TData data;
    std::string error;
    ASSERT_EQ(SaveSettings(data, path_, error), 0) << error;
    // Section and key names in Windows-1250: ř = 0xF8, í = 0xED, Č = 0xC8, í, 0xED.
    const std::string expected =
        "[P\xF8ipojen\xED]\r\nRozhran\xED=COMx\r\nAdresa=1\r\nRychlost=9600\r\n"
        "\r\n[COMx]\r\n\xC8\xEDslo portu=1\r\n";
    EXPECT_EQ(Bytes(), expected);
    EXPECT_TRUE(error.empty());
}

TEST_F(SettingsFile, EveryKindSavesItsKeysAndLoadsBack) {
    TData saved;
    saved.ModuleAddress = 44;
    saved.BaudRate = 115200;
    saved.Parity = 2;
    saved.BaseAddress = 0x2A0;
    saved.ComPort = 3;
    saved.IpAddress = "127.0.0.1";
    saved.UdpPort = 6000;
    saved.UdpTimeout = 1500;
    saved.EuartIndex = 2;
    std::string error;
    for (uint8_t kind = 0; kind < kInterfaceKindCount; ++kind) {
        saved.InterfaceType = kind;
        ASSERT_EQ(SaveSettings(saved, path_, error), 0) << error;
    }
    TData loaded;
    ASSERT_TRUE(LoadSettings(loaded, path_));
    EXPECT_EQ(loaded.InterfaceType, itPciEuart);
    EXPECT_EQ(loaded.ModuleAddress, 44);
    EXPECT_EQ(loaded.BaudRate, 115200u);
    EXPECT_EQ(loaded.Parity, 2);
    EXPECT_EQ(loaded.BaseAddress, 0x2A0);
    EXPECT_EQ(loaded.ComPort, 3);
    EXPECT_EQ(loaded.IpAddress, "127.0.0.1");
    EXPECT_EQ(loaded.UdpPort, 6000);
    EXPECT_EQ(loaded.UdpTimeout, 1500);
    EXPECT_EQ(loaded.EuartIndex, 2);
    EXPECT_EQ(loaded.IpVersion, 4);
}

TEST_F(SettingsFile, ForeignKeysSectionsAndCommentsSurviveASave) {
    const std::string before =
        "; nastavení dílny\n"
        "[Připojení]\n"
        "Rozhraní=Modbus COMx\n"
        "Parita=1\n"
        "Poznámka = ponechat\n"
        "\n"
        "[RB-340]\n"
        "IP adresa=10.0.0.7\n"
        "UDP port=5001\n"
        "\n"
        "[Jiné]\n"
        "klíč=hodnota\n";
    WriteUtf8(before);
    TData data;
    data.InterfaceType = itCom;
    data.ComPort = 2;
    std::string error;
    ASSERT_EQ(SaveSettings(data, path_, error), 0) << error;
    const std::string after = Cp1250ToUtf8(Bytes());
    EXPECT_EQ(after,
              "; nastavení dílny\n"
              "[Připojení]\n"
              "Rozhraní=COMx\n"
              "Parita=1\n"
              "Poznámka = ponechat\n"
              "Adresa=1\n"
              "Rychlost=9600\n"
              "\n"
              "[RB-340]\n"
              "IP adresa=10.0.0.7\n"
              "UDP port=5001\n"
              "\n"
              "[Jiné]\n"
              "klíč=hodnota\n"
              "\n"
              "[COMx]\n"
              "Číslo portu=2\n");
    // Parita and the LAN settings of an earlier kind are loaded again.
    TData loaded;
    ASSERT_TRUE(LoadSettings(loaded, path_));
    EXPECT_EQ(loaded.Parity, 1);
    EXPECT_EQ(loaded.IpAddress, "10.0.0.7");
    EXPECT_EQ(loaded.UdpPort, 5001);
}

TEST_F(SettingsFile, LoadingEdgeCases) {
    struct Case {
        const char* name;
        std::string file;  // UTF-8, stored as Windows-1250
        bool result;
        uint8_t kind, address;
        uint32_t baud;
    };
    const std::string longLine(100000, 'x');
    const Case cases[] = {
        {"jkl is missing", "[Připojení]\nRozhraní=jkl\nAdresa=5\n", false, 0, 1, 9600},
        {"no interface key", "[Připojení]\nAdresa=5\n", false, 0, 1, 9600},
        {"unknown name", "[Připojení]\nRozhraní=XYZ\nAdresa=7\n", true, 0, 7, 9600},
        {"low 8 bits", "[Připojení]\nRozhraní=RB-340\nAdresa=300\n", true, 4, 44, 9600},
        {"hex and blanks", "[Připojení]\r\n Rozhraní = RB-330 \r\nAdresa=$1F\r\n", true, 3, 31,
         9600},
        {"invalid numbers keep", "[Připojení]\nRozhraní=COMx\nAdresa=1.5\nRychlost=abc\n", true, 0,
         1, 9600},
        {"duplicates: first wins",
         "[Připojení]\nRozhraní=RB-320\nRozhraní=RB-310\nAdresa=9\nAdresa=8\n"
         "[Připojení]\nRychlost=1200\n",
         true, 2, 9, 9600},
        {"damaged lines",
         "\x01\x02garbage\n[Připojení\nno equals here\n" + longLine +
             "\n[Připojení]\nRozhraní=Modbus COMx\n=5\nRychlost=19200\n",
         true, 5, 1, 19200},
        {"case of names", "[PŘIPOJENÍ]\nrozhraní=RB-350\nADRESA=3\n", true, 6, 3, 9600},
    };
    for (const Case& c : cases) {
        WriteUtf8(c.file);
        TData data;
        EXPECT_EQ(LoadSettings(data, path_), c.result) << c.name;
        EXPECT_EQ(data.InterfaceType, c.kind) << c.name;
        EXPECT_EQ(data.ModuleAddress, c.address) << c.name;
        EXPECT_EQ(data.BaudRate, c.baud) << c.name;
    }
}

TEST_F(SettingsFile, MissingFileChangesNothing) {
    TData data;
    data.ModuleAddress = 12;
    EXPECT_FALSE(LoadSettings(data, path_));
    EXPECT_EQ(data.ModuleAddress, 12);
}

TEST_F(SettingsFile, BinaryFileNeverCrashes) {
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 37) & 0xFF));
    WriteBytes(bytes);
    TData data;
    EXPECT_FALSE(LoadSettings(data, path_));
    EXPECT_EQ(data.ModuleAddress, 1);
}

TEST_F(SettingsFile, ALineBreakInAValueCannotForgeKeys) {
    TData data;
    data.InterfaceType = itLan;
    data.IpAddress = "127.0.0.1\r\n[Připojení]\r\nAdresa=99";
    std::string error;
    ASSERT_EQ(SaveSettings(data, path_, error), 0);
    TData loaded;
    ASSERT_TRUE(LoadSettings(loaded, path_));
    EXPECT_EQ(loaded.ModuleAddress, 1);
    EXPECT_EQ(loaded.IpAddress, "127.0.0.1  [Připojení]  Adresa=99");
}

TEST_F(SettingsFile, AFailedWriteNamesTheFileAndKeepsTheOldOne) {
    WriteUtf8("[Připojení]\nRozhraní=RB-320\n");
    const std::string old = Bytes();
    // Neither root nor anyone else can create files in /proc.
    const std::string unwritable = "/proc/W_velta.ini";
    TData data;
    std::string error;
    EXPECT_NE(SaveSettings(data, unwritable, error), 0);
    EXPECT_NE(error.find(unwritable), std::string::npos) << error;
    EXPECT_EQ(Bytes(), old);
    EXPECT_FALSE(fs::exists(unwritable));

    // A folder that is a file: the save stops and says where.
    EXPECT_NE(SaveSettings(data, path_ + "/sub/W_velta.ini", error), 0);
    EXPECT_NE(error.find(path_), std::string::npos) << error;
    EXPECT_EQ(Bytes(), old);
}

TEST_F(SettingsFile, NoTemporaryFilesAreLeftBehind) {
    TData data;
    std::string error;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(SaveSettings(data, path_, error), 0);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    // The lock file stays: removing it could let two programs lock different files.
    EXPECT_EQ(names, (std::set<std::string>{"W_velta.ini", "W_velta.ini.lock"}));
}

// A file that cannot be read is ignored at start, and a save never replaces it with a file
// that has lost what could not be read.
TEST_F(SettingsFile, UnreadableFileIsIgnoredAndNotReplaced) {
    fs::create_directory(path_);
    TData data;
    data.ModuleAddress = 12;
    EXPECT_FALSE(LoadSettings(data, path_));
    EXPECT_EQ(data.ModuleAddress, 12);
    std::string error;
    EXPECT_NE(SaveSettings(data, path_, error), 0);
    EXPECT_NE(error.find(path_), std::string::npos) << error;
    EXPECT_NE(error.find("složka"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(path_));
}

TEST_F(SettingsFile, ReadOnlyFileIsAFailedWrite) {
    WriteUtf8("[Připojení]\nRozhraní=RB-320\n");
    const std::string old = Bytes();
    fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    TData data;
    std::string error;
    EXPECT_NE(SaveSettings(data, path_, error), 0);
    EXPECT_EQ(error, "Nelze zapsat soubor nastavení " + path_ + ": chybí oprávnění");
    EXPECT_EQ(Bytes(), old);
}

TEST_F(SettingsFile, SymbolicLinkIsFollowedAndStaysALink) {
    const std::string target = dir_ + "/real/settings.ini";
    fs::create_directory(dir_ + "/real");
    std::ofstream(target, std::ios::binary) << "; kept\r\n";
    fs::create_symlink("real/settings.ini", path_);
    TData data;
    data.ModuleAddress = 33;
    std::string error;
    ASSERT_EQ(SaveSettings(data, path_, error), 0) << error;
    EXPECT_TRUE(fs::is_symlink(path_));
    TData loaded;
    ASSERT_TRUE(LoadSettings(loaded, target));
    EXPECT_EQ(loaded.ModuleAddress, 33);
    EXPECT_EQ(Bytes().rfind("; kept\r\n", 0), 0u);
    // The temporary file and the lock were made beside the target.
    EXPECT_TRUE(fs::exists(target + ".lock"));
    EXPECT_FALSE(fs::exists(path_ + ".lock"));
}

// Programs that save at the same moment each keep every key they wrote: each key's
// read-modify-replace holds the lock.
TEST_F(SettingsFile, SimultaneousSavesLoseNoKey) {
    constexpr int kWriters = 6;
    constexpr int kRounds = 15;
    for (int round = 0; round < kRounds; ++round) {
        fs::remove(path_);
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> children;
        for (int w = 0; w < kWriters; ++w) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(go[1]);
                char c;
                (void)!read(go[0], &c, 1);  // all start together when the pipe closes
                const int err =
                    ini::UpdateValue(path_, "Test", "K" + std::to_string(w), std::to_string(w));
                _exit(err == 0 ? 0 : 1);
            }
            children.push_back(pid);
        }
        close(go[0]);
        close(go[1]);
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const std::string bytes = Bytes();
        for (int w = 0; w < kWriters; ++w)
            ASSERT_EQ(ini::ReadValue(bytes, "Test", "K" + std::to_string(w)), std::to_string(w))
                << "round " << round << ": key K" << w << " lost";
    }
}

TEST_F(SettingsFile, PresetBesideTheProgramIsReadUntilTheUserHasOwnSettings) {
    const std::string exeFolder = dir_ + "/bin";
    const std::string own = dir_ + "/home/W_velta.ini";
    fs::create_directories(exeFolder);
    EXPECT_EQ(ChooseSettingsLoadPath(own, exeFolder), own);  // neither: the user's file
    std::ofstream(exeFolder + "/W_velta.ini") << "[Připojení]\nRozhraní=RB-330\n";
    EXPECT_EQ(ChooseSettingsLoadPath(own, exeFolder), exeFolder + "/W_velta.ini");
    fs::create_directories(dir_ + "/home");
    std::ofstream(own) << "[Připojení]\nRozhraní=COMx\n";
    EXPECT_EQ(ChooseSettingsLoadPath(own, exeFolder), own);
}

TEST(IniWithValue, NewKeyAfterALastLineEndingInALoneCr) {
    const std::string file = "[P\xF8ipojen\xED]\r\nAdresa=1\r";  // Windows-1250
    const std::string out = ini::WithValue(file, "Připojení", "Číslo portu", "4711");
    EXPECT_EQ(ini::ReadValue(out, "Připojení", "Číslo portu"), "4711");
    EXPECT_EQ(ini::ReadValue(out, "Připojení", "Adresa"), "1");
}

TEST(SettingsPath, ExecutableFolderWhenWritableElseXdg) {
    const std::string exeFolder = ExecutableFolder();
    ASSERT_FALSE(exeFolder.empty());
    if (access(exeFolder.c_str(), W_OK) == 0) {
        EXPECT_EQ(DefaultSettingsPath(), exeFolder + "/W_velta.ini");
    } else {
        EXPECT_NE(DefaultSettingsPath().find("/W_velta/W_velta.ini"), std::string::npos);
    }
}

TEST_F(SettingsFile, ChosenDevicesAreRememberedPerPortAfterTheConnectionKeys) {
    TData data;
    std::string error;
    ASSERT_EQ(SaveSettings(data, path_, error), 0) << error;
    const std::string plain = Bytes();
    ASSERT_EQ(SaveSettings(data, path_, error), 0) << error;
    EXPECT_EQ(Bytes(), plain);  // no choice made: not a byte more

    data.PortDevices["COM1"] = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
    data.PortDevices["RB-330"] = "/dev/ttyACM0";
    ASSERT_EQ(SaveSettings(data, path_, error), 0) << error;
    EXPECT_EQ(Bytes().rfind(plain, 0), 0u);  // the connection's keys stay first, as they were
    TData loaded;
    ASSERT_TRUE(LoadSettings(loaded, path_));
    EXPECT_EQ(loaded.PortDevices, data.PortDevices);
    EXPECT_EQ(ChosenDevice(loaded), data.PortDevices["COM1"]);
    loaded.ComPort = 2;
    EXPECT_EQ(ChosenDevice(loaded), "");  // another port number: the default rule
}

TEST(PortDeviceKey, OneKeyPerDeviceTheKindOpens) {
    TData data;
    const struct {
        uint8_t kind;
        const char* key;
    } cases[] = {{itCom, "COM3"},
                 {itModbusCom, "COM3"},
                 {itIsaCard, "RB-310"},
                 {itPciCard, "RB-320"},
                 {itUsb, "RB-330"},
                 {itPciEuart, "RB-350 EUART2"},
                 {itLan, ""}};
    data.ComPort = 3;
    data.EuartIndex = 1;
    for (const auto& c : cases) {
        data.InterfaceType = c.kind;
        EXPECT_EQ(PortDeviceKey(data), c.key) << int(c.kind);
    }
}

// Another program holding the lock (here a child process) makes the save give up after the
// bound and name that program; the file is left as it was, and the next save goes through.
TEST_F(SettingsFile, ALockHeldByAnotherProgramEndsTheSaveAndNamesIt) {
    WriteUtf8("[Připojení]\nRozhraní=RB-320\n");
    const std::string old = Bytes();
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(ready[0]);
        close(release[1]);
        const int fd = open((path_ + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        (void)!write(ready[1], "r", 1);
        char c;
        (void)!read(release[0], &c, 1);  // until the test closes its end
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);

    TData data;
    data.ModuleAddress = 21;
    std::string error;
    // A save that never ends would hang the test: it runs aside and the holder goes if it
    // has not returned long after the bound.
    auto save =
        std::async(std::launch::async, [&] { return SaveSettings(data, path_, error, 500); });
    const bool ended = save.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    close(release[1]);
    int status = 0;
    waitpid(holder, &status, 0);
    ASSERT_TRUE(ended) << "the save waited for the lock without end";
    EXPECT_EQ(save.get(), EWOULDBLOCK);
    const std::string pid = "(PID " + std::to_string(holder) + ")";
    EXPECT_EQ(error.rfind("Nelze zapsat soubor nastavení " + path_ + ": zámek " + path_ +
                              ".lock drží program ",
                          0),
              0u)
        << error;
    EXPECT_NE(error.find(pid), std::string::npos) << error;
    EXPECT_EQ(Bytes(), old);

    ASSERT_EQ(SaveSettings(data, path_, error), 0) << error;  // the holder is gone
    TData loaded;
    ASSERT_TRUE(LoadSettings(loaded, path_));
    EXPECT_EQ(loaded.ModuleAddress, 21);
}

namespace {

// The error text of a save to path made by an ordinary user: root may write anywhere, so a
// test run as root saves from a child that has given its rights up.
std::string SaveAsUser(const std::string& path) {
    TData data;
    std::string error;
    if (geteuid() != 0) {
        SaveSettings(data, path, error);
        return error;
    }
    int out[2];
    if (pipe(out) != 0) return "pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        SaveSettings(data, path, error);
        (void)!write(out[1], error.data(), error.size());
        _exit(0);
    }
    close(out[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) error.append(buf, static_cast<size_t>(n));
    close(out[0]);
    waitpid(child, nullptr, 0);
    return error;
}

}  // namespace

// Each failure says what stands in the way: no right to write into the folder, or a path
// that is no file at all (a pipe, a device, a socket).
TEST_F(SettingsFile, AFailedSaveGivesTheRealReason) {
    const std::string folder = dir_ + "/ro";
    fs::create_directory(folder);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                                fs::perms::group_read | fs::perms::group_exec);
    if (geteuid() != 0) fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
    const std::string inReadOnly = folder + "/W_velta.ini";
    EXPECT_EQ(SaveAsUser(inReadOnly),
              "Nelze zapsat soubor nastavení " + inReadOnly + ": chybí oprávnění");
    EXPECT_FALSE(fs::exists(inReadOnly));

    ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0);
    TData data;
    std::string error;
    EXPECT_NE(SaveSettings(data, path_, error), 0);
    EXPECT_EQ(error,
              "Nelze zapsat soubor nastavení " + path_ + ": není to obyčejný soubor: je to roura");
    EXPECT_TRUE(fs::is_fifo(path_));

    const std::string socketPath = dir_ + "/socket.ini";
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_NE(SaveSettings(data, socketPath, error), 0);
    EXPECT_EQ(error, "Nelze zapsat soubor nastavení " + socketPath +
                         ": není to obyčejný soubor: je to soket");
    close(sock);

    // A device of our own where we may make one (root); its kind is what counts, also on a
    // file system that refuses to open devices.
    const std::string device = dir_ + "/null.ini";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        EXPECT_NE(SaveSettings(data, device, error), 0);
        EXPECT_EQ(error, "Nelze zapsat soubor nastavení " + device +
                             ": není to obyčejný soubor: je to zařízení");
    }
    EXPECT_EQ(PathReasonText("/dev/null", EINVAL), "není to obyčejný soubor: je to zařízení");
    EXPECT_EQ(PathReasonText(dir_ + "/missing", ENOENT), "soubor nebo zařízení neexistuje");
}

// The lock list as the kernel writes it: the holder of the file's lock, not a waiter or an
// open-file lock without a process, on the right device and inode.
TEST(LockHolderPid, FindsTheHolderOfThatFileOnly) {
    using velta::platform::LockHolderPid;
    const dev_t dev = makedev(0x103, 0x2);
    const std::string list =
        "1: OFDLCK ADVISORY  WRITE -1 103:02:77 0 EOF\n"
        "2: FLOCK  ADVISORY  WRITE 500 103:02:78 0 EOF\n"
        "3: POSIX  ADVISORY  WRITE 600 03:02:77 0 EOF\n"
        "4: FLOCK  ADVISORY  WRITE 700 103:02:77 0 EOF\n"
        "4: -> FLOCK  ADVISORY  WRITE 800 103:02:77 0 EOF\n";
    EXPECT_EQ(LockHolderPid(list, dev, 77), 700);
    EXPECT_EQ(LockHolderPid(list, dev, 78), 500);
    EXPECT_EQ(LockHolderPid(list.substr(list.find("4: ->")), dev, 77), std::nullopt);
    EXPECT_EQ(LockHolderPid("4: FLOCK ADVISORY WRITE 9 103:02:77x 0 EOF", dev, 77), std::nullopt);
}

// A pid the list cannot hold is no holder, not a number cut to fit (found by fuzz_lock_list).
TEST(LockHolderPid, APidBeyondItsTypeIsNoHolder) {
    using velta::platform::LockHolderPid;
    const dev_t dev = makedev(0x103, 0x2);
    EXPECT_EQ(LockHolderPid("1: FLOCK ADVISORY WRITE 100000012214200003 103:02:77 0 EOF", dev, 77),
              std::nullopt);
    EXPECT_EQ(LockHolderPid("1: FLOCK ADVISORY WRITE 4294967297 103:02:77 0 EOF", dev, 77),
              std::nullopt);
}

// The calibration window's instrument in a section of its own: it loads back as saved, a save
// changes nothing outside [Měřidlo], and a save of unchanged settings not a byte.
TEST_F(SettingsFile, MeterSettingsRoundTripInTheirOwnSection) {
    WriteUtf8(
        "; "
        "poznámka\r\n[Připojení]\r\nRozhraní=COMx\r\nAdresa=7\r\n\r\n[Cizí]\r\nklíč="
        "hodnota\r\n");
    const std::string before = Bytes();
    MeterSettings saved;
    saved.instrument = "serial:/dev/ttyUSB1:19200";
    saved.channels = "101,102,103,104";
    saved.settleMs = 350;
    saved.readings = 5;
    saved.operatorName = "Jiří Novák";
    std::string error;
    ASSERT_EQ(SaveMeterSettings(saved, path_, error), 0) << error;
    const std::string after = Bytes();
    EXPECT_EQ(after.rfind(before, 0), 0u) << after;  // the old bytes stay, the section follows
    EXPECT_NE(after.find(Utf8ToCp1250("[Měřidlo]")), std::string::npos);

    MeterSettings loaded;
    ASSERT_TRUE(LoadMeterSettings(loaded, path_));
    EXPECT_EQ(loaded.instrument, saved.instrument);
    EXPECT_EQ(loaded.channels, saved.channels);
    EXPECT_EQ(loaded.settleMs, 350);
    EXPECT_EQ(loaded.readings, 5);
    EXPECT_EQ(loaded.operatorName, "Jiří Novák");
    TData data;
    ASSERT_TRUE(LoadSettings(data, path_));
    EXPECT_EQ(data.ModuleAddress, 7);

    ASSERT_EQ(SaveMeterSettings(saved, path_, error), 0) << error;
    EXPECT_EQ(Bytes(), after);
    saved.channels.clear();  // leads moved by hand
    ASSERT_EQ(SaveMeterSettings(saved, path_, error), 0) << error;
    ASSERT_TRUE(LoadMeterSettings(loaded, path_));
    EXPECT_EQ(loaded.channels, "");

    // A section without the keys, or a value that is not a number, keeps the defaults.
    WriteUtf8("[Měřidlo]\r\nUstálení ms=dlouho\r\n");
    MeterSettings defaults;
    ASSERT_TRUE(LoadMeterSettings(defaults, path_));
    EXPECT_EQ(defaults.settleMs, 200);
    EXPECT_EQ(defaults.instrument, "manual");
    EXPECT_FALSE(LoadMeterSettings(defaults, dir_ + "/chybí.ini"));
}

// The scan window's choices: what a hand-edited file gets wrong is left at what the window
// had, key by key, and an ORBIS-2 scan (no parities) keeps the Modbus RTU ones of the file.
TEST_F(SettingsFile, ScanSettingsRefuseWhatNoScanCouldUse) {
    struct Case {
        const char* section;
        std::vector<uint32_t> bauds, parities;
        int first, last, allowance;
        bool stopAtFirst;
    };
    const Case cases[] = {
        {"Rychlosti=9600, 19200\r\nParity=sudá,žádná\r\nAdresy od=$10\r\nAdresy do=20\r\n"
         "Rezerva ms=0\r\nSkončit u prvního=1\r\n",
         {9600, 19200},
         {1, 0},
         16,
         20,
         0,
         true},
        // A speed no module has, an unknown parity, a first address above the last, an
        // allowance too long, a flag that is no flag: each keeps what was there.
        {"Rychlosti=9600,14400\r\nParity=sudá,mark\r\nAdresy od=30\r\nAdresy do=20\r\n"
         "Rezerva ms=1001\r\nSkončit u prvního=ano\r\n",
         {},
         {},
         1,
         255,
         10,
         false},
        {"Rychlosti=\r\nAdresy od=0\r\nAdresy do=256\r\n", {}, {}, 1, 255, 10, false},
    };
    for (const Case& c : cases) {
        WriteUtf8(std::string("[Hledání]\r\n") + c.section);
        ScanSettings loaded;
        ASSERT_TRUE(LoadScanSettings(loaded, path_)) << c.section;
        EXPECT_EQ(loaded.bauds, c.bauds) << c.section;
        EXPECT_EQ(loaded.parityCodes, c.parities) << c.section;
        EXPECT_EQ(loaded.firstAddress, c.first) << c.section;
        EXPECT_EQ(loaded.lastAddress, c.last) << c.section;
        EXPECT_EQ(loaded.allowanceMs, c.allowance) << c.section;
        EXPECT_EQ(loaded.stopAtFirst, c.stopAtFirst) << c.section;
    }
    WriteUtf8("[Připojení]\r\nAdresa=7\r\n");
    ScanSettings untouched;
    EXPECT_FALSE(LoadScanSettings(untouched, path_)) << "no section of its own";

    WriteUtf8("[Hledání]\r\nParity=lichá\r\n");
    ScanSettings orbis;
    orbis.bauds = {115200};
    std::string error;
    ASSERT_EQ(SaveScanSettings(orbis, path_, error), 0) << error;
    ScanSettings loaded;
    ASSERT_TRUE(LoadScanSettings(loaded, path_));
    EXPECT_EQ(loaded.bauds, (std::vector<uint32_t>{115200}));
    EXPECT_EQ(loaded.parityCodes, (std::vector<uint32_t>{2}));
    const std::string saved = Bytes();
    ASSERT_EQ(SaveScanSettings(orbis, path_, error), 0) << error;
    EXPECT_EQ(Bytes(), saved) << "an unchanged save writes nothing";
}

// The site window's file and choices: a section of its own after what the file holds, which
// keeps every byte; read back as saved; an unchanged save writes nothing; a path the code page
// cannot hold keeps the file remembered before.
TEST_F(SettingsFile, SiteWindowSettingsFollowTheFileAndKeepItsBytes) {
    WriteUtf8("[Připojení]\r\nAdresa=7\r\n\r\n[Hledání]\r\nRychlosti=19200\r\n");
    const std::string before = Bytes();
    SiteWindowSettings saved;
    saved.file = "/home/technik/stavby/hala č. 1.json";
    saved.scan.bauds = {9600, 115200};
    saved.scan.parityCodes = {1, 2};
    saved.scan.firstAddress = 3;
    saved.scan.lastAddress = 40;
    saved.full = true;
    std::string error;
    ASSERT_EQ(SaveSiteWindowSettings(saved, path_, error), 0) << error;
    const std::string after = Bytes();
    EXPECT_EQ(after.rfind(before, 0), 0u) << after;
    EXPECT_NE(after.find(Utf8ToCp1250("[Instalace]\r\nSoubor=/home/technik/stavby/hala č. 1.json")),
              std::string::npos)
        << after;

    SiteWindowSettings loaded;
    ASSERT_TRUE(LoadSiteWindowSettings(loaded, path_));
    EXPECT_EQ(loaded.file, saved.file);
    EXPECT_EQ(loaded.scan.bauds, saved.scan.bauds);
    EXPECT_EQ(loaded.scan.parityCodes, saved.scan.parityCodes);
    EXPECT_EQ(loaded.scan.firstAddress, 3);
    EXPECT_EQ(loaded.scan.lastAddress, 40);
    EXPECT_TRUE(loaded.full);
    ScanSettings scan;
    ASSERT_TRUE(LoadScanSettings(scan, path_));
    EXPECT_EQ(scan.bauds, (std::vector<uint32_t>{19200}));  // the scan window's own

    ASSERT_EQ(SaveSiteWindowSettings(saved, path_, error), 0) << error;
    EXPECT_EQ(Bytes(), after) << "an unchanged save writes nothing";
    SiteWindowSettings foreign = saved;
    foreign.file = "/home/technik/站点.json";
    ASSERT_EQ(SaveSiteWindowSettings(foreign, path_, error), 0) << error;
    ASSERT_TRUE(LoadSiteWindowSettings(loaded, path_));
    EXPECT_EQ(loaded.file, saved.file);

    WriteUtf8("[Instalace]\r\nRychlosti=14400\r\nAdresy od=9\r\nAdresy do=2\r\n");
    SiteWindowSettings untouched;
    ASSERT_TRUE(LoadSiteWindowSettings(untouched, path_));
    EXPECT_TRUE(untouched.scan.bauds.empty());
    EXPECT_EQ(untouched.scan.firstAddress, 1);
    EXPECT_EQ(untouched.file, "");
    EXPECT_FALSE(LoadSiteWindowSettings(untouched, dir_ + "/chybí.ini"));
}

// Settings saved to something that is no settings file leave no lock file beside it, and the
// thing stays what it was.
TEST_F(SettingsFile, NoLockFileBesideWhatIsNoSettingsFile) {
    const std::string fifo = dir_ + "/fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir_ + "/folder.ini");
    for (const std::string& path : {fifo, dir_ + "/folder.ini"}) {
        TData data;
        std::string error;
        EXPECT_NE(SaveSettings(data, path, error), 0) << path;
        EXPECT_FALSE(fs::exists(path + ".lock")) << path;
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(dir_ + "/folder.ini"));
}
