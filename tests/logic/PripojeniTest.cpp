/*
 * Tests the path from the connection dialog's entries to an open link. ConnectModule checks and
 * normalises a ConnectionEntries, writes the normalised texts back into it, stores values in
 * TData, opens the driver and identifies the module, reporting progress to a sink. The tests
 * follow that order: the conversions, refusals before the driver is opened, failed opens, then
 * real connections to the simulator over a serial line and UDP. The last ones cover which serial
 * device is offered for a port and remembered. Environment variables redirect ports, so the tests
 * set and clear them around the calls.
 */
#include <dirent.h>

#include "SimFixture.h"

namespace {

// The count includes the "." and ".." entries and the descriptor opendir itself uses, so just the
// difference between two calls means anything. It is 0 if the directory cannot be opened.
int OpenFdCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

}  // namespace

// Codes outside 0 to 8 fall back to 9600 Bd, and a speed not in the table, such as 14400, gets
// code 4, which is 9600. The base address is padded to three hexadecimal digits but not cut to
// them: 5 gives 005h and 0xFFFF gives FFFFh.
TEST(ConnectionConversions, SpeedWaitAndParity) {
    EXPECT_EQ(SpeedCodeToBaud(0), 600u);
    EXPECT_EQ(SpeedCodeToBaud(8), 115200u);
    EXPECT_EQ(SpeedCodeToBaud(9), 9600u);
    EXPECT_EQ(SpeedCodeToBaud(255), 9600u);  // no selection
    EXPECT_EQ(BaudToSpeedCode(115200), 8);
    EXPECT_EQ(BaudToSpeedCode(600), 0);
    EXPECT_EQ(BaudToSpeedCode(14400), 4);
    EXPECT_EQ(SpeedCodeToWaitTime(0), 1000u);
    EXPECT_EQ(SpeedCodeToWaitTime(1), 1000u);
    EXPECT_EQ(SpeedCodeToWaitTime(2), 500u);
    EXPECT_EQ(SpeedCodeToWaitTime(255), 500u);
    EXPECT_EQ(ParityToDriverCode(0), 1u);
    EXPECT_EQ(ParityToDriverCode(1), 2u);
    EXPECT_EQ(ParityToDriverCode(2), 0u);
    EXPECT_EQ(ParityToDriverCode(-1), 1u);
    EXPECT_EQ(FormatBaseAddress(768), "300h");
    EXPECT_EQ(FormatBaseAddress(0x2A0), "2A0h");
    EXPECT_EQ(FormatBaseAddress(5), "005h");
    EXPECT_EQ(FormatBaseAddress(0xFFFF), "FFFFh");
}

TEST(ConnectionEntryChecks, RefusalsBeforeTheDriverIsOpened) {
    ModuleSession session;
    struct Case {
        const char* name;
        int kind;
        const char *ip, *port, *timeout;
        const char* text;
    };
    const Case cases[] = {
        {"empty IP", itLan, "", "5000", "2000", "Neplatná IP adresa"},
        {"negative port", itLan, "127.0.0.1", "-1", "2000", "Neplatný UDP port"},
        {"port too big", itLan, "127.0.0.1", "65536", "2000", "Neplatný UDP port"},
        {"port text", itLan, "127.0.0.1", "x", "2000", "Neplatný UDP port"},
        {"timeout too big", itLan, "127.0.0.1", "0", "65536", "Neplatný UDP timeout"},
        {"timeout empty", itLan, "127.0.0.1", "0", "", "Neplatný UDP timeout"},
        {"no kind", -1, "", "", "", "Neznámý typ rozhraní"},
        {"kind 7", 7, "", "", "", "Neznámý typ rozhraní"},
    };
    for (const Case& c : cases) {
        TData data;
        ConnectionEntries e;
        e.moduleAddress = "1";
        e.portOrAddress = c.ip;
        e.udpPort = c.port;
        e.udpTimeout = c.timeout;
        e.kind = c.kind;
        e.speed = 4;
        RecordingSink sink;
        ConnectModule(session, data, e, sink);
        EXPECT_EQ(sink.Last(), c.text) << c.name;
        EXPECT_FALSE(data.Connected) << c.name;
        // The kind is stored even when it is then refused, so -1 ends up as 255.
        EXPECT_EQ(data.InterfaceType, static_cast<uint8_t>(c.kind)) << c.name;
    }
    // Values that passed their check stay stored.
    TData data;
    // The IP address and the port pass and are stored before the timeout of 70000 is refused; the
    // timeout stays at 2000.
    ConnectionEntries e{"1", "127.0.0.5", "6000", "70000", 4, itLan, 0, 0, std::nullopt};
    RecordingSink sink;
    ConnectModule(session, data, e, sink);
    EXPECT_EQ(data.IpAddress, "127.0.0.5");
    EXPECT_EQ(data.UdpPort, 6000);
    EXPECT_EQ(data.UdpTimeout, 2000);
}

