// The transport layer fed bytes directly: CRC, frame checks, device rules, error texts.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "drivers/VeltaDriver.h"
#include "drivers/transport/Crc.h"
#include "drivers/transport/Devices.h"
#include "drivers/transport/Errors.h"
#include "drivers/transport/Frames.h"
#include "drivers/transport/LineCodes.h"
#include "drivers/transport/Margin.h"
#include "line/TerminalLine.h"
#include "platform/Lock.h"
#include "platform/posix/TerminalSettings.h"

// The line setup of this test program fails on demand: the transport layer is linked in
// statically, so its calls reach this definition before the C library's.
namespace {
// Process-wide switch read by the tcsetattr below. A test that sets it must clear it again, since
// tests running later in the same process open and configure lines through the same function.
std::atomic<bool> gFailLineSetup{false};
}

// Fails the way the C library does, with -1 and the reason in errno, so the caller takes its
// ordinary error path. With the switch off the call goes through unchanged, and pseudo-terminals
// really get their settings.
extern "C" int tcsetattr(int fd, int actions, const termios* settings) {
    if (gFailLineSetup) {
        errno = EINVAL;
        return -1;
    }
    using Real = int (*)(int, int, const termios*);
    // RTLD_NEXT looks for the symbol after this program in the search order and so finds the C
    // library's function. Calling tcsetattr by name here would come back to this definition
    // without end. The static keeps the lookup to the first call that gets this far.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
    return real(fd, actions, settings);
}

namespace velta::drv {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes its argument by value, so the caller's bytes stay as they were. The vector grows first to
// make room, and AppendCrc then gets the length without the CRC: 8 bytes become 10, with the CRC
// computed over the first 8.
Bytes WithCrc(Bytes b) {
    b.resize(b.size() + 2);
    AppendCrc(b.data(), b.size() - 2);
    return b;
}

// Pins the algorithm with the published check value of CRC-16/MODBUS, and the byte order with a
// whole frame: the CRC 0xCDC5 goes out as C5 CD, low byte first. A swapped order would still pass
// the first check and fail the second.
TEST(CrcTest, CheckValueAndByteOrder) {
    const char* check = "123456789";
    EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x4B37);
    // A classic Modbus request: read 10 holding registers of server 1.
    EXPECT_EQ(WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}),
              (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
    Bytes frame = WithCrc({1, 2, 3});
    EXPECT_TRUE(CrcMatches(frame.data(), frame.size()));
    // One flipped bit in the payload, with the old CRC left in place, has to be noticed.
    frame[1] ^= 0x40;
    EXPECT_FALSE(CrcMatches(frame.data(), frame.size()));
    // One byte cannot even hold the CRC, so the answer must be false without taking two from the
    // length, which would wrap around in an unsigned size.
    EXPECT_FALSE(CrcMatches(frame.data(), 1));
}

// The request that the Orbis and UDP tests share. The cases below show which bytes a reply is held
// against: byte 0 is the address and byte 1 the command.
const Bytes kFrame = {5, 102, 0, 0, 62, 62, 0, 0};

// One reply to kFrame and the code its check must give. The name becomes part of the test's name,
// so it has to be unique within the suite and made of letters, digits or underscores.
struct OrbisCase {
    const char* name;
    Bytes reply;  // 8 bytes, CRC appended unless badCrc
    bool badCrc;
    int expected;
};

class OrbisReplyTest : public ::testing::TestWithParam<OrbisCase> {};

TEST_P(OrbisReplyTest, Checks) {
    const OrbisCase& c = GetParam();
    Bytes reply = WithCrc(c.reply);
    // Index 9 is the last CRC byte of the 10-byte reply. The payload stays intact, so a case
    // marked badCrc differs from its good twin by the CRC alone.
    if (c.badCrc) reply[9] ^= 0x01;
    EXPECT_EQ(CheckOrbisReply(kFrame.data(), reply.data()), c.expected);
}

