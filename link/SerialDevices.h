// The serial devices present on this computer, for the user to choose from: USB converters
// under their stable /dev/serial/by-id names, ttyUSB and ttyACM devices, and ttyS ports only
// where a real UART stands behind them (a PC has 32 ttyS nodes, most without hardware).
#pragma once

#include <string>
#include <vector>

#include "platform/SerialPorts.h"

struct SerialDevice {
    std::string path;         // what is opened and remembered: the by-id link when there is one
    std::string node;         // the kernel's node, e.g. /dev/ttyUSB0
    std::string description;  // what a person recognises, in Czech
};

// What the system says of one tty device.
using TtyRecord = velta::platform::SerialPortRecord;

// Keeps the real serial devices among records, describes them and sorts them: USB first,
// then the rest by name (ttyS2 before ttyS10).
std::vector<SerialDevice> DescribeSerialDevices(const std::vector<TtyRecord>& records);

// The tty devices the system knows; empty when it cannot be asked.
std::vector<TtyRecord> ReadTtyRecords();

// ReadTtyRecords + DescribeSerialDevices.
std::vector<SerialDevice> ListSerialDevices();