TEST(ConnectionEntryChecks, NumbersAreNormalisedAndShownBack) {
    ModuleSession session;
    struct Case {
        int kind;
        const char *address, *edit2;
        const char *address_shown, *edit2_shown;
        uint32_t word0;
    };
    // No device answers for these; only what is stored and shown before DrvInit counts.
    unsetenv("VELTA_RB310");
    // Out-of-range numbers wrap instead of being refused: address 300 becomes 300 - 256 = 44, -1
    // becomes 255, and port 70000 becomes 70000 - 65536 = 4464. "$10" is read as hexadecimal 16.
    // An ISA address needs valid hexadecimal digits and exactly one closing h; otherwise 300h is
    // taken.
    const Case cases[] = {
        {itCom, "300", "70000", "44", "4464", 4464}, {itCom, "abc", "x", "0", "1", 1},
        {itCom, "-1", "$10", "255", "16", 16},       {itIsaCard, "1", "2A0h", "1", "2A0h", 0x2A0},
        {itIsaCard, "1", "2A0", "1", "300h", 0x300}, {itIsaCard, "1", "2A0hh", "1", "300h", 0x300},
        {itIsaCard, "1", "xyzh", "1", "300h", 768},
    };
    for (const Case& c : cases) {
        TData data;
        ConnectionEntries e;
        e.kind = c.kind;
        e.moduleAddress = c.address;
        e.portOrAddress = c.edit2;
        e.speed = 4;
        // Points the wrapped port number at a path that does not exist, so the open fails after
        // the values are stored.
        setenv("VELTA_COM4464", "/nonexistent/tty", 1);
        RecordingSink sink;
        ConnectModule(session, data, e, sink);
        // ConnectModule changes the entries it was given, which is how the dialog can show the
        // number actually used.
        EXPECT_EQ(e.moduleAddress, c.address_shown) << c.edit2;
        EXPECT_EQ(e.portOrAddress, c.edit2_shown) << c.edit2;
        EXPECT_EQ(data.InitParams[0], c.word0) << c.edit2;
        if (c.kind == itCom) {
            // ComPort is a single byte while the driver parameter keeps the full number: 4464 is
            // stored here as 4464 - 17 * 256 = 112.
            EXPECT_EQ(data.ComPort, static_cast<uint8_t>(c.word0));
        } else {
            EXPECT_EQ(data.BaseAddress, c.word0);
        }
        EXPECT_FALSE(data.Connected) << sink.Last();
        unsetenv("VELTA_COM4464");
    }
}

TEST(ConnectionEntryChecks, AFailedOpenNamesTheDevice) {
    TData data;
    setenv("VELTA_COM3", "/nonexistent/ttyVELTA", 1);
    ConnectionEntries e{"1", "3", "", "", 4, itCom, 0, 0, std::nullopt};
    ModuleSession session;
    RecordingSink sink;
    ConnectModule(session, data, e, sink);
    unsetenv("VELTA_COM3");
    // rfind with position 0 looks just at the start of the text, so a result of 0 means that the
    // text begins with the prefix.
    EXPECT_EQ(sink.Last().rfind(kInitFailedPrefix, 0), 0u);
    EXPECT_NE(sink.Last().find("/nonexistent/ttyVELTA"), std::string::npos) << sink.Last();
    EXPECT_FALSE(data.Connected);
    EXPECT_EQ(data.StatusText, kStatusNotConnected);
    DrvDone(itCom, data.LinkHandle);  // the library stays bound after a failed _Init
}