// Byte 2 of a reply carries the status: 0 is success, 1 to 3 have codes of their own, and 0x80
// stands for the rest, which end as deRefused. CrcBeforeEcho has both a wrong address and a bad
// CRC and expects deBadCrc, which fixes the order of the checks. The refusals hold zeros where the
// request had 62, 62 and must still be reported by their status, not as a wrong echo.
INSTANTIATE_TEST_SUITE_P(
    Frames, OrbisReplyTest,
    ::testing::Values(OrbisCase{"Done", {5, 102, 0, 0, 62, 62, 7, 0}, false, deOk},
                      OrbisCase{"BadCrc", {5, 102, 0, 0, 62, 62, 7, 0}, true, deBadCrc},
                      OrbisCase{"CrcBeforeEcho", {6, 102, 0, 0, 0, 0, 0, 0}, true, deBadCrc},
                      OrbisCase{"OtherAddress", {6, 102, 0, 0, 62, 62, 7, 0}, false, deWrongEcho},
                      OrbisCase{"OtherCommand", {5, 103, 0, 0, 62, 62, 7, 0}, false, deWrongEcho},
                      OrbisCase{
                          "UnknownCommand", {5, 102, 1, 0, 0, 0, 0, 0}, false, deUnknownCommand},
                      OrbisCase{"OutOfRange", {5, 102, 2, 0, 0, 0, 0, 0}, false, deOutOfRange},
                      OrbisCase{"MemoryWrite", {5, 102, 3, 0, 0, 0, 0, 0}, false, deMemoryWrite},
                      OrbisCase{"OtherStatus", {5, 102, 0x80, 0, 0, 0, 0, 0}, false, deRefused}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(OrbisRequestTest, IsFrameAndCrc) {
    uint8_t out[kOrbisSize];
    BuildOrbisRequest(kFrame.data(), out);
    // Comparing whole vectors checks the length too: kOrbisSize must be the 8 frame bytes plus 2
    // for the CRC.
    EXPECT_EQ(Bytes(out, out + kOrbisSize), WithCrc(kFrame));
}

// kFrame wrapped for Modbus, without CRC: server 5, function 0x45, the byte count 8 in two bytes
// with the high one first, then the 8 bytes of kFrame.
const Bytes kModbusRequest = {5, 0x45, 0, 8, 5, 102, 0, 0, 62, 62, 0, 0};

struct ModbusCase {
    const char* name;
    Bytes reply;  // without CRC
    bool badCrc;
    int expected;
};

class ModbusReplyTest : public ::testing::TestWithParam<ModbusCase> {};

// The length is worked out from the first two bytes of the reply, which lets a reader know how
// much more to wait for. An ordinary reply here is 12 + 2 = 14 bytes and an exception 3 + 2 = 5.
// The OtherServer case still gets 14, so a foreign server byte is left for CheckModbusReply to
// refuse.
TEST_P(ModbusReplyTest, Checks) {
    const ModbusCase& c = GetParam();
    Bytes reply = WithCrc(c.reply);
    if (c.badCrc) reply.back() ^= 0x80;
    EXPECT_EQ(ModbusReplyLength(kModbusRequest.data(), reply[0], reply[1]), reply.size());
    EXPECT_EQ(CheckModbusReply(kModbusRequest.data(), reply.data(), reply.size()), c.expected);
}

// Two layers are checked. The outer one is the server, function and byte count; the inner one is
// the module's own frame from byte 4 on, whose address, command and status follow the Orbis rules,
// so status 2 in byte 6 gives deOutOfRange. An exception has the function with its top bit set,
// 0x45 | 0x80 = 0xC5, and then one code: 1 to 4 are told apart, while 11 gets the general
// deMbException. A bad CRC outranks the exception it came with.
INSTANTIATE_TEST_SUITE_P(
    Frames, ModbusReplyTest,
    ::testing::Values(
        ModbusCase{"Done", {5, 0x45, 0, 8, 5, 102, 0, 0, 62, 62, 9, 0}, false, deOk},
        ModbusCase{"BadCrc", {5, 0x45, 0, 8, 5, 102, 0, 0, 62, 62, 9, 0}, true, deBadCrc},
        ModbusCase{"OtherServer", {6, 0x45, 0, 8, 5, 102, 0, 0, 62, 62, 9, 0}, false, deWrongEcho},
        ModbusCase{
            "OtherFrameCommand", {5, 0x45, 0, 8, 5, 100, 0, 0, 0, 0, 0, 0}, false, deWrongEcho},
        ModbusCase{
            "ByteCountNotEight", {5, 0x45, 0, 9, 5, 102, 0, 0, 62, 62, 9, 0}, false, deBadReply},
        ModbusCase{"ModuleStatus", {5, 0x45, 0, 8, 5, 102, 2, 0, 0, 0, 0, 0}, false, deOutOfRange},
        ModbusCase{"Exception1", {5, 0xC5, 1}, false, deMbIllegalFunction},
        ModbusCase{"Exception2", {5, 0xC5, 2}, false, deMbIllegalAddress},
        ModbusCase{"Exception3", {5, 0xC5, 3}, false, deMbIllegalValue},
        ModbusCase{"Exception4", {5, 0xC5, 4}, false, deMbDeviceFailure},
        ModbusCase{"Exception11", {5, 0xC5, 11}, false, deMbException},
        ModbusCase{"ExceptionBadCrc", {5, 0xC5, 1}, true, deBadCrc}),
    [](const auto& p) { return std::string(p.param.name); });

// Function 0x03 is not the one asked for, and 0x83 is an exception to that other function, not to
// 0x45. A length of 0 tells the caller that the size of such a reply is unknown.
TEST(ModbusReplyLengthTest, UnknownFunctionHasNoLength) {
    EXPECT_EQ(ModbusReplyLength(kModbusRequest.data(), 5, 0x03), 0u);
    EXPECT_EQ(ModbusReplyLength(kModbusRequest.data(), 5, 0x83), 0u);
}

// A datagram is a two-byte number, high byte first, followed by the serial frame with its CRC: 2 +
// 10 = 12 bytes. The number ties a reply to its request, so 0x1233 must not accept what was sent
// for 0x1234. The length has to match exactly; one byte less or more is refused.
TEST(UdpReplyTest, OnlyTheRightNumberLengthAndCrcBelong) {
    Bytes good = {0x12, 0x34};
    const Bytes serial = WithCrc({5, 102, 0, 0, 62, 62, 7, 0});
    good.insert(good.end(), serial.begin(), serial.end());
    EXPECT_TRUE(UdpReplyBelongs(0x1234, good.data(), good.size()));
    EXPECT_FALSE(UdpReplyBelongs(0x1233, good.data(), good.size()));
    EXPECT_FALSE(UdpReplyBelongs(0x1234, good.data(), good.size() - 1));
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_FALSE(UdpReplyBelongs(0x1234, longer.data(), longer.size()));
    Bytes damaged = good;
    // Byte 6 of the datagram is byte 4 of the serial frame, behind the two number bytes. The
    // number and length still fit, so the CRC alone can refuse this one.
    damaged[6] ^= 1;
    EXPECT_FALSE(UdpReplyBelongs(0x1234, damaged.data(), damaged.size()));

    uint8_t request[kUdpSize];
    // 0xFF01 has two different bytes, so a swapped order would show in the comparison below.
    BuildUdpRequest(0xFF01, kFrame.data(), request);
    Bytes expected = {0xFF, 0x01};
    const Bytes framed = WithCrc(kFrame);
    expected.insert(expected.end(), framed.begin(), framed.end());
    EXPECT_EQ(Bytes(request, request + kUdpSize), expected);
}

// How late a device may hand a byte on decides how long a silent address is waited for. The
// system tells it for a USB converter with a latency timer; a pseudo-terminal (perhaps a relay
// to a converter elsewhere) or another device does not.
TEST(DeliveryMarginTest, TheSystemTellsOnlyAConvertersTimer) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(platform::LatencyTimer(ttyname(slave)).has_value());
    close(master);
    close(slave);

    // A device whose sysfs shows a latency timer (here /dev/null under a sysfs of our own).
    char root[] = "/tmp/velta-sysfs-XXXXXX";
    // mkdtemp writes the chosen name into the array it is given, which is why root is a char array
    // and not a pointer to a literal.
    ASSERT_NE(mkdtemp(root), nullptr);
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The folder is still empty here: a missing latency_timer file gives no value, not a zero.
    EXPECT_FALSE(platform::LatencyTimer("/dev/null", root).has_value());
    // The folder under class/tty carries the last part of the device path, so /dev/null is looked
    // up as "null".
    const std::filesystem::path device = std::filesystem::path(root) / "class/tty/null/device";
    std::filesystem::create_directories(device);
    std::ofstream(device / "latency_timer") << "1\n";
    // The answer is the timer plus 1 ms: 1 gives 2 here, and 16 gives 17 below. The temporary
    // stream is closed at the end of its statement, so the file is complete before it is read.
    EXPECT_EQ(platform::LatencyTimer("/dev/null", root), std::chrono::milliseconds(2));
    std::ofstream(device / "latency_timer") << "16\n";
    EXPECT_EQ(platform::LatencyTimer("/dev/null", root), std::chrono::milliseconds(17));
    close(fd);
    std::filesystem::remove_all(root);
}

// Where the system does not tell, the margin starts at a converter's usual timer and is learned
// from the replies: a line that hands bytes on at once tightens to their spread, one that holds
// them back widens to what it shows; the user's figure wins over both.
TEST(DeliveryMarginTest, LearnedFromTheReplies) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    // The margin follows the spread, the largest lateness less the smallest. A narrow one is
    // expected as it is: 1300 - 1000 = 300 us. The wide ones fit the spread plus a quarter plus 1
    // ms: 17 - 1 = 16 ms gives 16 + 4 + 1 = 21 ms, and 40 - 1 = 39 ms gives 39 + 9.75 + 1 = 49.75
    // ms. Two replies are too few to leave the starting value.
    struct Case {
        const char* line;
        std::vector<Clock::duration> lateness;
        Clock::duration margin;
        MarginSource source;
    } cases[] = {
        {"no reply yet", {}, kUnknownDeliveryMargin, MarginSource::Learning},
        {"too few",
         {milliseconds(1), milliseconds(1)},
         kUnknownDeliveryMargin,
         MarginSource::Learning},
        {"at once",
         {microseconds(1000), microseconds(1100), microseconds(1050), microseconds(1300),
          microseconds(1000), microseconds(1200)},
         microseconds(300),
         MarginSource::Learned},
        {"a 16 ms timer",
         {milliseconds(1), milliseconds(9), milliseconds(17), milliseconds(4), milliseconds(12),
          milliseconds(6)},
         milliseconds(21),
         MarginSource::Learned},
        {"a slow relay",
         {milliseconds(1), milliseconds(30), milliseconds(2), milliseconds(5), milliseconds(40),
          milliseconds(3)},
         microseconds(49750),
         MarginSource::Learned},
        {"a little jitter", std::vector<Clock::duration>(6, milliseconds(1)), Clock::duration{},
         MarginSource::Learned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        DeliveryMargin margin;
        margin.Reset(std::nullopt);
        // Were these 50 ms counted, the case of six equal replies would show a spread of 49 ms
        // instead of none.
        margin.Observe(milliseconds(50));  // the first reply's start-up is not the line's
        for (Clock::duration d : c.lateness) margin.Observe(d);
        EXPECT_EQ(margin.Source(), c.source);
        EXPECT_EQ(std::chrono::duration_cast<microseconds>(margin.Current()).count(),
                  std::chrono::duration_cast<microseconds>(c.margin).count());
    }
    // A jump in the spread after it was learned widens the margin at once.
    DeliveryMargin margin;
    margin.Reset(std::nullopt);
    // Eleven replies, because the first after a reset is left out. The rest all took 1 ms, so the
    // spread and the margin are zero.
    for (int k = 0; k < 11; ++k) margin.Observe(milliseconds(1));
    EXPECT_EQ(margin.Current(), Clock::duration{});
    margin.Observe(milliseconds(17));
    // A single late reply is enough: 17 - 1 = 16 ms of spread gives 21 ms, as in the table above.
    EXPECT_EQ(margin.Current(), milliseconds(21));
    // A pseudo-terminal starts at nothing; a reply that came after it was given up makes the
    // usual timer the least margin, however prompt the replies look.
    margin.Reset(std::nullopt, Clock::duration{});
    EXPECT_EQ(margin.Current(), Clock::duration{});
    EXPECT_EQ(margin.Source(), MarginSource::Learning);
    margin.LateReply();
    EXPECT_EQ(margin.Current(), kUnknownDeliveryMargin);
    EXPECT_EQ(margin.Source(), MarginSource::HeldBack);
    // Enough equal replies to bring the margin to zero in the check above; after LateReply they
    // must not lower it.
    for (int k = 0; k < 10; ++k) margin.Observe(milliseconds(1));
    EXPECT_EQ(margin.Current(), kUnknownDeliveryMargin);
    // What the system tells is kept, and what the user states wins.
    margin.Reset(milliseconds(2));
    // With a figure from the system the replies teach nothing, so 40 ms leaves the margin at 2 ms.
    margin.Observe(milliseconds(40));
    EXPECT_EQ(margin.Current(), milliseconds(2));
    EXPECT_EQ(margin.Source(), MarginSource::System);
    margin.State(milliseconds(8));
    EXPECT_EQ(margin.Current(), milliseconds(8));
    EXPECT_EQ(margin.Source(), MarginSource::Stated);
}

// Every failure of a line names its own device: a line setup that fails after another
// device's did must not show that device's text.
TEST(LineFailureTextTest, NamesTheDeviceOfThisFailure) {
    int masters[2], slaves[2];
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(openpty(&masters[i], &slaves[i], nullptr, nullptr, nullptr), 0);
    // Copied into a string at once, because ttyname may reuse its buffer on the next call.
    const std::string first = ttyname(slaves[0]);
    const std::string second = ttyname(slaves[1]);

    gFailLineSetup = true;
    line::TerminalLine a;
    // DriverCode turns the line's result into a driver code and leaves the detail that ErrorText
    // then puts into the text, so ErrorText has to be asked after it.
    EXPECT_EQ(DriverCode(a, a.Open(first)), deLineSetup);
    EXPECT_NE(ErrorText(deLineSetup).find(first), std::string::npos) << ErrorText(deLineSetup);

    // The second line must open properly, so that its failure comes from Configure on an open
    // device and not from Open.
    gFailLineSetup = false;
    line::TerminalLine b;
    ASSERT_EQ(b.Open(second), 0);
    gFailLineSetup = true;
    EXPECT_EQ(DriverCode(b, b.Configure({19200, 2, Parity::None})), deLineSetup);
    gFailLineSetup = false;
    const std::string text = ErrorText(deLineSetup);
    EXPECT_NE(text.find(second), std::string::npos) << text;
    // The colon matters: /dev/pts/1 is also the beginning of /dev/pts/10, and without it the
    // second device's name could be taken for the first's.
    EXPECT_EQ(text.find(first + ":"), std::string::npos) << text;
    EXPECT_NE(text.find(SystemReason(EINVAL)), std::string::npos) << text;

    for (int i = 0; i < 2; ++i) {
        close(masters[i]);
        close(slaves[i]);
    }
}

// A rate must match a constant exactly. 9601 is not rounded to 9600, and 0 is refused although
// termios has B0, which means hanging up.
TEST(SpeedTest, OnlySpeedsWithATermiosConstant) {
    speed_t s;
    for (uint32_t rate : {600u, 1200u, 9600u, 19200u, 115200u})
        EXPECT_TRUE(platform::SpeedConstant(rate, &s)) << rate;
    EXPECT_TRUE(platform::SpeedConstant(9600, &s));
    EXPECT_EQ(s, B9600);
    for (uint32_t rate : {0u, 12345u, 9601u, 250000u})
        EXPECT_FALSE(platform::SpeedConstant(rate, &s)) << rate;
}

// Each case names the flags that must be on and those that must be off, so a setting that leaks
// into another shows up. Odd parity needs both PARENB and PARODD; even parity needs PARENB alone.
TEST(LineSettingsTest, DataBitsStopBitsAndParity) {
    struct {
        uint32_t stopBits;
        platform::Parity parity;
        tcflag_t set, clear;
    } cases[] = {{2, platform::Parity::None, CSTOPB, PARENB | PARODD},
                 {1, platform::Parity::Even, PARENB, CSTOPB | PARODD},
                 {1, platform::Parity::Odd, PARENB | PARODD, CSTOPB}};
    for (const auto& c : cases) {
        termios t{};
        // Starts from the opposite of what is wanted, with 7 data bits, hardware flow control,
        // line mode and echo, so the checks below prove that these are cleared and not merely left
        // unset.
        t.c_cflag = CRTSCTS | CS7;
        t.c_lflag = ICANON | ECHO;
        ASSERT_EQ(platform::MakeLineSettings(&t, {19200, c.stopBits, c.parity}), 0);
        EXPECT_EQ(t.c_cflag & c.set, c.set);
        EXPECT_EQ(t.c_cflag & c.clear, tcflag_t{0});
        // CRTSCTS is in the mask but not in the expected value, so it must be off. CSIZE is masked
        // as a whole because the data bits are a field of several bits, not a single flag.
        EXPECT_EQ(t.c_cflag & (CSIZE | CRTSCTS | CLOCAL | CREAD), tcflag_t{CS8 | CLOCAL | CREAD});
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), tcflag_t{0});
        EXPECT_EQ(cfgetispeed(&t), speed_t{B19200});
    }
    termios t{};
    // MakeLineSettings gives EINVAL both for zero stop bits and for an unknown speed, so its
    // result alone does not say which was wrong.
    EXPECT_EQ(platform::MakeLineSettings(&t, {19200, 0, platform::Parity::None}), EINVAL);
    EXPECT_EQ(platform::MakeLineSettings(&t, {1234, 2, platform::Parity::None}), EINVAL);
    // The line tells the two apart before the terminal is touched.
    line::TerminalLine closed;
    EXPECT_EQ(DriverCode(closed, closed.Configure({19200, 0, Parity::None})), deBadArgument);
    EXPECT_EQ(DriverCode(closed, closed.Configure({1234, 2, Parity::None})), deBadSpeed);
}

