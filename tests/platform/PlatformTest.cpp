// What the platform layer decides itself: a replacement that leaves the old file, a lock taken
// twice, Windows-1250 both ways, and the reasons of a failed open or a socket's failure.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Encoding.h"
#include "platform/Error.h"
#include "platform/File.h"
#include "platform/Lock.h"
#include "platform/Socket.h"

namespace plat = velta::platform;
using plat::Reason;

namespace {

class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velta-platform-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::system(("chmod -R u+rwx '" + dir_ + "'; rm -rf '" + dir_ + "'").c_str());
    }

    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The folder's entries: a failed replacement leaves no temporary file behind.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        EXPECT_EQ(plat::ListFolder(dir_, names), 0);
        return names;
    }

    std::string dir_;
};

}  // namespace

TEST_F(PlatformFiles, AReplacementThatCannotBeWrittenLeavesTheOldFileWhole) {
    const std::string path = Write("nastaveni.ini", "old bytes");
    chmod(path.c_str(), 0640);
    ASSERT_EQ(plat::ReplaceFile(path, "new bytes"), 0);
    EXPECT_EQ(Read(path), "new bytes");
    plat::FileInfo info;
    ASSERT_EQ(plat::PathInfo(path, info), 0);
    EXPECT_EQ(info.permissions, 0640u);  // the old file's permissions carry over

    // A read-only file is refused, also for root; the temporary file is not left behind.
    chmod(path.c_str(), 0444);
    EXPECT_TRUE(plat::Is(plat::ReplaceFile(path, "newer"), Reason::AccessDenied));
    EXPECT_EQ(Read(path), "new bytes");

    // A folder that takes no new file: the temporary file cannot be made, the old one stays.
    chmod(path.c_str(), 0644);
    chmod(dir_.c_str(), 0555);
    if (access(dir_.c_str(), W_OK) != 0) {  // root may write anyway
        EXPECT_TRUE(plat::Is(plat::ReplaceFile(path, "newest"), Reason::AccessDenied));
        EXPECT_EQ(Read(path), "new bytes");
    }
    chmod(dir_.c_str(), 0755);
    EXPECT_EQ(Entries(), std::vector<std::string>{"nastaveni.ini"});

    // What is no regular file is never renamed over.
    mkdir((dir_ + "/slozka").c_str(), 0755);
    EXPECT_TRUE(plat::Is(plat::ReplaceFile(dir_ + "/slozka", "x"), Reason::IsFolder));
    ASSERT_EQ(mkfifo((dir_ + "/roura").c_str(), 0644), 0);
    EXPECT_TRUE(plat::Is(plat::ReplaceFile(dir_ + "/roura", "x"), Reason::Invalid));
    ASSERT_EQ(plat::PathInfo(dir_ + "/roura", info), 0);
    EXPECT_EQ(info.kind, plat::FileKind::Fifo);
}

TEST_F(PlatformFiles, ALockIsHeldOnceAndFreeAgainWhenReleased) {
    const std::string path = dir_ + "/W_velta.ini.lock";
    plat::FileLock first, second;
    ASSERT_EQ(first.Open(path), 0);
    ASSERT_EQ(second.Open(path), 0);
    EXPECT_EQ(first.TryLock(), 0);
    EXPECT_TRUE(plat::Is(second.TryLock(), Reason::TryAgain));
    first.Release();
    EXPECT_EQ(second.TryLock(), 0);

    // A lock file that is a link is refused, so that it never locks someone else's file.
    ASSERT_EQ(symlink((dir_ + "/jinam").c_str(), (dir_ + "/odkaz.lock").c_str()), 0);
    plat::FileLock linked;
    EXPECT_NE(linked.Open(dir_ + "/odkaz.lock"), 0);
}