TEST_F(SimModule, ASuccessfulConnectionStoresEverything) {
    Start({"--ident", "AOUT-SIM", "--fw", "2.07"});
    ConnectionEntries e{"1", "1", "", "", 4, itCom, 1, 0, std::nullopt};
    RecordingSink sink;
    ConnectModule(session_, data_, e, sink);
    // An assertion that ends the test, because the next lines index both texts.
    ASSERT_EQ(sink.texts.size(), 2u);
    EXPECT_EQ(sink.texts[0], "Probíhá inicializace připojení");
    EXPECT_EQ(sink.texts[1], "Připojení úspěšně inicializováno. Připojen modul   AOUT-SIM v.2.07");
    EXPECT_TRUE(data_.Connected);
    EXPECT_NE(data_.LinkHandle, 0u);
    EXPECT_EQ(data_.ModuleIdent, "AOUT-SIM v.2.07");
    EXPECT_EQ(data_.ModuleAddress, 1);
    EXPECT_EQ(data_.BaudRate, 9600u);
    EXPECT_EQ(data_.Parity, 1);
    EXPECT_EQ(data_.StatusText, "V pořádku");
    EXPECT_EQ(data_.ComPort, 1);
    EXPECT_EQ(Count(), 3);  // three identification requests
}

// A link that opens but whose module cannot be identified must not stay open or replace the stored
// identification. The first Connect gives the identification that has to survive.
TEST_F(SimModule, IdentificationFailuresCloseTheNewLink) {
    Start();
    Connect();
    const std::string ident = data_.ModuleIdent;
    // A module that does not answer the second request.
    Fault("drop 2");
    ConnectionEntries e{"1", "1", "", "", 4, itCom, 0, 0, std::nullopt};
    RecordingSink sink;
    ConnectModule(session_, data_, e, sink);
    EXPECT_FALSE(data_.Connected);
    EXPECT_EQ(data_.ModuleIdent, ident);
    EXPECT_EQ(sink.Last().rfind(kInitFailedPrefix, 0), std::string::npos);  // text alone
    EXPECT_FALSE(sink.Last().empty());
    // The closed link sends nothing.
    uint8_t d1 = 0, d2 = 0, d3 = 0, d4 = 0, d5 = 0, result = 0;
    MessageBuffer reply{};
    // Either the handle was cleared or the request on it reports an error; both prove that the
    // link is closed.
    ModuleRequest(data_.InterfaceType, data_.LinkHandle, 1, cmdReadStatus, 0, d1, d2, d3, d4, d5,
                  result, reply);
    EXPECT_TRUE(data_.LinkHandle == 0 || result != 0);

    // A wrong module address: no answer, the text of the time-out alone.
    Fault("none");
    ConnectionEntries wrong{"2", "1", "", "", 4, itCom, 0, 0, std::nullopt};
    ConnectModule(session_, data_, wrong, sink);
    EXPECT_FALSE(data_.Connected);
    // The address 2 that got no answer is not stored; the one from the last successful connection
    // stays.
    EXPECT_EQ(data_.ModuleAddress, 1);
}

TEST_F(SimModule, ReconnectingClosesTheOldLinkFirst) {
    Start();
    Connect();
    const int fds = OpenFdCount();
    // Repeating the connection makes a leak plain: one descriptor lost per connection would raise
    // the count by five.
    for (int i = 0; i < 5; ++i) Connect();
    EXPECT_EQ(OpenFdCount(), fds);
    EXPECT_TRUE(data_.Connected);
}

TEST_F(SimModule, LanConverterOverLoopback) {
    std::string error;
    // Port 0 lets the system pick a free UDP port, which UdpPort() then reports for the entries.
    ASSERT_TRUE(sim_.Start(VeltaBinDir() + "/velta-sim", {"--udp", "127.0.0.1:0"}, &error))
        << error;
    ConnectionEntries e{"1", "127.0.0.1", std::to_string(sim_.UdpPort()), "0", 4, itLan, 0,
                        0,   std::nullopt};
    RecordingSink sink;
    ConnectModule(session_, data_, e, sink);
    EXPECT_TRUE(data_.Connected) << sink.Last();
    EXPECT_EQ(data_.UdpTimeout, 1000);  // below 1000 becomes 1000
    EXPECT_EQ(e.udpTimeout, "0");       // shown as typed
    // For a LAN converter the driver's parameters are 0, the UDP port, the timeout after it was
    // raised to the minimum, and the speed code.
    EXPECT_EQ(data_.InitParams[0], 0u);
    EXPECT_EQ(data_.InitParams[1], sim_.UdpPort());
    EXPECT_EQ(data_.InitParams[2], 1000u);
    EXPECT_EQ(data_.InitParams[3], 4u);
}

