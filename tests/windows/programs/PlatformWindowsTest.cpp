// The platform layer's Windows half, run under Wine: what it decides itself must come out as
// on Linux (the same reasons, the same bytes of Windows-1250, a replacement that leaves the
// old file whole, a lock one holder at a time), and the settings file beside the program.
#include <gtest/gtest.h>
#include <windows.h>
#undef ReplaceFile  // windows.h's own, not the platform's
#undef interface    // objbase.h's keyword macro

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "base/Dekl.h"
#include "base/Files.h"
#include "base/Settings.h"
#include "base/SystemReason.h"
#include "link/SerialDevices.h"
#include "live/TrafficLog.h"
#include "platform/Encoding.h"
#include "platform/Error.h"
#include "platform/File.h"
#include "platform/Lock.h"
#include "platform/Socket.h"
#include "platform/Terminal.h"
#include "site/SiteExport.h"

namespace plat = velta::platform;
using plat::Reason;

namespace {

// Binary mode matters because the tests compare exact bytes: text mode on Windows would turn CR LF
// into LF. A file that cannot be opened reads as an empty string, not as an error.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test an empty folder under the user's temporary folder. The process id in its name
// keeps two runs apart, but the tests of one run share the name in turn, so each must leave
// nothing behind for the next.
class WindowsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char base[MAX_PATH];
        // The path comes back with its closing backslash, so the folder's name is added to it
        // without a separator.
        ASSERT_GT(GetTempPathA(MAX_PATH, base), 0u);
        dir_ = std::string(base) + "velta-test-" + std::to_string(GetCurrentProcessId());
        ASSERT_EQ(plat::MakeFolder(dir_), 0);
    }
    void TearDown() override {
        std::vector<std::string> names;
        plat::ListFolder(dir_, names);
        for (const auto& n : names) {
            // Windows refuses to delete a read-only file, and one test leaves such a file; the
            // attribute is cleared first.
            SetFileAttributesA((dir_ + "\\" + n).c_str(), FILE_ATTRIBUTE_NORMAL);
            plat::RemoveFile(dir_ + "\\" + n);
        }
        // Removes only an empty folder, so the files have to go before it.
        RemoveDirectoryA(dir_.c_str());
    }
    std::string File(const std::string& name) const { return dir_ + "\\" + name; }
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        EXPECT_EQ(plat::ListFolder(dir_, names), 0);
        return names;
    }

    std::string dir_;
};

}  // namespace

TEST_F(WindowsFiles, AReplacementIsWholeAndLeavesNoTemporaryFile) {
    const std::string path = File("W_velta.ini");
    ASSERT_EQ(plat::ReplaceFile(path, "first"), 0);
    // The second write meets an existing file and goes from 5 bytes to 100000, so a mix of old and
    // new content would show in the comparison.
    ASSERT_EQ(plat::ReplaceFile(path, std::string(100000, 'x')), 0);
    EXPECT_EQ(Read(path), std::string(100000, 'x'));
    // The whole listing is compared: a temporary file left beside the target would be a second
    // entry.
    EXPECT_EQ(Entries(), std::vector<std::string>{"W_velta.ini"});
}

TEST_F(WindowsFiles, AReadOnlyFileAFolderAndADeviceAreNotReplaced) {
    const std::string path = File("locked.ini");
    ASSERT_EQ(plat::ReplaceFile(path, "old"), 0);
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(plat::Is(plat::ReplaceFile(path, "new"), Reason::AccessDenied));
    EXPECT_EQ(Read(path), "old");
    EXPECT_TRUE(plat::Is(plat::ReplaceFile(dir_, "new"), Reason::IsFolder));
    // The refused replacements must clean up too, not only the successful one.
    EXPECT_EQ(Entries(), std::vector<std::string>{"locked.ini"});
}

TEST_F(WindowsFiles, WhatAPathNamesAndWhyItFails) {
    plat::FileInfo info;
    EXPECT_TRUE(plat::Is(plat::PathInfo(File("none"), info), Reason::NotFound));
    ASSERT_EQ(plat::PathInfo(dir_, info), 0);
    EXPECT_EQ(info.kind, plat::FileKind::Folder);
    ASSERT_EQ(plat::ReplaceFile(File("a"), "12345"), 0);
    ASSERT_EQ(plat::PathInfo(File("a"), info), 0);
    EXPECT_EQ(info.kind, plat::FileKind::Regular);
    EXPECT_EQ(info.size, 5u);
    int err = 0;
    // A folder has to be reported as such; Windows itself answers a plain open of a folder with
    // access denied.
    EXPECT_FALSE(ReadWholeFile(dir_, err).has_value());
    EXPECT_TRUE(plat::Is(err, Reason::IsFolder));
    EXPECT_EQ(ReadWholeFile(File("a"), err).value_or(""), "12345");
    EXPECT_EQ(SystemReasonText(plat::ErrorOf(Reason::NotFound)), "soubor nebo zařízení neexistuje");
}