// Device rules, with the environment and folders under the test's control.
class DeviceTest : public ::testing::Test {
protected:
    // The variables are cleared before each test because a developer's machine may have them set.
    // The process number in the folder's name keeps test programs running side by side apart.
    void SetUp() override {
        for (const char* v : kVariables) unsetenv(v);
        root = std::filesystem::temp_directory_path() / ("velta-dev-" + std::to_string(getpid()));
        std::filesystem::create_directories(root);
    }
    // Runs after a failed ASSERT in the test body too, so neither variables nor files reach the
    // next test.
    void TearDown() override {
        for (const char* v : kVariables) unsetenv(v);
        std::filesystem::remove_all(root);
    }
    // Creates missing parent folders first, since opening a file for writing does not. An existing
    // file is emptied and written anew.
    void Touch(const std::filesystem::path& p, const std::string& content = {}) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << content;
    }

    // A variable that a test of this fixture sets has to be listed here, or it stays set for the
    // tests after it.
    static constexpr const char* kVariables[] = {"VELTA_COM1",  "VELTA_COM3",  "VELTA_RB310",
                                                 "VELTA_RB320", "VELTA_RB330", "VELTA_RB350_2"};
    std::filesystem::path root;
};

// COM ports count from 1 and ttyS from 0, so COM3 is ttyS2. Of 0x50001 the low 16 bits are 1,
// which is COM1; of 0x10000 they are 0, which no port has.
TEST_F(DeviceTest, ComPortNumberPicksVariableOrTtyS) {
    EXPECT_EQ(ComPortDevice(3).path, "/dev/ttyS2");
    EXPECT_EQ(ComPortDevice(0x50001).path, "/dev/ttyS0") << "only the low 16 bits count";
    setenv("VELTA_COM3", "/tmp/com3", 1);
    EXPECT_EQ(ComPortDevice(3).path, "/tmp/com3");
    setenv("VELTA_COM3", "", 1);
    EXPECT_EQ(ComPortDevice(3).path, "/dev/ttyS2") << "an empty variable counts as unset";

    const DeviceChoice zero = ComPortDevice(0x10000);
    EXPECT_EQ(zero.code, deNoDevice);
    EXPECT_NE(ErrorText(deNoDevice).find("COM0"), std::string::npos);
}

