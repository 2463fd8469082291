// Which Linux device each kind of interface opens. A failure is recorded with its text (Fail)
// so that _Error can say what the user has to set.
#pragma once

#include <cstdint>
#include <string>

namespace velta::drv {

struct DeviceChoice {
    int code = 0;      // 0: path names the device
    std::string path;
};

// COM port n (low 16 bits of word0): $VELTA_COM<n>, else /dev/ttyS<n-1>; n = 0 is refused.
DeviceChoice ComPortDevice(uint32_t word0);

// ISA card with I/O base b: $VELTA_RB310, else the ttyS* under sysRoot whose "port" is b.
DeviceChoice IsaCardDevice(uint32_t word0, const std::string& sysRoot = "/sys/class/tty",
                           const std::string& devRoot = "/dev");

// PCI card: $VELTA_RB320.
DeviceChoice PciCardDevice();

// USB converter: $VELTA_RB330, else the lowest ttyUSB<n> under devRoot, else the lowest ttyACM<n>.
DeviceChoice UsbDevice(const std::string& devRoot = "/dev");

// EUART index 0..3 of the RB-350 card: $VELTA_RB350_1 .. $VELTA_RB350_4.
DeviceChoice EuartDevice(uint32_t index);

}  // namespace velta::drv
