// The real driver libraries (beside this test in bin/) through the binding and ModuleRequest,
// against peers of the test's own: every line protocol and each of its failures.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>

#include <array>
#include <cstring>
#include <memory>
#include <thread>

#include "drivers/VeltaDriver.h"
#include "drivers/transport/Deadline.h"
#include "link/RBxxx.h"
#include "tests/drivers/Peers.h"

namespace {

// Reply frame to a request frame (its first 8 bytes are the frame) with CRC.
Bytes Reply(const Bytes& frame, uint8_t status, std::array<uint8_t, 5> d) {
    // The address and command are echoed from the request, as the driver checks both. The eight
    // bytes and the two of the CRC make the ten-byte frame the scripts below count on.
    return WithCrc({frame[0], frame[1], status, d[0], d[1], d[2], d[3], d[4]});
}

// These values differ from the A1 to A5 that Request sends, so data that was merely left in place
// can't pass for a reply.
constexpr std::array<uint8_t, 5> kData = {0x11, 'V', 'E', 'L', 'T'};

struct Outcome {
    // The start value is not 0, so a result that ModuleRequest never wrote can't look like
    // success.
    uint8_t result = 0xCC;
    std::array<uint8_t, 5> d{};
};

// The five data bytes go both ways: A1 to A5 are sent in the request, and the same variables come
// back with the reply's data, or with zeros when the exchange fails.
Outcome Request(uint8_t kind, uint32_t handle, uint8_t address = 1,
                uint8_t command = cmdReadIdent) {
    Outcome o;
    o.d = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    MessageBuffer reply{};
    ModuleRequest(kind, handle, address, command, 0, o.d[0], o.d[1], o.d[2], o.d[3], o.d[4],
                  o.result, reply);
    return o;
}

// The count includes the entries for the folder itself and its parent and the descriptor opendir
// uses. They are there on each call, so only the difference between two counts means anything.
int OpenFdCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// The binding is program-wide: each test leaves it empty.
class PeerTest : public ::testing::Test {
protected:
    // DrvDone also runs after a test has closed its own handle; it then just returns a code nobody
    // reads. A test that opens another kind must store it in the member kind, or the library would
    // stay bound here. The variables go too, because they would override the device the next test
    // passes.
    void TearDown() override {
        DrvDone(kind, handle);
        for (const char* v : {"VELTA_COM1", "VELTA_COM2", "VELTA_RB310", "VELTA_RB320",
                              "VELTA_RB330", "VELTA_RB350_2"})
            unsetenv(v);
    }
    uint8_t kind = itCom;
    uint32_t handle = 0;
};

// Each serial ORBIS-2 kind through its variable.
struct KindCase {
    const char* name;
    uint8_t kind;
    const char* variable;
    // For the serial port and the ISA card the first word chooses the device, for itPciEuart it is
    // word 3; the other kinds here leave the block at zero.
    InitParamBlock params;
};

class SerialKindTest : public PeerTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SerialKindTest, OpensItsDeviceSetsTheLineAndExchanges) {
    const KindCase& c = GetParam();
    kind = c.kind;
    PtyPeer peer;
    ASSERT_FALSE(peer.name().empty());
    // The variable must be set before DrvInit, which looks up the device and opens it.
    setenv(c.variable, peer.name().c_str(), 1);
    ASSERT_EQ(DrvInit(kind, handle, c.params), 0) << DrvErrorString(kind, deNoDevice);
    ASSERT_NE(handle, 0u);
    ASSERT_EQ(DrvSetConfig(kind, handle, 19200, 500, 2, 0), 0);