// ttyS12 and ttyS3 both have base 0x300, and the lower number must win; sorting by text would pick
// ttyS12. ttyUSB0 is passed over despite its matching address, and ttyS4, which has no port file,
// is skipped without an error.
TEST_F(DeviceTest, IsaCardIsTheSerialPortWithItsBaseAddress) {
    Touch(root / "sys/ttyS0/port", "0x3F8\n");
    Touch(root / "sys/ttyS12/port", "0x300\n");
    Touch(root / "sys/ttyS3/port", "0x300\n");
    Touch(root / "sys/ttyUSB0/port", "0x300\n");
    Touch(root / "sys/ttyS4/nothing");
    EXPECT_EQ(IsaCardDevice(0x300, "", root / "sys", "/dev").path, "/dev/ttyS3");
    EXPECT_EQ(IsaCardDevice(0x3F8, "", root / "sys", "/dev").path, "/dev/ttyS0");
    EXPECT_EQ(IsaCardDevice(0x2E8, "", root / "sys", "/dev").code, deNoDevice);
    EXPECT_NE(ErrorText(deNoDevice).find("0x2E8"), std::string::npos) << ErrorText(deNoDevice);
    setenv("VELTA_RB310", "/tmp/isa", 1);
    // No port here has base 0x2E8, as just shown, so the path can come only from the variable.
    EXPECT_EQ(IsaCardDevice(0x2E8, "", root / "sys", "/dev").path, "/tmp/isa");
}

