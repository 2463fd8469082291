// The serial ports the system knows, with what it says about each; which of them to offer and
// how to name them is the program's own business.
#pragma once

#include <string>
#include <vector>

namespace velta::platform {

struct SerialPortRecord {
    std::string sysname;                // ttyUSB0
    std::string devnode;                // /dev/ttyUSB0
    std::vector<std::string> devlinks;  // /dev/serial/by-id/..., /dev/serial/by-path/...
    std::string bus;                    // usb, pci, ...
    std::string vendor, model, serial;  // from the hardware database or the device itself
    std::string uartType;               // of a ttyS port: "0" when no UART is there
};

// Every terminal device of the system (libudev's tty subsystem); empty when it cannot be asked.
std::vector<SerialPortRecord> ListSerialPorts();

}  // namespace velta::platform