    termios t{};
    // The peer's own descriptor for the same terminal shows the settings the driver made: 19200
    // Bd, eight data bits, no parity, two stop bits, and no line editing, which would hold bytes
    // back until a newline.
    ASSERT_EQ(tcgetattr(peer.slave(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t{B19200});
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_FALSE(t.c_lflag & ICANON);

    // The peer has to be ready before Request, which blocks until a reply or a time-out. Join
    // comes before the look at peer.request, so that the peer has finished with it.
    peer.AnswerOnce(10, [](const Bytes& req) { return std::vector<Bytes>{Reply(req, 0, kData)}; });
    const Outcome o = Request(kind, handle, 1, cmdReadIdent);
    peer.Join();
    EXPECT_EQ(peer.request, WithCrc({1, 200, 0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.d, kData);

    EXPECT_EQ(DrvDone(kind, handle), 0);
    EXPECT_EQ(handle, 0u);
}

// Without the variable the device passed to DrvInit is opened. With it, the variable wins even
// over a device that works: the second DrvInit fails, and its text names the path from the
// variable.
TEST_P(SerialKindTest, OpensTheGivenDeviceUnlessItsVariableIsSet) {
    const KindCase& c = GetParam();
    kind = c.kind;
    PtyPeer peer;
    ASSERT_FALSE(peer.name().empty());
    ASSERT_EQ(DrvInit(kind, handle, c.params, "", peer.name()), 0)
        << DrvErrorString(kind, deOpenFailed);
    peer.AnswerOnce(10, [](const Bytes& req) { return std::vector<Bytes>{Reply(req, 0, kData)}; });
    const Outcome o = Request(kind, handle);
    peer.Join();
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.d, kData);
    ASSERT_EQ(DrvDone(kind, handle), 0);

    setenv(c.variable, "/nonexistent/ttyFromVariable", 1);
    EXPECT_EQ(DrvInit(kind, handle, c.params, "", peer.name()), deOpenFailed);
    EXPECT_NE(DrvErrorString(kind, deOpenFailed).find("ttyFromVariable"), std::string::npos);
}

// The block is zero except for one word, which is all these kinds need to choose their port.
InitParamBlock Word(size_t index, uint32_t value) {
    InitParamBlock p{};
    p[index] = value;
    return p;
}

// The chosen number and the variable's suffix do not always agree: 1 in word 0 reads VELTA_COM1,
// while 1 in word 3 reads VELTA_RB350_2. The name of each case becomes part of the test's name, so
// it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SerialKindTest,
    ::testing::Values(KindCase{"Com", itCom, "VELTA_COM1", Word(0, 1)},
                      KindCase{"IsaCard", itIsaCard, "VELTA_RB310", Word(0, 0x300)},
                      KindCase{"PciCard", itPciCard, "VELTA_RB320", {}},
                      KindCase{"Usb", itUsb, "VELTA_RB330", {}},
                      KindCase{"PciEuart", itPciEuart, "VELTA_RB350_2", Word(3, 1)}),
    [](const auto& p) { return std::string(p.param.name); });

// RBSER against a scripted peer: one case per way a reply can go wrong.
struct ReplyCase {
    const char* name;
    // The script turns the received request into the pieces to write back; an empty list means the
    // peer stays silent.
    Script script;
    int expected;
};

class OrbisSerialTest : public PeerTest {
protected:
    void SetUp() override {
        ASSERT_FALSE(peer.name().empty());
        setenv("VELTA_COM1", peer.name().c_str(), 1);
        ASSERT_EQ(DrvInit(itCom, handle, Word(0, 1)), 0);
        // The wait time is 60 ms, so the cases in which no full reply comes end quickly.
        ASSERT_EQ(DrvSetConfig(itCom, handle, 9600, 60, 2, 0), 0);
    }
    PtyPeer peer;
};

class OrbisReplyCaseTest : public OrbisSerialTest,
                           public ::testing::WithParamInterface<ReplyCase> {};

// On success the data is the module's. On a failure it must be all zeros, so a caller can't
// mistake its own sent bytes for a reply, and the code must have a text of its own rather than the
// general unknown one.
TEST_P(OrbisReplyCaseTest, GivesItsCode) {
    peer.AnswerOnce(10, GetParam().script);
    const Outcome o = Request(itCom, handle);
    peer.Join();
    EXPECT_EQ(o.result, GetParam().expected);
    if (o.result == 0) {
        EXPECT_EQ(o.d, kData);
    } else {
        EXPECT_EQ(o.d, (std::array<uint8_t, 5>{}));
        const std::string text = DrvErrorString(itCom, o.result);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("Neznámý"), std::string::npos) << text;
    }
}

// Wraps a function that builds one reply into a script that sends it in a single piece.
Script Answer(std::function<Bytes(const Bytes&)> make) {
    return [make](const Bytes& req) { return std::vector<Bytes>{make(req)}; };
}

INSTANTIATE_TEST_SUITE_P(
    Replies, OrbisReplyCaseTest,
    ::testing::Values(
        ReplyCase{"Done", Answer([](const Bytes& r) { return Reply(r, 0, kData); }), 0},
        ReplyCase{"DoneInPieces",
                  [](const Bytes& r) {
                      // The ten bytes arrive as three and then seven; the driver must go on
                      // reading until the frame is whole instead of judging the first piece.
                      const Bytes all = Reply(r, 0, kData);
                      return std::vector<Bytes>{Bytes(all.begin(), all.begin() + 3),
                                                Bytes(all.begin() + 3, all.end())};
                  },
                  0},
        ReplyCase{"NoReply", [](const Bytes&) { return std::vector<Bytes>{}; }, deTimeout},
        ReplyCase{"ShortReply", Answer([](const Bytes& r) {
                      Bytes b = Reply(r, 0, kData);
                      // Six of ten bytes arrive and then nothing more, which is told apart from
                      // complete silence: deShortReply here, deTimeout in the case before.
                      b.resize(6);
                      return b;
                  }),
                  deShortReply},
        ReplyCase{"BadCrc", Answer([](const Bytes& r) {
                      Bytes b = Reply(r, 0, kData);
                      // Byte 8 is the first of the two CRC bytes, so the frame has its full length
                      // and correct contents and only the check fails.
                      b[8] ^= 0xFF;
                      return b;
                  }),
                  deBadCrc},
        ReplyCase{"OtherAddress", Answer([](const Bytes& r) {
                      // The CRC is computed over the changed address, so the frame is valid in
                      // itself and only the comparison with the request can refuse it. The next
                      // case does the same with the command.
                      return WithCrc({2, r[1], 0, 1, 2, 3, 4, 5});
                  }),
                  deWrongEcho},
        ReplyCase{"OtherCommand", Answer([](const Bytes& r) {
                      return WithCrc({r[0], 100, 0, 1, 2, 3, 4, 5});
                  }),
                  deWrongEcho},
        ReplyCase{"UnknownCommand", Answer([](const Bytes& r) { return Reply(r, 1, kData); }),
                  deUnknownCommand},
        ReplyCase{"OutOfRange", Answer([](const Bytes& r) { return Reply(r, 2, kData); }),
                  deOutOfRange},
        ReplyCase{"MemoryWrite", Answer([](const Bytes& r) { return Reply(r, 3, kData); }),
                  deMemoryWrite},
        ReplyCase{"OtherStatus", Answer([](const Bytes& r) { return Reply(r, 0x40, kData); }),
                  deRefused}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(OrbisSerialTest, StaleInputIsDiscardedBeforeTheRequest) {
    const Bytes stale = {0xAA, 0x55, 0x01};
    // If these three bytes were kept, the driver would read them as the start of the reply, the
    // frame would be shifted by three and the check would fail.
    ASSERT_EQ(write(peer.master(), stale.data(), stale.size()), 3);
    // Wait until the stale bytes sit in the line's input queue.
    pollfd p{peer.slave(), POLLIN, 0};
    // Without this wait the bytes might arrive only after the driver had emptied its input, and
    // the test would no longer show what it is meant to show.
    ASSERT_EQ(poll(&p, 1, kPeerGuardMs), 1);
    peer.AnswerOnce(10, Answer([](const Bytes& r) { return Reply(r, 0, kData); }));
    const Outcome o = Request(itCom, handle);
    peer.Join();
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.d, kData);
}

// The calls fail one after another for a rate with no standard setting, a third argument of 3, and
// handles that were never given out. A wrong handle is also refused when a request is sent, not
// just when the line is set.
TEST_F(OrbisSerialTest, RefusesLineSettingsItCannotMake) {
    EXPECT_EQ(DrvSetConfig(itCom, handle, 12345, 100, 2, 0), deBadSpeed);
    EXPECT_EQ(DrvSetConfig(itCom, handle, 9600, 100, 3, 0), deBadArgument);
    EXPECT_EQ(DrvSetConfig(itCom, handle + 1, 9600, 100, 2, 0), deBadHandle);
    EXPECT_EQ(Request(itCom, handle + 5).result, deBadHandle);
}

TEST_F(PeerTest, FailedOpensNameTheDeviceAndTheReason) {
    setenv("VELTA_COM1", "/nonexistent/ttyVELTA", 1);
    EXPECT_EQ(DrvInit(itCom, handle, Word(0, 1)), deOpenFailed);
    EXPECT_EQ(DrvErrorString(itCom, deOpenFailed),
              "Nelze otevřít /nonexistent/ttyVELTA: zařízení neexistuje.");

    setenv("VELTA_COM1", "/tmp", 1);
    EXPECT_EQ(DrvInit(itCom, handle, Word(0, 1)), deOpenFailed);
    EXPECT_EQ(DrvErrorString(itCom, deOpenFailed),
              "Nelze otevřít /tmp: je to složka, ne zařízení.");

    // This device opens without trouble but has no terminal settings, so it gets a code other than
    // that of a failed open.
    setenv("VELTA_COM1", "/dev/null", 1);
    EXPECT_EQ(DrvInit(itCom, handle, Word(0, 1)), deNotTerminal);
    EXPECT_NE(DrvErrorString(itCom, deNotTerminal).find("/dev/null"), std::string::npos);

    // VELTA_COM1 is still set here, yet port number 0 must not use it: the text names COM0.
    EXPECT_EQ(DrvInit(itCom, handle, Word(0, 0)), deNoDevice);
    EXPECT_NE(DrvErrorString(itCom, deNoDevice).find("COM0"), std::string::npos);

    // The card kind has no port number to fall back on, so without its variable there is no
    // device, and the text tells the user which variable to set. The handle stays 0 through all
    // these failures.
    kind = itPciCard;
    EXPECT_EQ(DrvInit(itPciCard, handle, {}), deNoDevice);
    EXPECT_NE(DrvErrorString(itPciCard, deNoDevice).find("VELTA_RB320"), std::string::npos);
    EXPECT_EQ(handle, 0u);
}

TEST_F(PeerTest, DeviceWithoutPermissionPointsToDialout) {
    // Permission bits do not stop root, so the refusal could not be produced. For other users mode
    // 0 shuts out even the file's owner.
    if (geteuid() == 0) GTEST_SKIP() << "root opens every device";
    char path[] = "/tmp/velta-noaccess-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    chmod(path, 0);
    setenv("VELTA_COM1", path, 1);
    EXPECT_EQ(DrvInit(itCom, handle, Word(0, 1)), deAccessDenied);
    EXPECT_NE(DrvErrorString(itCom, deAccessDenied).find("dialout"), std::string::npos);
    unlink(path);
}

// A terminal that is not a serial line (a console, a pseudo-terminal) is only borrowed: after
// _Done it has the settings it had before _Init, not the raw line of the exchange.
TEST_P(SerialKindTest, PutsTheTerminalsSettingsBackOnClose) {
    const KindCase& c = GetParam();
    kind = c.kind;
    PtyPeer peer;
    ASSERT_FALSE(peer.name().empty());
    termios before{};
    ASSERT_EQ(tcgetattr(peer.slave(), &before), 0);
    // The test needs a starting state that differs from the raw one, otherwise restored settings
    // would look the same as settings left alone.
    ASSERT_TRUE(before.c_lflag & ICANON) << "a fresh pseudo-terminal is in cooked mode";

    ASSERT_EQ(DrvInit(kind, handle, c.params, "", peer.name()), 0);
    ASSERT_EQ(DrvSetConfig(kind, handle, 115200, 100, 2, 0), 0);
    termios during{};
    ASSERT_EQ(tcgetattr(peer.slave(), &during), 0);
    // This check proves that the driver did change the line, so the equality after DrvDone comes
    // from putting it back.
    ASSERT_FALSE(during.c_lflag & ICANON);
    ASSERT_EQ(DrvDone(kind, handle), 0);

    termios after{};
    ASSERT_EQ(tcgetattr(peer.slave(), &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    // The control characters are compared too, since a raw line uses some of them for its read
    // minimum and timer, which a restored terminal must not keep.
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
}

// One library, several handles at once, and nothing left open after _Done.
TEST(RealLibraryTest, ServesSeveralHandlesAndReleasesThem) {
    char exe[4096];
    // readlink does not end the text with a zero, so the length it returns is what builds the
    // string. The name is then cut after its last slash, which leaves the folder with the
    // libraries.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::string folder(exe, static_cast<size_t>(n));
    folder.resize(folder.rfind('/') + 1);
    void* lib = dlopen((folder + "RBSER.DLL").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto init = reinterpret_cast<VeltaInitWordFn>(dlsym(lib, "RBSER_Init"));
    auto send = reinterpret_cast<VeltaSendFn>(dlsym(lib, "RBSER_Send"));
    auto done = reinterpret_cast<VeltaDoneFn>(dlsym(lib, "RBSER_Done"));
    ASSERT_TRUE(init && send && done);

    PtyPeer one, two;
    // Counted after the library is loaded and both peers exist, so that their descriptors are in
    // both counts and only the driver's own devices can make a difference.
    const int fdsBefore = OpenFdCount();
    setenv("VELTA_COM1", one.name().c_str(), 1);
    setenv("VELTA_COM2", two.name().c_str(), 1);
    uint32_t h1 = 0, h2 = 0;
    ASSERT_EQ(init(&h1, 1, nullptr), 0);
    ASSERT_EQ(init(&h2, 2, nullptr), 0);
    EXPECT_NE(h1, h2);
    EXPECT_NE(h1, 0u);

    // The library takes one byte of the frame per word: address 1, command 100, then zeros. It
    // adds the CRC itself, as the peer still waits for ten bytes.
    uint32_t request[1024] = {1, 100, 0, 0, 0, 0, 0, 0};
    uint32_t reply[1024] = {};
    uint32_t d1 = 0, error = 0;
    two.AnswerOnce(10, Answer([](const Bytes& r) { return Reply(r, 0, {2, 22, 23, 24, 25}); }));
    // The handle opened second is used first, so a library that kept just one current device would
    // fail here. The first data byte comes back in d1 and the other four in reply[0] to reply[3],
    // hence 25 at index 3.
    EXPECT_EQ(send(h2, request, reply, &d1, &error), 0);
    two.Join();
    EXPECT_EQ(d1, 2u);
    EXPECT_EQ(reply[3], 25u);
    one.AnswerOnce(10, Answer([](const Bytes& r) { return Reply(r, 0, {1, 12, 13, 14, 15}); }));
    EXPECT_EQ(send(h1, request, reply, &d1, &error), 0);
    one.Join();
    EXPECT_EQ(d1, 1u);
    EXPECT_EQ(reply[3], 15u);
    EXPECT_EQ(error, 0u);

    // The number must be kept aside because done sets the caller's handle to 0. The copy then
    // shows that a closed handle is refused by both done and send, and that send also puts the
    // code in error.
    const uint32_t closed = h1;
    EXPECT_EQ(done(&h1), 0);
    EXPECT_EQ(h1, 0u);
    uint32_t again = closed;
    EXPECT_EQ(done(&again), deBadHandle);
    EXPECT_EQ(send(closed, request, reply, &d1, &error), deBadHandle);
    EXPECT_EQ(error, uint32_t{deBadHandle});
    EXPECT_EQ(done(&h2), 0);
    EXPECT_EQ(OpenFdCount(), fdsBefore) << "a device stayed open";
    dlclose(lib);
    unsetenv("VELTA_COM1");
    unsetenv("VELTA_COM2");
}

// RBMOD: the Modbus RTU form with function 69.
Bytes Normal(const Bytes& adu, uint8_t status, std::array<uint8_t, 5> d) {
    // The eight bytes announced by 0 and 8 are the module's address, command, status and five data
    // bytes. They repeat the request's bytes 4 and 5, behind the Modbus address and function 0x45,
    // which is 69. With the CRC the reply has 14 bytes.
    return WithCrc({adu[0], 0x45, 0, 8, adu[4], adu[5], status, d[0], d[1], d[2], d[3], d[4]});
}

class ModbusSerialTest : public PeerTest {
protected:
    void SetUp() override {
        kind = itModbusCom;
        ASSERT_FALSE(peer.name().empty());
        setenv("VELTA_COM1", peer.name().c_str(), 1);
        ASSERT_EQ(DrvInit(kind, handle, Word(0, 1)), 0);
        ASSERT_EQ(DrvSetConfig(kind, handle, 9600, 60, 2, 0), 0);
    }
    PtyPeer peer;
};

// A pseudo-terminal drops PARENB, so only the stop bits that follow from the parity show.
TEST_F(ModbusSerialTest, ParityDecidesTheStopBits) {
    // Code 0 means no parity and gets two stop bits; codes 1 and 2 get one. A character thus
    // always takes 11 bits on the line: 1 + 8 + 2 without parity, 1 + 8 + 1 + 1 with it. Code 3 is
    // refused, although the other arguments are valid.
    for (uint32_t code : {0u, 1u, 2u}) {
        ASSERT_EQ(DrvSetConfig(kind, handle, 38400, 100, 2, code), 0);
        termios t{};
        ASSERT_EQ(tcgetattr(peer.slave(), &t), 0);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, code == 0) << code;
        EXPECT_EQ(cfgetospeed(&t), speed_t{B38400});
    }
    EXPECT_EQ(DrvSetConfig(kind, handle, 9600, 100, 2, 3), deBadArgument);
}

TEST_F(ModbusSerialTest, SendsTheAduAndUnpacksTheReply) {
    peer.AnswerOnce(14, Answer([](const Bytes& a) { return Normal(a, 0, {0x12, 1, 2, 3, 4}); }));
    MessageBuffer reply{};
    uint8_t d1 = 0, d2 = 62, d3 = 62, d4 = 0, d5 = 0, result = 0xCC;
    ModuleRequest(kind, handle, 5, cmdReadConfig, 0, d1, d2, d3, d4, d5, result, reply);
    peer.Join();
    // The module's address 5 appears twice, once as the Modbus address and once inside the eight
    // data bytes, followed by the command 102. The two 62s are d2 and d3 of the call; the driver
    // adds the rest.
    EXPECT_EQ(peer.request, WithCrc({5, 0x45, 0, 8, 5, 102, 0, 0, 62, 62, 0, 0}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ((std::array<uint8_t, 5>{d1, d2, d3, d4, d5}),
              (std::array<uint8_t, 5>{0x12, 1, 2, 3, 4}));
}

class ModbusReplyCaseTest : public ModbusSerialTest,
                            public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ModbusReplyCaseTest, GivesItsCode) {
    peer.AnswerOnce(14, GetParam().script);
    const Outcome o = Request(kind, handle, 1, cmdReadStatus);
    peer.Join();
    EXPECT_EQ(o.result, GetParam().expected);
    if (o.result != 0) {
        EXPECT_EQ(o.d, (std::array<uint8_t, 5>{}));
    }
}

// An exception reply echoes the function with its top bit set, 0x45 | 0x80 = 0xC5, then one code.
// With the CRC it has just 5 bytes, so the driver can't wait for the 14 of a normal reply.
Script Exception(uint8_t code) {
    return Answer([code](const Bytes& a) { return WithCrc({a[0], 0xC5, code}); });
}

// Exceptions 1 to 4 have their own codes and 9 shows the general one. A Modbus reply can also be
// correct while the module inside it refuses, as ModuleStatus does with status 3.
INSTANTIATE_TEST_SUITE_P(
    Replies, ModbusReplyCaseTest,
    ::testing::Values(
        ReplyCase{"Done", Answer([](const Bytes& a) { return Normal(a, 0, kData); }), 0},
        ReplyCase{"Exception1", Exception(1), deMbIllegalFunction},
        ReplyCase{"Exception2", Exception(2), deMbIllegalAddress},
        ReplyCase{"Exception3", Exception(3), deMbIllegalValue},
        ReplyCase{"Exception4", Exception(4), deMbDeviceFailure},
        ReplyCase{"Exception9", Exception(9), deMbException},
        ReplyCase{"ModuleStatus", Answer([](const Bytes& a) { return Normal(a, 3, kData); }),
                  deMemoryWrite},
        ReplyCase{"BadCrc", Answer([](const Bytes& a) {
                      Bytes b = Normal(a, 0, kData);
                      // Byte 13 is the last of the 14, the second half of the CRC.
                      b[13] ^= 1;
                      return b;
                  }),
                  deBadCrc},
        ReplyCase{"OtherServer", Answer([](const Bytes&) {
                      // Address 9 answers a request sent to 1, with a valid CRC, so the address
                      // comparison alone must catch it.
                      return WithCrc({9, 0x45, 0, 8, 9, 100, 0, 0, 0, 0, 0, 0});
                  }),
                  deWrongEcho},
        ReplyCase{"OtherFunction", Answer([](const Bytes& a) {
                      // A different function gives deBadReply rather than deWrongEcho: the right
                      // station answered, but not in the form this protocol uses.
                      return WithCrc({a[0], 0x03, 2, 0, 0});
                  }),
                  deBadReply},
        ReplyCase{"OnlyTwoBytes", Answer([](const Bytes& a) {
                      // Two bytes are fewer than the shortest valid reply, which has five, so the
                      // length is what fails, whatever the bytes say.
                      return Bytes{a[0], 0x45};
                  }),
                  deShortReply},
        ReplyCase{"NoReply", [](const Bytes&) { return std::vector<Bytes>{}; }, deTimeout}),
    [](const auto& p) { return std::string(p.param.name); });

// RB340: ORBIS-2 in UDP datagrams on 127.0.0.1.
class UdpTest : public PeerTest {
protected:
    void SetUp() override {
        kind = itLan;
        ASSERT_EQ(DrvInit(kind, handle, Block(peer.port(), 80), "127.0.0.1"), 0);
        ASSERT_EQ(DrvSetConfig(kind, handle, 9600, 1000, 2, 0), 0);
    }
    // Word 1 holds the port, word 2 the timeout and word 3 the IP version; the other words stay 0.
    static InitParamBlock Block(uint32_t port, uint32_t timeout, uint32_t version = 4) {
        InitParamBlock b{};
        b[1] = port, b[2] = timeout, b[3] = version;
        return b;
    }
    // The transaction number is in the first two bytes, high byte first: 1 and 2 give 258.
    static uint16_t Number(const Bytes& d) { return static_cast<uint16_t>(d[0] << 8 | d[1]); }
    // A reply datagram with the given transaction number to the request datagram d.
    static Bytes Datagram(uint16_t number, const Bytes& d, std::array<uint8_t, 5> data,
                          uint8_t status = 0) {
        Bytes out = {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
        // The request's own number is skipped, so Reply sees the serial frame from its address on.
        // The result has 12 bytes, two of the number and ten of the frame.
        const Bytes serial = Reply(Bytes(d.begin() + 2, d.end()), status, data);
        out.insert(out.end(), serial.begin(), serial.end());
        return out;
    }
    UdpPeer peer;
};

TEST_F(UdpTest, ExchangesOneDatagramEachWay) {
    peer.AnswerOnce(
        [](const Bytes& d) { return std::vector<Bytes>{Datagram(Number(d), d, kData)}; });
    const Outcome o = Request(kind, handle, 1, cmdReadIdent);
    peer.Join();
    ASSERT_EQ(peer.request.size(), 12u);
    EXPECT_EQ(Bytes(peer.request.begin() + 2, peer.request.end()),
              WithCrc({1, 200, 0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.d, kData);
}

TEST_F(UdpTest, LateAndForeignDatagramsAreNeverTakenForTheReply) {
    // The first request goes unanswered; its reply arrives late, during the second exchange,
    // ahead of a datagram of the wrong length, one with a bad CRC and finally the right one.
    peer.AnswerOnce([](const Bytes&) { return std::vector<Bytes>{}; });
    EXPECT_EQ(Request(kind, handle).result, deTimeout);
    peer.Join();
    // Read only after Join, when the peer has stored the request that stayed unanswered.
    const uint16_t first = Number(peer.request);

    peer.AnswerOnce([first](const Bytes& d) {
        Bytes shortOne = Datagram(Number(d), d, {9, 9, 9, 9, 9});
        shortOne.pop_back();
        Bytes damaged = Datagram(Number(d), d, {8, 8, 8, 8, 8});
        // Byte 5 is the first data byte, after two of the number and three of address, command and
        // status. The CRC is left as it was, so it no longer matches.
        damaged[5] ^= 0x10;
        // The four datagrams carry different data, 7s, 9s, 8s and kData, so a wrong choice would
        // show which one was taken. The driver must skip the first three within the same wait and
        // still accept the fourth.
        return std::vector<Bytes>{Datagram(first, d, {7, 7, 7, 7, 7}), shortOne, damaged,
                                  Datagram(Number(d), d, kData)};
    });
    const Outcome o = Request(kind, handle);
    peer.Join();
    // The number grows by one with each request, even after a time-out. The cast keeps the
    // comparison right when it wraps from 65535 to 0.
    EXPECT_EQ(Number(peer.request), static_cast<uint16_t>(first + 1));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.d, kData);
}

TEST_F(UdpTest, OnlyAnEarlierRequestsReplyIsATimeOut) {
    peer.AnswerOnce([](const Bytes& d) {
        // The datagram is valid apart from its number, one less than expected. It must be ignored,
        // not reported as an error, so the exchange ends as if nothing had come.
        return std::vector<Bytes>{Datagram(static_cast<uint16_t>(Number(d) - 1), d, kData)};
    });
    EXPECT_EQ(Request(kind, handle).result, deTimeout);
}

// A datagram with the right number is still checked like a serial frame. Status 2 gives the same
// code as on the line, and a frame from module 3 is refused although its number and CRC are
// correct.
TEST_F(UdpTest, ModuleRefusalAndWrongEchoAsOnTheSerialLine) {
    peer.AnswerOnce(
        [](const Bytes& d) { return std::vector<Bytes>{Datagram(Number(d), d, kData, 2)}; });
    EXPECT_EQ(Request(kind, handle).result, deOutOfRange);
    peer.Join();
    peer.AnswerOnce([](const Bytes& d) {
        Bytes wrong = d;
        wrong[2] = 3;  // another module's address
        return std::vector<Bytes>{Datagram(Number(d), wrong, kData)};
    });
    EXPECT_EQ(Request(kind, handle).result, deWrongEcho);
}

TEST_F(PeerTest, LanInitRefusesBadAddressesAndParameters) {
    kind = itLan;
    // The list has an octet above 255, an IPv6 address, a host name, an empty text and a trailing
    // space. Only a plain dotted IPv4 address is accepted, and the error text quotes the refused
    // one, so that a stray space can be seen.
    for (const char* text : {"300.1.2.3", "::1", "localhost", "", "127.0.0.1 "}) {
        InitParamBlock b{};
        b[1] = 5000, b[2] = 100, b[3] = 4;
        EXPECT_EQ(DrvInit(kind, handle, b, text), deBadIpAddress) << text;
        EXPECT_NE(DrvErrorString(kind, deBadIpAddress).find(std::string("„") + text + "“"),
                  std::string::npos);
    }
    InitParamBlock b{};
    // The address is valid here, so the version 6 alone causes the refusal. Below, version 4 is
    // put back and the port takes the blame: 0 and 70000 both lie outside 1 to 65535.
    b[1] = 5000, b[2] = 100, b[3] = 6;
    EXPECT_EQ(DrvInit(kind, handle, b, "127.0.0.1"), deNotAvailable);
    b[3] = 4, b[1] = 0;
    EXPECT_EQ(DrvInit(kind, handle, b, "127.0.0.1"), deBadArgument);
    b[1] = 70000;
    EXPECT_EQ(DrvInit(kind, handle, b, "127.0.0.1"), deBadArgument);
    EXPECT_EQ(handle, 0u);
}

TEST_F(PeerTest, LanPortWithoutListenerIsRefused) {
    kind = itLan;
    uint16_t port;
    {
        // The peer lives only inside this block. Its port was just in use and is free again
        // afterwards, so nobody should be listening there.
        UdpPeer gone;
        port = gone.port();
    }
    InitParamBlock b{};
    b[1] = port, b[2] = 2000, b[3] = 4;
    // Opening succeeds without a listener because UDP has no connection to set up. The refusal
    // comes back only once a datagram has been sent.
    ASSERT_EQ(DrvInit(kind, handle, b, "127.0.0.1"), 0);
    EXPECT_EQ(Request(kind, handle).result, deConnectionRefused);
}

// A late reply on a serial line: the peer answers every request 50 ms after the wait time,
// so each reply arrives while the next request waits. Reads of configuration bytes, one after
// another, with a status read now and then.
constexpr uint32_t kLateWaitMs = 100;

// Different addresses always give different values, because multiplying by 3 modulo 256 never maps
// two bytes to one. Byte 10 gives 37 and byte 11 gives 40, so a reply to the wrong read shows in
// its data.
uint8_t ByteValue(uint8_t low) { return static_cast<uint8_t>(low * 3 + 7); }

// The module's reply frame to frame f (8 bytes): byte reads give ByteValue, status reads kData.
Bytes ModuleReply(const uint8_t* f) {
    if (f[1] == cmdReadStatus)
        return {f[0], f[1], 0, kData[0], kData[1], kData[2], kData[3], kData[4]};
    // The requested addresses f[4] and f[5] are echoed beside the value, so the reader can tell
    // which request the reply belongs to.
    return {f[0], f[1], 0, 0, f[4], f[5], ByteValue(f[4]), 0};
}

struct LineCase {
    const char* name;
    uint8_t kind;
    // The number of bytes the peer collects before it answers: 10 for an ORBIS-2 frame, 14 for the
    // same data inside Modbus.
    size_t requestSize;
    std::function<Bytes(const Bytes&)> answer;
};

const LineCase kLines[] = {
    {"Orbis", itCom, 10, [](const Bytes& r) { return WithCrc(ModuleReply(r.data())); }},
    {"Modbus", itModbusCom, 14,
     [](const Bytes& a) {
         // The four leading bytes are the Modbus header; the frame for the module starts at offset
         // 4 of the request, and its reply goes behind a header of the same length.
         Bytes b = {a[0], 0x45, 0, 8};
         const Bytes r = ModuleReply(a.data() + 4);
         b.insert(b.end(), r.begin(), r.end());
         return WithCrc(b);
     }},
};

class LateReplyTest : public PeerTest, public ::testing::WithParamInterface<LineCase> {
protected:
    // The device goes in through DrvInit, not through a variable, so the same code serves both
    // libraries.
    void Open(LoopPeer& peer, uint32_t waitMs) {
        kind = GetParam().kind;
        ASSERT_FALSE(peer.name().empty());
        ASSERT_EQ(DrvInit(kind, handle, Word(0, 1), "", peer.name()), 0);
        ASSERT_EQ(DrvSetConfig(kind, handle, 9600, waitMs, 2, 0), 0);
    }
    // One read of byte low (or of the status); counts a success with another request's data.
    int Read(uint8_t low, bool status, int* wrong) {
        uint8_t d1 = 0, d2 = low, d3 = low, d4 = 0, d5 = 0, result = 0xCC;
        MessageBuffer reply{};
        ModuleRequest(kind, handle, 1, status ? cmdReadStatus : cmdReadConfig, 0, d1, d2, d3, d4,
                      d5, result, reply);
        if (result == 0) {
            // A success is right only if the echoed addresses and the value fit this very request.
            // A failure is not counted as wrong, since a late line may well time out; only foreign
            // data is an error here.
            const bool right = status ? std::array<uint8_t, 5>{d1, d2, d3, d4, d5} == kData
                                      : d2 == low && d3 == low && d4 == ByteValue(low);
            if (!right) ++*wrong;
        }
        return result;
    }
};

TEST_P(LateReplyTest, IsNeverTakenForTheNextRequestsReply) {
    LoopPeer peer(GetParam().requestSize, GetParam().answer);
    Open(peer, kLateWaitMs);
    // At 150 ms each reply misses its own 100 ms wait and comes in during whatever follows.
    peer.delayMs = kLateWaitMs + 50;
    int wrong = 0;
    for (uint8_t i = 0; i < 8; ++i) {
        const int result = Read(static_cast<uint8_t>(10 + i), i % 3 == 2, &wrong);
        // Success is allowed as well, as long as its data is right; the counter checks that. What
        // matters is that no reply is credited to another request.
        EXPECT_TRUE(result == 0 || result == deTimeout || result == deWrongEcho) << result;
    }
    EXPECT_EQ(wrong, 0) << "a late reply was taken for another request's";

    peer.delayMs = 0;
    // With the delay gone, each read must succeed at once, including the change to a status read
    // and back; nothing of the late phase may stay in the way.
    for (uint8_t i = 0; i < 6; ++i) {
        EXPECT_EQ(Read(static_cast<uint8_t>(40 + i), i == 3, &wrong), 0) << "read " << int(i);
    }
    EXPECT_EQ(wrong, 0);
}

// A reply up to three wait times late: the failed pair is held until such a reply is in and
// read away, so it never passes for the answer to the next read of another byte. Reads of
// one pair only, so that the peer (which answers one request at a time) is idle whenever a
// request comes and every reply is exactly its delay late.
TEST_P(LateReplyTest, UpToThreeWaitTimesLateIsNeverTaken) {
    LoopPeer peer(GetParam().requestSize, GetParam().answer);
    Open(peer, kLateWaitMs);
    int wrong = 0;
    uint8_t low = 10;
    // The delays all exceed two wait times of 100 ms and go up to three. The address rises with
    // each read, 10 to 21 over the twelve reads, so a reply taken for a later one would carry the
    // wrong address and value.
    for (const int delay : {215, 250, 300}) {
        peer.delayMs = delay;
        for (int i = 0; i < 4; ++i) {
            const int result = Read(low++, false, &wrong);
            EXPECT_NE(result, 0) << "a reply " << delay << " ms late within a 100 ms wait";
        }
        EXPECT_EQ(wrong, 0) << "replies " << delay << " ms late were taken for later reads";
    }
    peer.delayMs = 0;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Read(low++, false, &wrong), 0) << "read " << i;
    EXPECT_EQ(wrong, 0);
}

// A line that never falls quiet holds back the failed pair only: its request is not sent and
// gives a time-out, while another command goes out at once.
TEST_P(LateReplyTest, OnlyTheFailedAddressAndCommandIsHeldBack) {
    LoopPeer peer(GetParam().requestSize, GetParam().answer);
    Open(peer, 40);
    peer.chatter = true;
    int wrong = 0;
    // This request does go out, and the noise spoils its reply. From then on, its address and
    // command count as failed.
    EXPECT_NE(Read(5, false, &wrong), 0) << "noise ahead of the reply";
    EXPECT_EQ(Read(6, false, &wrong), deTimeout);
    EXPECT_EQ(peer.requests, 1) << "the held request went out";
    EXPECT_NE(Read(0, true, &wrong), 0);
    // The peer counts requests on its own side, so the number may rise a little later than Read
    // returns. The loop gives it up to 500 times 10 ms, 5 seconds, and ends as soon as the second
    // request is seen.
    for (int i = 0; i < 500 && peer.requests < 2; ++i) usleep(10000);
    EXPECT_EQ(peer.requests, 2) << "another command must not be held back";

    peer.chatter = false;
    // Holding back is not permanent: the same command that was refused above goes out again and
    // must bring the right value.
    EXPECT_EQ(Read(7, false, &wrong), 0) << "once the line is quiet the pair goes again";
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, LateReplyTest, ::testing::ValuesIn(kLines),
                         [](const auto& p) { return std::string(p.param.name); });

// The early give-up for a silent address, at its edge. At 600 Bd a character takes 18.3 ms,
// so the point where a reply's first byte must be in (end of sending + wait time - the rest
// of the shortest reply) lies 165 ms (ORBIS-2, 10 bytes) or 73 ms (Modbus RTU, a 5-byte
// exception) before the end of the wait. The peer paces its bytes one character time apart
// as a real line does, the first one 40 ms before or after that point.
constexpr uint32_t kEdgeRate = 600;
constexpr uint32_t kEdgeWaitMs = 500;

struct EdgeCase {
    const char* name;
    uint8_t kind;
    size_t requestSize;
    // The driver can't know which reply will come, so it reckons with the shortest possible one:
    // ten bytes for ORBIS-2, five for a Modbus exception.
    size_t shortestReply;
    int firstByteFromPointMs;  // < 0: in before the point
    std::function<Bytes(const Bytes&)> answer;
    int result;  // what the exchange gives; a late start would have been deShortReply
};

Bytes ModbusNormal(const Bytes& a) {
    Bytes b = {a[0], 0x45, 0, 8};
    const Bytes r = ModuleReply(a.data() + 4);
    b.insert(b.end(), r.begin(), r.end());
    return WithCrc(b);
}

class EarlyGiveUpTest : public PeerTest, public ::testing::WithParamInterface<EdgeCase> {
protected:
    void SetUp() override {
        kind = GetParam().kind;
        ASSERT_FALSE(peer.name().empty());
        ASSERT_EQ(DrvInit(kind, handle, Word(0, 1), "", peer.name()), 0);
        // The low rate stretches a character to 18.3 ms, which makes the moments before and after
        // the give-up point wide enough to hit reliably.
        ASSERT_EQ(DrvSetConfig(kind, handle, kEdgeRate, kEdgeWaitMs, 2, 0), 0);
    }
    // The peer answers the next request with answer's bytes, the first one firstAfter past the
    // end of the request on the line, each further one a character time later.
    void AnswerPaced(std::chrono::microseconds firstAfter,
                     std::function<Bytes(const Bytes&)> answer) {
        const size_t size = GetParam().requestSize;
        peer.AnswerOnce(size, [fd = peer.master(), size, firstAfter, answer](const Bytes& r) {
            using velta::drv::LineTime;
            // A pseudo-terminal hands the request over at once, but a real line would be busy
            // sending it. The peer adds that time, 10 characters or about 183 ms for ORBIS-2, so
            // its pauses count from the same moment as the driver's.
            const auto lineFree = std::chrono::steady_clock::now() + LineTime(size, kEdgeRate);
            const Bytes bytes = answer(r);
            for (size_t k = 0; k < bytes.size(); ++k) {
                // Each byte waits for a time computed from the start, not from the byte before, so
                // delays of single writes do not add up.
                std::this_thread::sleep_until(lineFree + firstAfter + k * LineTime(1, kEdgeRate));
                if (write(fd, &bytes[k], 1) != 1) break;
            }
            // The bytes have already been written one by one, so nothing is left for the peer to
            // send.
            return std::vector<Bytes>{};
        });
    }
    uint8_t ReadByte(uint8_t low, uint8_t* value) {
        uint8_t d1 = 0, d2 = low, d3 = low, d4 = 0, d5 = 0, result = 0xCC;
        MessageBuffer reply{};
        ModuleRequest(kind, handle, 1, cmdReadConfig, 0, d1, d2, d3, d4, d5, result, reply);
        *value = d4;
        return result;
    }
    PtyPeer peer;
};

TEST_P(EarlyGiveUpTest, FailsOnlyAReplyThatCouldNotCompleteInTime) {
    const EdgeCase& c = GetParam();
    // With a wait of 500 ms the last moment for the first byte is 500 - 165 = 335 ms for ORBIS-2
    // and 500 - 73 = 427 ms for Modbus, counted from the end of sending.
    const auto point = std::chrono::milliseconds(kEdgeWaitMs) -
                       velta::drv::LineTime(c.shortestReply - 1, kEdgeRate);
    const auto first = std::chrono::duration_cast<std::chrono::microseconds>(
        point + std::chrono::milliseconds(c.firstByteFromPointMs));
    AnswerPaced(first, c.answer);
    uint8_t value = 0;
    EXPECT_EQ(ReadByte(12, &value), c.result);
    // The peer must be through with its script before it gets the next one.
    peer.Join();
    if (c.result != deTimeout) return;

    // The reply given up on is still on its way: the quiet rule keeps it from being taken for
    // the next request to the same module and command.
    AnswerPaced(std::chrono::milliseconds(2), GetParam().answer);
    EXPECT_EQ(ReadByte(13, &value), 0);
    // Byte 13 gives 46, the abandoned reply for byte 12 would have given 43, so a mix-up shows in
    // the value.
    EXPECT_EQ(value, ByteValue(13));
    peer.Join();
}

// ORBIS-2 starts at 295 ms and ends at 460 ms, within 500, or starts at 375 ms and would end at
// 540 ms. The normal Modbus reply of 14 bytes needs 238 ms after its first byte, so it starts 200
// ms before the point, at about 227 ms, and ends at 465 ms.
INSTANTIATE_TEST_SUITE_P(
    Lines, EarlyGiveUpTest,
    ::testing::Values(
        EdgeCase{"OrbisJustInTime", itCom, 10, 10, -40,
                 [](const Bytes& r) { return WithCrc(ModuleReply(r.data())); }, 0},
        EdgeCase{"OrbisTooLate", itCom, 10, 10, 40,
                 [](const Bytes& r) { return WithCrc(ModuleReply(r.data())); }, deTimeout},
        EdgeCase{"ModbusExceptionJustInTime", itModbusCom, 14, 5, -40,
                 [](const Bytes& a) {
                     return WithCrc({a[0], 0x80 | 0x45, 1});
                 },
                 deMbIllegalFunction},
        EdgeCase{"ModbusNormalStartedEarlyEnough", itModbusCom, 14, 5, -200, ModbusNormal, 0},
        EdgeCase{"ModbusTooLate", itModbusCom, 14, 5, 40, ModbusNormal, deTimeout}),
    [](const auto& p) { return std::string(p.param.name); });

// A USB converter pulled out and plugged in again: the pseudo-terminal behind a symbolic link
// goes away, and a new one comes under the same link.
class UnplugTest : public PeerTest, public ::testing::WithParamInterface<LineCase> {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into this array, which is why it can't be a literal. Each
        // test gets its own folder, so parallel runs do not share a link.
        char dir[] = "/tmp/velta-unplug-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        link = folder + "/serial-by-id-converter";
    }
    void TearDown() override {
        // The device is closed first, through the base class. The folder must be empty before
        // rmdir can remove it, so both possible links go before it.
        PeerTest::TearDown();
        unlink(link.c_str());
        unlink((link + ".new").c_str());
        rmdir(folder.c_str());
    }
    void PlugIn(const PtyPeer& peer) {
        unlink((link + ".new").c_str());
        ASSERT_EQ(symlink(peer.name().c_str(), (link + ".new").c_str()), 0);
        // The new link is made under another name and renamed over the old one, which replaces it
        // in a single step. The path never points to nothing in between, and it does not matter
        // whether an old link exists.
        ASSERT_EQ(rename((link + ".new").c_str(), link.c_str()), 0);
    }
    Outcome Exchange(PtyPeer& peer) {
        const auto answer = GetParam().answer;
        peer.AnswerOnce(GetParam().requestSize,
                        [answer](const Bytes& r) { return std::vector<Bytes>{answer(r)}; });
        Outcome o = Request(kind, handle, 1, cmdReadStatus);
        peer.Join();
        return o;
    }
    std::string folder;
    std::string link;
};

TEST_P(UnplugTest, HasItsOwnTextAndTheNextRequestReopensTheSamePath) {
    kind = GetParam().kind;
    auto peer = std::make_unique<PtyPeer>();
    PlugIn(*peer);
    ASSERT_EQ(DrvInit(kind, handle, Word(0, 1), "", link), 0);
    ASSERT_EQ(DrvSetConfig(kind, handle, 19200, 200, 2, 0), 0);
    ASSERT_EQ(Exchange(*peer).result, 0);

    // Destroying the peer closes its side, which hangs up the terminal. The link stays and points
    // to a device that is gone.
    peer.reset();  // pulled out
    EXPECT_EQ(Request(kind, handle, 1, cmdReadStatus).result, deDisconnected);
    const std::string text = DrvErrorString(kind, deDisconnected);
    EXPECT_NE(text.find("odpojen"), std::string::npos) << text;
    EXPECT_NE(text.find("serial-by-id-converter"), std::string::npos) << text;
    // Now the link disappears too, as it does when the system notices the removal. The driver must
    // report the same code whether the old device is dead or its path can't be opened.
    unlink(link.c_str());
    EXPECT_EQ(Request(kind, handle, 1, cmdReadStatus).result, deDisconnected) << "still away";

    peer = std::make_unique<PtyPeer>();
    PlugIn(*peer);
    // No DrvInit comes before this exchange: the handle from the start is used again, and the
    // driver opens the path once more by itself. The link now leads to another pseudo-terminal, so
    // the path given at the start is what counts, not the device it then led to.
    const Outcome o = Exchange(*peer);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.d, kData);
    termios t{};
    // The new terminal starts with settings of its own, so 19200 Bd and two stop bits can be there
    // only because the driver set them again when it reopened the device.
    ASSERT_EQ(tcgetattr(peer->slave(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t{B19200}) << "the line settings come back with the device";
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, true);
}

INSTANTIATE_TEST_SUITE_P(Lines, UnplugTest, ::testing::ValuesIn(kLines),
                         [](const auto& p) { return std::string(p.param.name); });

// The text of a code as a library gives it, read back from Windows-1250 as far as ASCII goes.
std::string LibraryText(VeltaErrorFn error, int code) {
    uint32_t buffer[128] = {};
    error(code, buffer);
    std::string text;
    // The library writes one character per word and ends with a zero; the limit of 128 words keeps
    // the loop inside the buffer if that zero does not come.
    for (size_t i = 0; i < 128 && buffer[i] != 0; ++i) text.push_back(static_cast<char>(buffer[i]));
    return text;
}

// A serial device belongs to one handle: a second handle, another library and another
// process are refused with deBusy, and the text names who holds it.
TEST(ExclusiveOpenTest, SecondOpenIsRefusedAndNamesTheHolder) {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::string folder(exe, static_cast<size_t>(n));
    folder.resize(folder.rfind('/') + 1);
    // Two different libraries are loaded side by side, so the refusal can't rest on a list that
    // one of them keeps in its own memory.
    void* orbis = dlopen((folder + "RBSER.DLL").c_str(), RTLD_NOW | RTLD_LOCAL);
    void* modbus = dlopen((folder + "RBMOD.DLL").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(orbis && modbus) << dlerror();
    auto init = reinterpret_cast<VeltaInitWordFn>(dlsym(orbis, "RBSER_Init"));
    auto done = reinterpret_cast<VeltaDoneFn>(dlsym(orbis, "RBSER_Done"));
    auto error = reinterpret_cast<VeltaErrorFn>(dlsym(orbis, "RBSER_Error"));
    auto initModbus = reinterpret_cast<VeltaInitWordFn>(dlsym(modbus, "RBMOD_Init"));
    ASSERT_TRUE(init && done && error && initModbus);

    PtyPeer peer;
    // Taken before the fork, so it is this process's number that the child must find in its text.
    const std::string me = "(PID " + std::to_string(getpid()) + ")";
    uint32_t first = 0, second = 0;
    ASSERT_EQ(init(&first, 1, peer.name().c_str()), 0);
    // The port number 2 differs from the first call's 1, but the path is the same; the device
    // decides, not the number. The second handle stays 0.
    EXPECT_EQ(init(&second, 2, peer.name().c_str()), deBusy);
    EXPECT_EQ(second, 0u);
    const std::string text = LibraryText(error, deBusy);
    EXPECT_NE(text.find(peer.name()), std::string::npos) << text;
    EXPECT_NE(text.find(me), std::string::npos) << text;
    EXPECT_EQ(initModbus(&second, 1, peer.name().c_str()), deBusy);

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The child has its own process number but a copy of the loaded library, so it can call init
    // directly. It reports through the pipe, because a test expectation failing there would not
    // reach this process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint32_t h = 0;
        const int32_t r = init(&h, 3, peer.name().c_str());
        const std::string t = std::to_string(r) + " " + LibraryText(error, r);
        if (write(pipeFds[1], t.data(), t.size()) < 0) _exit(2);
        // Leaves the child at once, without running the parent's exit handlers or the remaining
        // tests a second time.
        _exit(0);
    }
    // The parent must close its copy of the writing end, or the reading loop below would never see
    // the end of the data.
    close(pipeFds[1]);
    std::string fromChild;
    char c;
    while (read(pipeFds[0], &c, 1) == 1) fromChild.push_back(c);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the code for busy, followed by the word Port.
    EXPECT_EQ(fromChild.rfind(std::to_string(deBusy) + " Port ", 0), 0u) << fromChild;
    EXPECT_NE(fromChild.find(me), std::string::npos) << "the other process is named: " << fromChild;

    EXPECT_EQ(done(&first), 0);
    // After the first handle is closed, the same device opens under the number that was refused
    // before, so the hold ends with done and not with the process.
    EXPECT_EQ(init(&second, 2, peer.name().c_str()), 0) << "closing gives the port free";
    EXPECT_EQ(done(&second), 0);
    dlclose(modbus);
    dlclose(orbis);
}

}  // namespace