// Numbers are compared as numbers: ttyUSB2 comes before ttyUSB10. ttyACM0x is ignored because its
// ending is not a plain number, and ttyACM1 is used only while no ttyUSB is there.
TEST_F(DeviceTest, UsbConverterIsTheLowestTtyUsbThenTtyAcm) {
    EXPECT_EQ(UsbDevice("", root).code, deNoDevice);
    EXPECT_NE(ErrorText(deNoDevice).find("VELTA_RB330"), std::string::npos);
    Touch(root / "ttyACM1");
    Touch(root / "ttyACM0x");
    EXPECT_EQ(UsbDevice("", root).path, (root / "ttyACM1").string());
    Touch(root / "ttyUSB10");
    Touch(root / "ttyUSB2");
    EXPECT_EQ(UsbDevice("", root).path, (root / "ttyUSB2").string());
    setenv("VELTA_RB330", "/tmp/usb", 1);
    EXPECT_EQ(UsbDevice("", root).path, "/tmp/usb");
}

// These cards have no search rule, so without a variable they end in deNoDevice, and the text
// names the variable to set. EuartDevice counts channels from 0 while the variable's name counts
// from 1: channel 1 reads VELTA_RB350_2. Channel 4 is out of range, which is a bad argument and
// not a missing device.
TEST_F(DeviceTest, PciCardsNeedTheirVariables) {
    EXPECT_EQ(PciCardDevice().code, deNoDevice);
    EXPECT_NE(ErrorText(deNoDevice).find("VELTA_RB320"), std::string::npos);
    EXPECT_EQ(EuartDevice(1).code, deNoDevice);
    EXPECT_NE(ErrorText(deNoDevice).find("VELTA_RB350_2"), std::string::npos);
    setenv("VELTA_RB350_2", "/tmp/euart2", 1);
    EXPECT_EQ(EuartDevice(1).path, "/tmp/euart2");
    EXPECT_EQ(EuartDevice(4).code, deBadArgument);
}

