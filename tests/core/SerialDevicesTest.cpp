#include <gtest/gtest.h>

#include "link/SerialDevices.h"

namespace {

TtyRecord Tty(const char* name, const char* bus = "", const char* uartType = "") {
    TtyRecord r;
    r.sysname = name;
    r.devnode = std::string("/dev/") + name;
    r.bus = bus;
    r.uartType = uartType;
    return r;
}

// What a laptop with a USB converter, a CDC device, one real UART and the usual phantom
// ports and virtual consoles reports; only the first three are offered.
TEST(SerialDevices, OnlyRealPortsAreOfferedUsbFirstUnderStableNames) {
    TtyRecord usb = Tty("ttyUSB0", "usb");
    usb.vendor = "FTDI";
    usb.model = "FT232R_USB_UART";
    usb.serial = "A10K1234";
    usb.devlinks = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
                    "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"};
    TtyRecord acm = Tty("ttyACM0", "usb");
    const std::vector<TtyRecord> records = {
        Tty("tty0"),
        Tty("console"),
        Tty("ttyS10", "", "4"),
        Tty("ttyS1", "", "0"),
        Tty("ttyS2", "", "4"),
        Tty("ttyS3", "", ""),
        Tty("ptmx"),
        acm,
        usb,
        Tty("ttyprintk"),
    };
    const std::vector<SerialDevice> list = DescribeSerialDevices(records);
    std::vector<std::string> paths, texts;
    for (const auto& d : list) paths.push_back(d.path), texts.push_back(d.description);
    EXPECT_EQ(paths,
              (std::vector<std::string>{
                  "/dev/ttyACM0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0",
                  "/dev/ttyS2", "/dev/ttyS10"}));
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "Převodník USB (ttyACM0)", "FTDI FT232R USB UART, výr. č. A10K1234 (ttyUSB0)",
                  "Sériový port ttyS2 (COM3)", "Sériový port ttyS10 (COM11)"}));
    EXPECT_EQ(list[1].node, "/dev/ttyUSB0");
}

// The real enumeration works wherever it runs, also in a container without udev data.
TEST(SerialDevices, EnumerationOfThisMachineNeverFails) {
    for (const SerialDevice& d : ListSerialDevices()) {
        EXPECT_FALSE(d.path.empty());
        EXPECT_FALSE(d.description.empty());
    }
}

}  // namespace

// Names the system should never give, but may: a port number beyond any COM name is shown
// without one instead of ending the program (found by fuzz_serial_devices).
TEST(SerialDevices, OddPortNumbersAreDescribedWithoutACrash) {
    const std::vector<TtyRecord> records = {Tty("ttyS99999999999999999999", "", "4"),
                                            Tty("ttyS65535", "", "4"), Tty("ttyS4", "", "4")};
    const std::vector<SerialDevice> list = DescribeSerialDevices(records);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].description, "Sériový port ttyS4 (COM5)");
    EXPECT_EQ(list[1].description, "Sériový port ttyS65535");
    EXPECT_EQ(list[2].description, "Sériový port ttyS99999999999999999999");
}