TEST(DeviceChoice, DefaultRuleThenPresentDevicesThenARememberedAbsentOne) {
    // A variable left over from the environment would lock the choice and hide the default rule.
    unsetenv("VELTA_COM2");
    const std::vector<SerialDevice> present = {
        {"/dev/serial/by-id/usb-FTDI_X-if00-port0", "/dev/ttyUSB0", "FTDI X (ttyUSB0)"},
        {"/dev/ttyS0", "/dev/ttyS0", "Sériový port ttyS0 (COM1)"}};
    TData data;
    data.ComPort = 2;
    // COM2 has no remembered device yet, so item 0, the default rule, is selected. Its path is
    // empty, and COM2 maps to ttyS1 because the device numbers start at 0.
    DeviceChoice c = DeviceChoiceFor(data, present);
    ASSERT_TRUE(c.offered);
    ASSERT_EQ(c.items.size(), 3u);
    EXPECT_EQ(c.items[0].text, "výchozí: /dev/ttyS1");
    EXPECT_EQ(c.items[0].path, "");
    EXPECT_EQ(c.items[1].text, "FTDI X (ttyUSB0) – /dev/serial/by-id/usb-FTDI_X-if00-port0");
    EXPECT_EQ(c.selected, 0);

    data.PortDevices["COM2"] = "/dev/serial/by-id/usb-FTDI_X-if00-port0";
    EXPECT_EQ(DeviceChoiceFor(data, present).selected, 1);
    data.PortDevices["COM2"] = "/dev/serial/by-id/usb-gone";  // unplugged now
    c = DeviceChoiceFor(data, present);
    // The absent device is added after the default rule and the two present ones, so its index is
    // 3.
    EXPECT_EQ(c.selected, 3);
    EXPECT_EQ(c.items[3].text, "/dev/serial/by-id/usb-gone (nyní nepřipojeno)");
    // A device server's port is offered as typed: whether it is there, the connection tells.
    for (const char* server : {"rfc2217://127.0.0.1:7001", "socket://hala.local:4001"}) {
        data.PortDevices["COM2"] = server;
        c = DeviceChoiceFor(data, present);
        EXPECT_EQ(c.items[static_cast<size_t>(c.selected)].text, server);
        EXPECT_EQ(c.items[static_cast<size_t>(c.selected)].path, server);
    }

    setenv("VELTA_COM2", "/dev/ttyUSB7", 1);
    // The variable wins even though a device is remembered for COM2, and the text says which
    // setting holds the choice.
    EXPECT_EQ(DeviceChoiceFor(data, present).lockedBy, "VELTA_COM2=/dev/ttyUSB7");
    unsetenv("VELTA_COM2");

    data.InterfaceType = itLan;
    // A LAN link has no serial device to choose, so nothing is offered.
    EXPECT_FALSE(DeviceChoiceFor(data, present).offered);
    data.InterfaceType = itPciEuart;
    data.EuartIndex = 2;
    // This kind of port has no device to fall back on, and the default item says that one has to
    // be picked.
    EXPECT_EQ(DeviceChoiceFor(data, {}).items[0].text, "výchozí: žádné (zvolte zařízení)");
}

// A device chosen in the dialog is what the library opens, and it is remembered for the port;
// choosing the default rule never adds an entry that was not there.
TEST_F(SimModule, TheChosenDeviceIsOpenedAndRemembered) {
    Start();
    const std::string pty = sim_.PtyLink();
    unsetenv("VELTA_COM1");  // no variable: the choice decides
    // Port 0 is refused before anything is opened: no real port of this machine is touched.
    ConnectionEntries e{"1", "0", "", "", 4, itCom, 0, 0, std::nullopt};
    RecordingSink sink;
    // An empty string picks the default rule, which is different from nullopt, used elsewhere in
    // these tests when no device choice is passed.
    e.device = std::string();
    ConnectModule(com1_.Session(), data_, e, sink);
    EXPECT_FALSE(data_.Connected);
    EXPECT_TRUE(data_.PortDevices.empty());

    e.portOrAddress = "1";
    e.device = pty;
    ConnectModule(com1_.Session(), data_, e, sink);
    ASSERT_TRUE(data_.Connected) << sink.Last();
    EXPECT_EQ(data_.PortDevices.at("COM1"), pty);

    // Back to the default rule: the entry is cleared, not dropped, so the save clears it too.
    setenv("VELTA_COM1", pty.c_str(), 1);
    // With the variable set again, the default rule also leads to the simulator, so the connection
    // can succeed without a chosen device.
    e.device = std::string();
    ConnectModule(com1_.Session(), data_, e, sink);
    EXPECT_TRUE(data_.Connected) << sink.Last();
    EXPECT_EQ(data_.PortDevices.at("COM1"), "");
}