// Every serial kind keeps one order: its variable, then the path the program gives, then its
// own rule (a path, or deNoDevice where the rule finds nothing here).
TEST_F(DeviceTest, VariableThenGivenPathThenTheKindsRule) {
    // Each kind is wrapped in a function that takes just the given path, so one loop can test them
    // all. An empty rule means the kind finds nothing here and must answer deNoDevice with an
    // empty path.
    struct Case {
        const char* name;
        const char* variable;
        std::function<DeviceChoice(const std::string&)> choose;
        std::string rule;
    };
    const std::vector<Case> cases = {
        {"COM3", "VELTA_COM3", [](const std::string& g) { return ComPortDevice(3, g); },
         "/dev/ttyS2"},
        {"RB-310", "VELTA_RB310",
         [&](const std::string& g) { return IsaCardDevice(0x2E8, g, root / "sys", "/dev"); }, ""},
        {"RB-320", "VELTA_RB320", [](const std::string& g) { return PciCardDevice(g); }, ""},
        {"RB-330", "VELTA_RB330", [&](const std::string& g) { return UsbDevice(g, root); }, ""},
        {"RB-350", "VELTA_RB350_2", [](const std::string& g) { return EuartDevice(1, g); }, ""},
    };
    const std::string chosen = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2-if00-port0";
    for (const Case& c : cases) {
        const DeviceChoice byRule = c.choose("");
        EXPECT_EQ(byRule.code, c.rule.empty() ? deNoDevice : 0) << c.name;
        EXPECT_EQ(byRule.path, c.rule) << c.name;
        EXPECT_EQ(c.choose(chosen).path, chosen) << c.name;
        EXPECT_EQ(c.choose(chosen).code, 0) << c.name;
        // The given path is still passed in, so this shows that the variable outranks it.
        setenv(c.variable, "/tmp/from-variable", 1);
        EXPECT_EQ(c.choose(chosen).path, "/tmp/from-variable") << c.name;
        unsetenv(c.variable);
    }
    // A given path does not excuse a bad number: the port and channel are checked even when the
    // path would be enough to open.
    EXPECT_EQ(ComPortDevice(0, chosen).code, deNoDevice) << "port 0 stays refused";
    EXPECT_EQ(EuartDevice(4, chosen).code, deBadArgument);
}