TEST_F(WindowsFiles, ALockHasOneHolderAtATime) {
    // Two lock objects in one process stand for two holders. Opening the same lock file twice is
    // allowed; only TryLock decides who holds it, and the loser gets TryAgain at once.
    plat::FileLock first, second;
    ASSERT_EQ(first.Open(File("W_velta.ini.lock")), 0);
    ASSERT_EQ(second.Open(File("W_velta.ini.lock")), 0);
    EXPECT_EQ(first.TryLock(), 0);
    EXPECT_TRUE(plat::Is(second.TryLock(), Reason::TryAgain));
    first.Release();
    EXPECT_EQ(second.TryLock(), 0);
}

// A typed Windows path separates its folders by backslashes: a dot in a folder's name is no
// extension, so the day's log file and the proposed export stay in the folder named.
TEST_F(WindowsFiles, ABackslashSeparatesFolders) {
    const std::string folder = File("zaznamy.d");
    ASSERT_EQ(plat::MakeFolder(folder), 0);
    TrafficLog log;
    ASSERT_EQ(log.Open({folder + "\\provoz", LogFormat::Text, 0}), 0) << log.Error();
    const std::string current = log.CurrentPath();
    log.Close();
    // rfind from position 0 is a "starts with" test. Cutting at the last dot of the whole path
    // would split inside zaznamy.d and put the log beside the folder, not in it.
    EXPECT_EQ(current.rfind(folder + "\\provoz-", 0), 0u) << current;
    std::vector<std::string> names;
    ASSERT_EQ(plat::ListFolder(folder, names), 0);
    EXPECT_EQ(names.size(), 1u);
    // The fixture's clean-up lists only its own folder, so this test empties and removes the
    // subfolder itself.
    for (const auto& n : names) plat::RemoveFile(folder + "\\" + n);
    RemoveDirectoryA(folder.c_str());
    EXPECT_EQ(Entries(), std::vector<std::string>{});
    // The dot in měření.2026 must survive: taken for an extension, it would give
    // C:\měření-kontrola.csv.
    EXPECT_EQ(SiteExportName("C:\\měření.2026\\hala", ".csv"),
              "C:\\měření.2026\\hala-kontrola.csv");
    EXPECT_EQ(FolderOf("C:\\data\\hala.json"), "C:\\data");
}

// The settings file keeps its text in Windows-1250 and reads back what was saved.
TEST_F(WindowsFiles, SettingsAreSavedInWindows1250AndReadBack) {
    const std::string path = File("W_velta.ini");
    TData saved;
    saved.PortDevices["COM1"] = "COM7";
    saved.ModuleAddress = 17;
    std::string error;
    ASSERT_EQ(SaveSettings(saved, path, error), 0) << error;
    const std::string bytes = Read(path);
    // F8 and ED are ř and í in Windows-1250, one byte each; in UTF-8 they take two, so a file
    // saved in UTF-8 would not match.
    EXPECT_NE(bytes.find("[P\xF8ipojen\xED]"), std::string::npos) << bytes;
    TData loaded;
    ASSERT_TRUE(LoadSettings(loaded, path));
    EXPECT_EQ(loaded.ModuleAddress, 17);
    EXPECT_EQ(loaded.PortDevices["COM1"], "COM7");
}

TEST(WindowsPlatform, SettingsLiveBesideTheProgram) {
    const std::string exe = plat::ExecutablePath();
    ASSERT_FALSE(exe.empty());
    // The path is given with forward slashes, which is why the settings path below is joined with
    // one.
    EXPECT_EQ(exe.find('\\'), std::string::npos) << exe;
    EXPECT_EQ(DefaultSettingsPath(), ExecutableFolder() + "/W_velta.ini");
}