TEST_F(PlatformFiles, AFailedOpenNamesItsReason) {
    const std::string file = Write("soubor.txt", "x");
    mkdir((dir_ + "/slozka").c_str(), 0755);
    struct Case {
        std::string path;
        unsigned flags;
        Reason reason;
    };
    const Case cases[] = {
        {dir_ + "/chybi.txt", plat::File::ReadOnly, Reason::NotFound},
        {dir_ + "/slozka", plat::File::WriteOnly, Reason::IsFolder},
        {file + "/dal", plat::File::ReadOnly, Reason::NotFolder},
    };
    for (const Case& c : cases) {
        plat::File f;
        EXPECT_EQ(plat::ReasonOf(f.Open(c.path, c.flags)), c.reason) << c.path;
        EXPECT_FALSE(f.IsOpen());
    }
    chmod(file.c_str(), 0);
    if (access(file.c_str(), R_OK) != 0) {  // root reads anyway
        plat::File f;
        EXPECT_EQ(plat::ReasonOf(f.Open(file, plat::File::ReadOnly)), Reason::AccessDenied);
    }
    // Every reason the program states itself comes back as the same reason.
    for (Reason r : {Reason::NotFound, Reason::AccessDenied, Reason::Busy, Reason::IsFolder,
                     Reason::Invalid, Reason::TimedOut, Reason::TooBig, Reason::TryAgain,
                     Reason::ConnectionReset, Reason::BrokenPipe, Reason::BadHandle})
        EXPECT_EQ(plat::ReasonOf(plat::ErrorOf(r)), r);
    EXPECT_EQ(plat::ReasonOf(0), Reason::None);
}

// The lines tell a refused connection, a dropped one and a closed socket apart by these names.
TEST(PlatformSockets, ALoopbackPortNobodyHoldsRefusesByName) {
    using namespace std::chrono_literals;
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t size = sizeof a;
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &size), 0);
    close(probe);
    const uint16_t port = ntohs(a.sin_port);

    plat::Socket tcp;
    const int err = tcp.ConnectTcp("127.0.0.1", port, plat::Clock::now() + 5s);
    EXPECT_EQ(plat::ReasonOf(err), Reason::ConnectionRefused) << err;

    plat::Socket udp;
    ASSERT_EQ(udp.OpenUdp(), 0);
    ASSERT_EQ(udp.ConnectUdp("127.0.0.1", port), 0);
    uint8_t byte = 0;
    size_t n = 0;
    EXPECT_EQ(plat::ReasonOf(udp.Receive(&byte, 1, &n)), Reason::TryAgain);
    ASSERT_EQ(udp.Send(&byte, 1, &n), 0);
    unsigned ready = 0;
    ASSERT_EQ(udp.Wait(plat::kReadable, plat::Clock::now() + 5s, &ready), 0);
    EXPECT_EQ(plat::ReasonOf(udp.Receive(&byte, 1, &n)), Reason::ConnectionRefused);
    udp.Close();
    EXPECT_EQ(plat::ReasonOf(udp.Send(&byte, 1, &n)), Reason::BadHandle);
}

TEST(PlatformEncoding, CzechLettersGoBothWaysAndARefusedCharacterIsTheCallersToReplace) {
    const std::string czech = "Příliš žluťoučký kůň úpěl ďábelské ódy – ŘÍZENÍ";
    std::string cp1250;
    const auto question = [](std::string& out, std::string_view) -> size_t {
        out.push_back('?');
        return 1;
    };
    ASSERT_TRUE(
        plat::Convert(plat::Charset::Utf8, plat::Charset::Windows1250, czech, cp1250, question));
    EXPECT_EQ(cp1250.substr(0, 6), "P\xF8\xEDli\x9A");
    std::string back;
    ASSERT_TRUE(
        plat::Convert(plat::Charset::Windows1250, plat::Charset::Utf8, cp1250, back, question));
    EXPECT_EQ(back, czech);

    // "€" has a code (0x80); "→" has none: the caller sees the rest from it and skips its bytes.
    std::string refused;
    ASSERT_TRUE(plat::Convert(plat::Charset::Utf8, plat::Charset::Windows1250, "a→b€", refused,
                              [](std::string& out, std::string_view rest) -> size_t {
                                  out += "<" + std::to_string(rest.size()) + ">";
                                  return 3;
                              }));
    EXPECT_EQ(refused, "a<7>b\x80");
    // A byte Windows-1250 leaves unassigned (0x81) is refused the other way too.
    std::string unassigned;
    ASSERT_TRUE(plat::Convert(plat::Charset::Windows1250, plat::Charset::Utf8, "x\x81y", unassigned,
                              question));
    EXPECT_EQ(unassigned, "x?y");
}
