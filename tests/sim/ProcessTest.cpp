// The simulator as a program: refusals at start, help, control channel, ending.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/sim/SimClients.h"

namespace {

// Runs the simulator binary as a child process and judges it from outside, by its output, its
// answers and its exit status. Most tests start it through SimProcess, talk to it over the control
// channel or UDP, then stop it and read the wait status. That status goes through one helper,
// which asks for a normal exit first because the exit code has no meaning after death by signal; a
// crash therefore never passes as the expected code.
bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

TEST(SimProcessTest, StartErrorsAreExplainedWithExitCode2) {
    TempDir dir;
    // Bait for the `--pty` case that names an ordinary file: its text must still be there after
    // all the refusals.
    std::ofstream(dir.File("file")) << "keep";
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "--pty LINK and/or --udp"},
        {{"--bogus"}, "unknown option"},
        {{"--udp"}, "needs a value"},
        {{"--udp", "127.0.0.1"}, "HOST:PORT"},
        {{"--udp", "10.1.2.3:0"}, "not a loopback address"},
        {{"--udp", "example:0"}, "not an IPv4 address"},
        {{"--pty", dir.File("file")}, "not a symbolic link"},
        {{"--pty", dir.File("no/such/link")}, "cannot create the link"},
        {{"--pty", dir.File("com1"), "--protocol", "rtu"}, "orbis or modbus"},
        {{"--udp", "127.0.0.1:0", "--offset-error", "4:0.1"}, "output I 0..3"},
        {{"--udp", "127.0.0.1:0", "--fault", "drop 0"}, "drop N"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        SimProcess sim;
        std::string error;
        EXPECT_FALSE(sim.Start(SimPath(), c.args, &error));
        // A fragment is enough, so the wording around it may change without breaking the case.
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_TRUE(ExitedWith(sim.WaitStatus(), 2)) << sim.WaitStatus();
    }
    std::ifstream kept(dir.File("file"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

TEST(SimProcessTest, HelpDescribesOptionsAndControlCommands) {
    FILE* out = popen((SimPath() + " --help").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[4096];
    // Reads until fread gives 0, so the child has written everything before pclose and cannot be
    // cut off by a closed pipe. The buffer has no terminator, hence the append by count.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    EXPECT_TRUE(ExitedWith(pclose(out), 0));
    for (const char* part :
         {"--pty LINK", "--udp HOST:PORT", "--memory FILE", "--wire-timing", "--tap LINK",
          "ready pty=", "fault drop N", "fault late MS", "volt I", "quit", "--latency MS",
          "--turnaround MIN-MAX", "--byte-gap MIN-MAX", "--field", "--seed N", "line kind"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
}

TEST(SimProcessTest, SigtermEndsCleanlyAndRemovesTheLink) {
    TempDir dir;
    const std::string link = dir.File("com1");
    std::filesystem::create_symlink("/nowhere", link);  // a stale link is replaced
    SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(SimPath(), {"--pty", link}, &error)) << error;
    EXPECT_EQ(sim.PtyLink(), link);
    // rfind with position 0 is a prefix test: the link now leads to a pseudo-terminal instead of
    // /nowhere.
    EXPECT_EQ(std::filesystem::read_symlink(link).string().rfind("/dev/pts/", 0), 0u);
    sim.Stop();
    EXPECT_TRUE(ExitedWith(sim.WaitStatus(), 0));
    // is_symlink looks at the link itself; exists would follow it and also be false for a dangling
    // link left behind.
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

TEST(SimProcessTest, ControlChannelRefusesBadCommandsAndQuits) {
    SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(SimPath(), {"--udp", "127.0.0.1:0"}, &error)) << error;
    // Several lines sit just past a limit: memory ends at 8191, a byte at 255, outputs at 3.
    for (const char* line : {"", "bogus", "mem 8192", "mem 1 256", "mem x", "volt 4", "code -1",
                             "status 1 2 3", "offset-error 1 abc", "fault", "fault drop 0",
                             "fault refuse 1 0", "fault drop-rate 101 1", "fault wobble"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(sim.Command(line).rfind("error ", 0), 0u);
    }
    EXPECT_EQ(sim.Command("count"), "ok 0");  // still serving after all that
    EXPECT_EQ(sim.Command("quit"), "ok");
    sim.Stop();
    EXPECT_TRUE(ExitedWith(sim.WaitStatus(), 0));
}

// An over-long line is refused whole: nothing of it runs, also what comes after the point
// where it became too long. A NUL byte refuses its line instead of ending a number.
TEST(SimProcessTest, ControlChannelRunsNoPartOfABadLine) {
    SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(SimPath(), {"--udp", "127.0.0.1:0"}, &error)) << error;
    // No newline is sent, so the refusal comes while the line is still open.
    EXPECT_EQ(sim.SendBytes(std::string(69632, 'x')), "error line too long");
    // "quit" still belongs to the refused line; "count" is the next command.
    EXPECT_EQ(sim.SendBytes("quit\ncount\n"), "ok 0");
    // The length is given because a plain C string would end at the NUL: 6 + 1 + 6 characters and
    // the newline make 14.
    EXPECT_EQ(sim.SendBytes(std::string("mem 60\0junk 5\n", 14)), "error line contains a NUL byte");
    EXPECT_EQ(sim.Command("mem 60"), "ok 0");  // unchanged
    EXPECT_EQ(sim.Command("quit"), "ok");
    sim.Stop();
    EXPECT_TRUE(ExitedWith(sim.WaitStatus(), 0));
}

TEST(SimProcessTest, EndOfControlInputKeepsServing) {
    SimProcess sim;
    std::string error;
    // The shell gives the simulator an input that ends at once. SimPath() arrives as `$0`, and
    // exec replaces the shell, so the wait status below is the simulator's own.
    ASSERT_TRUE(
        sim.Start("/bin/sh", {"-c", "exec \"$0\" --udp 127.0.0.1:0 </dev/null", SimPath()}, &error))
        << error;
    UdpClient udp;
    ASSERT_TRUE(udp.Open(sim.UdpPort()));
    ASSERT_TRUE(udp.Send(Lan(1, {1, 100, 0, 0, 0, 0, 0, 0})));
    // Status 16 is the power-up value. A timeout yields an empty optional, which compares unequal
    // and fails here.
    EXPECT_EQ(udp.Receive(), Lan(1, {1, 100, 0, 0, 16, 0, 0, 0}));
    sim.Stop();
    EXPECT_TRUE(ExitedWith(sim.WaitStatus(), 0));
}

}  // namespace