TEST(WindowsPlatform, Windows1250BothWaysAndWhatHasNoCharacter) {
    const std::string czech = "Příliš žluťoučký kůň úpěl ďábelské ódy";
    std::string cp1250;
    // Called for input that cannot be converted: it appends the substitute and returns how many
    // input bytes to skip, here one.
    const auto replace = [](std::string& out, std::string_view) -> size_t {
        out += '?';
        return 1;
    };
    ASSERT_TRUE(
        plat::Convert(plat::Charset::Utf8, plat::Charset::Windows1250, czech, cp1250, replace));
    // Six letters make six bytes here; the same word takes nine in UTF-8.
    EXPECT_EQ(cp1250.substr(0, 6),
              "P\xF8\xED"
              "li\x9A");
    std::string back;
    ASSERT_TRUE(
        plat::Convert(plat::Charset::Windows1250, plat::Charset::Utf8, cp1250, back, replace));
    EXPECT_EQ(back, czech);
    // A character the code page lacks, a malformed sequence, and an undefined byte.
    std::string out;
    // The euro sign's three bytes become the single byte 80, and the lone lead byte C3 at the end
    // becomes one question mark. The literal is split because b is a hex digit and would be read
    // as part of the escape before it.
    plat::Convert(plat::Charset::Utf8, plat::Charset::Windows1250,
                  "a\xE2\x82\xAC"
                  "b\xC3",
                  out, replace);
    EXPECT_EQ(out,
              "a\x80"
              "b?");
    out.clear();
    plat::Convert(plat::Charset::Utf8, plat::Charset::Windows1250, "\xE6\x97\xA5", out, replace);
    EXPECT_EQ(out, "???");  // the replacement skips a byte at a time here
    out.clear();
    // Byte 98 has no character in Windows-1250, so it goes through the replacement as well.
    plat::Convert(plat::Charset::Windows1250, plat::Charset::Utf8, "x\x98y", out, replace);
    EXPECT_EQ(out, "x?y");
}

TEST(WindowsPlatform, AMissingPortAndAFileAreToldApart) {
    plat::Terminal t;
    EXPECT_TRUE(plat::Is(t.Open("COM250"), Reason::NotFound));
    EXPECT_FALSE(t.IsOpen());
    char name[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, name, MAX_PATH), 0u);
    // The running program's own file surely exists, so the reason must be its kind and not a
    // missing path.
    EXPECT_TRUE(plat::Is(t.Open(name, true), Reason::NotTerminal));
}

// Wine's ntdll exports wine_get_version and the one in Windows does not. GetModuleHandleA takes no
// reference, so there is nothing to release.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A deadline passes within a few milliseconds of itself, with nothing read; a datagram to a
// port nobody listens at comes back as refused, as on Linux (Wine does not pass the answer on).
TEST(WindowsPlatform, UdpDeadlinesAndRefusal) {
    plat::Socket quiet;
    ASSERT_EQ(quiet.OpenUdp(), 0);
    // Connecting a UDP socket sends nothing, so no answer can arrive and the wait has to run to
    // its deadline.
    ASSERT_EQ(quiet.ConnectUdp("127.0.0.1", 9), 0);
    unsigned ready = 0;
    const auto deadline = plat::Clock::now() + std::chrono::milliseconds(120);
    // Reaching the deadline is not an error: Wait returns 0 and leaves no ready flags.
    ASSERT_EQ(quiet.Wait(plat::kReadable, deadline, &ready), 0);
    EXPECT_EQ(ready, 0u);
    EXPECT_GE(plat::Clock::now(), deadline);
    uint8_t in[8];
    size_t got = 0;
    EXPECT_TRUE(plat::Is(quiet.Receive(in, sizeof in, &got), Reason::TryAgain));

    // Under Wine the test ends here as passed, with only the deadline half checked.
    if (UnderWine()) return;
    plat::Socket s;
    ASSERT_EQ(s.OpenUdp(), 0);
    ASSERT_EQ(s.ConnectUdp("127.0.0.1", 9), 0);
    size_t done = 0;
    const uint8_t one = 1;
    // The send itself succeeds; the refusal comes back afterwards, wakes the wait and is reported
    // by Receive.
    ASSERT_EQ(s.Send(&one, 1, &done), 0);
    ASSERT_EQ(s.Wait(plat::kReadable, plat::Clock::now() + std::chrono::seconds(2), &ready), 0);
    EXPECT_TRUE(plat::Is(s.Receive(in, sizeof in, &got), Reason::ConnectionRefused));
}

TEST(WindowsPlatform, PortsAreDescribedByTheirComNames) {
    // The records are filled in by hand, so the test needs no real port.
    std::vector<plat::SerialPortRecord> records(2);
    records[0].sysname = records[0].devnode = "COM3";
    records[0].bus = "usb";
    records[0].vendor = "FTDI";
    records[0].model = "USB Serial Port";
    records[1].sysname = records[1].devnode = "COM1";
    records[1].uartType = "1";
    const auto devices = DescribeSerialDevices(records);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].path, "COM3");
    // Vendor and model joined by a space, then the port's name in brackets.
    EXPECT_EQ(devices[0].description, "FTDI USB Serial Port (COM3)");
    EXPECT_EQ(devices[1].path, "COM1");
}