// Null and empty both become an empty string, which the device rules take as no path given.
TEST(GivenDeviceTest, ComesAsWindows1250AndLeavesAsUtf8) {
    EXPECT_EQ(GivenDevice(nullptr), "");
    EXPECT_EQ(GivenDevice(""), "");
    EXPECT_EQ(GivenDevice("/dev/ttyUSB0"), "/dev/ttyUSB0");
    // The literal is split because a hex escape takes in all hex digits that follow: \xF8 followed
    // directly by the e of "evodn" would be read as one longer number.
    EXPECT_EQ(GivenDevice("/dev/serial/by-id/usb-P\xF8"
                          "evodn\xEDk_\x9Elut\xFD"),
              "/dev/serial/by-id/usb-Převodník_žlutý");
    EXPECT_EQ(FromCp1250("a\x98"
                         "b"),
              "a?b")
        << "0x98 has no character in Windows-1250";
}

// Goes through the codes up to deDisconnected, so a code added behind it is not covered until the
// bound moves.
TEST(ErrorTextTest, EveryCodeHasItsOwnShortText) {
    std::set<std::string> seen;
    for (int code = 0; code <= deDisconnected; ++code) {
        if (code == 9) continue;
        Fail(-1, {});  // no detail of an earlier open in the way
        const std::string text = ErrorText(code);
        // Measured after conversion, where a character is one byte; in UTF-8 the accented letters
        // would count twice.
        EXPECT_LE(ToCp1250(text).size(), kMaxTextChars) << code;
        EXPECT_TRUE(seen.insert(text).second) << "duplicate text for " << code;
    }
    EXPECT_EQ(ErrorText(deNotAvailable), "Funkce nebo rozhraní není k dispozici.");
    EXPECT_NE(ErrorText(9).find("Neznámý"), std::string::npos) << "9 is never one of ours";
}

