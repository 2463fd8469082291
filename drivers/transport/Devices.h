// Which Linux device each kind of interface opens, in one order for every kind: the kind's
// environment variable when set, then the path the program gives (empty: none), then the
// kind's own rule. A failure is recorded with its text (Fail) so that _Error can say what the
// user has to set.
#pragma once

#include <cstdint>
#include <string>

namespace velta::drv {

struct DeviceChoice {
    int code = 0;  // 0: path names the device
    std::string path;
};

// COM port n (low 16 bits of word0): $VELTA_COM<n>, given, else /dev/ttyS<n-1>; n = 0 is
// refused whatever is given.
DeviceChoice ComPortDevice(uint32_t word0, const std::string& given = {});

// ISA card with I/O base b: $VELTA_RB310, given, else the ttyS* under sysRoot whose "port" is b.
DeviceChoice IsaCardDevice(uint32_t word0, const std::string& given = {},
                           const std::string& sysRoot = "/sys/class/tty",
                           const std::string& devRoot = "/dev");

// PCI card: $VELTA_RB320, else given.
DeviceChoice PciCardDevice(const std::string& given = {});

// USB converter: $VELTA_RB330, given, else the lowest ttyUSB<n> under devRoot, else the
// lowest ttyACM<n>.
DeviceChoice UsbDevice(const std::string& given = {}, const std::string& devRoot = "/dev");

// EUART index 0..3 of the RB-350 card: $VELTA_RB350_1 .. $VELTA_RB350_4, else given.
DeviceChoice EuartDevice(uint32_t index, const std::string& given = {});

// The device path an _Init got beside its block (Windows-1250, zero-ended; null or empty:
// none), as the file system spells it (UTF-8).
std::string GivenDevice(const char* cp1250);

}  // namespace velta::drv