// A refused permission has its own code, and its text carries the hint about the dialout group.
// When the text is too long, the path gives way at its front, because its end names the device and
// the hint must survive.
TEST(ErrorTextTest, OpenFailureNamesDeviceReasonAndFits) {
    EXPECT_EQ(OpenFailureCode(EACCES), deAccessDenied);
    EXPECT_EQ(OpenFailureCode(ENOENT), deOpenFailed);
    EXPECT_EQ(OpenFailureText("/dev/ttyS0", ENOENT),
              "Nelze otevřít /dev/ttyS0: zařízení neexistuje.");

    const std::string longPath = "/home/technik/" + std::string(120, 'x') + "/ttyUSB7";
    const std::string text = OpenFailureText(longPath, EACCES);
    EXPECT_LE(ToCp1250(text).size(), kMaxTextChars);
    EXPECT_NE(text.find("dialout"), std::string::npos);
    EXPECT_NE(text.find("x/ttyUSB7"), std::string::npos) << "the end of the path is kept: " << text;
}

// The fallback is recognised by its word "neznámá", so no listed error may contain it. The
// comparison with strerror makes sure that the C library's text is not simply passed on.
TEST(ErrorTextTest, SystemReasonsAreCzechWithANumberedFallback) {
    for (int err : {ENOENT, EACCES, EBUSY, EISDIR, ENOTTY, EIO, ENOSPC, EROFS, ENXIO}) {
        const std::string reason = SystemReason(err);
        EXPECT_EQ(reason.find("neznámá"), std::string::npos) << err << ": " << reason;
        EXPECT_NE(reason, std::strerror(err));
    }
    EXPECT_EQ(SystemReason(EISDIR), "je to složka, ne zařízení");
    EXPECT_EQ(SystemReason(EXDEV), "neznámá chyba systému (číslo " + std::to_string(EXDEV) + ")");
}

// The holder of a lock is found by the device's file system and inode in the kernel's list,
// also past a waiting lock on the same line form.
TEST(LockHolderTest, FindsTheProcessByDeviceAndInode) {
    const std::string dir =
        std::filesystem::temp_directory_path() / ("velta-locks-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string device = dir + "/tty", locks = dir + "/locks";
    std::ofstream(device) << "";
    struct stat info {};
    ASSERT_EQ(stat(device.c_str(), &info), 0);
    char where[64];
    // Written in the form of the kernel's lock list: major and minor in hex with at least two
    // digits, the inode in decimal. Device 8:1 with inode 1234 gives "08:01:1234".
    std::snprintf(where, sizeof where, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    // The first line is a lock on another file, the second is ours, and the third is a process
    // waiting for ours, marked by "->". PID 99 waits and holds nothing, so it must not be
    // reported. Our own PID is used because the expected answer includes the process name, which
    // needs a running process.
    std::ofstream(locks) << "1: POSIX  ADVISORY  WRITE 77 00:00:1 0 EOF\n"
                         << "2: FLOCK  ADVISORY  WRITE " << getpid() << " " << where << " 0 EOF\n"
                         << "2: -> FLOCK  ADVISORY  WRITE 99 " << where << " 0 EOF\n";
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    EXPECT_EQ(platform::LockHolder(device, locks),
              comm + " (PID " + std::to_string(getpid()) + ")");
    // Replaces the list with one that has no lock on our file. No holder and a missing device both
    // give an empty string.
    std::ofstream(locks) << "1: FLOCK  ADVISORY  WRITE 12 00:00:1 0 EOF\n";
    EXPECT_EQ(platform::LockHolder(device, locks), "");
    EXPECT_EQ(platform::LockHolder(dir + "/missing", locks), "");
    std::filesystem::remove_all(dir);
}

TEST(ErrorTextTest, WrittenFromWordZeroInWindows1250) {
    EXPECT_EQ(ToCp1250("Příliš žluťoučký"), "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD");
    EXPECT_EQ(ToCp1250("a\xC3"), "a?") << "a cut UTF-8 sequence";
    EXPECT_EQ(ToCp1250("\xE2\x82\xAC"), "?") << "a character Windows-1250 lacks here";
    uint32_t buffer[128];
    // Filled with something other than zero, so the zero checked behind the text must have been
    // written by the call.
    std::fill(std::begin(buffer), std::end(buffer), 0xFFu);
    Fail(deOpenFailed, "Nelze otevřít /dev/ttyS9: zařízení neexistuje.");
    ASSERT_EQ(WriteErrorText(deOpenFailed, buffer), 0);
    EXPECT_EQ(buffer[0], uint32_t{'N'});
    // Each character takes a whole 32-bit word. The value must be 0xF8 and not 0xFFFFFFF8, which a
    // sign-extended char would give.
    EXPECT_EQ(buffer[10], 0xF8u);  // ř
    const std::string expected = ToCp1250("Nelze otevřít /dev/ttyS9: zařízení neexistuje.");
    EXPECT_EQ(buffer[expected.size()], 0u);
    EXPECT_EQ(WriteErrorText(deOk, nullptr), deBadArgument);
}

}  // namespace
}  // namespace velta::drv
