/*
 * Lists the serial ports by joining two sources into one vector of records. The device manager
 * comes first, with names, maker and bus; the registry's device map then adds the ports whose
 * names are not there yet. Each source that cannot be opened adds nothing, so an empty list may
 * also mean that neither could be read.
 */
#include "platform/SerialPorts.h"

// clang-format off
#include <windows.h>
#include <devguid.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <cctype>

#include "platform/windows/Text.h"

namespace velta::platform {

namespace {

using windows::Narrow;

std::string RegistryText(HKEY key, const wchar_t* name) {
    wchar_t buffer[256] = {};
    // One character is held back, so the zeroed buffer stays terminated even if the stored value
    // has no terminator: 512 - 2 = 510 bytes, or 255 characters. A longer value makes the query
    // fail and gives an empty string.
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return Narrow(buffer, wcsnlen(buffer, size / sizeof(wchar_t)));
}

std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t buffer[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                           reinterpret_cast<BYTE*>(buffer),
                                           sizeof buffer - sizeof(wchar_t), nullptr))
        return {};
    return Narrow(buffer, wcslen(buffer));  // the first string of a list
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The ports class of the device manager: each port with its friendly name and the bus it
// sits on.
void FromDeviceManager(std::vector<SerialPortRecord>& records) {
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device{};
    // The system checks this size to know the structure's version; without it the enumeration
    // fails at the first device.
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        // This call reports failure with INVALID_HANDLE_VALUE, not with null as other registry
        // calls might suggest.
        if (key == INVALID_HANDLE_VALUE) continue;
        const std::string port = RegistryText(key, L"PortName");
        RegCloseKey(key);
        if (Upper(port).rfind("COM", 0) != 0) continue;  // a printer port (LPT) shares the class
        SerialPortRecord r;
        r.sysname = port;
        r.devnode = port;
        const std::string enumerator = Upper(DeviceProperty(set, device, SPDRP_ENUMERATOR_NAME));
        const std::string hardware = Upper(DeviceProperty(set, device, SPDRP_HARDWAREID));
        // Either the enumerator or the start of the hardware id is enough, since one of them may
        // be missing and then reads as empty. FTDIBUS is the bus of FTDI's own driver, whose
        // adapters sit on USB.
        if (enumerator == "USB" || enumerator == "FTDIBUS" || hardware.rfind("USB\\", 0) == 0 ||
            hardware.rfind("FTDIBUS\\", 0) == 0)
            r.bus = "usb";
        else if (enumerator == "PCI" || hardware.rfind("PCI\\", 0) == 0)
            r.bus = "pci";
        r.vendor = DeviceProperty(set, device, SPDRP_MFG);
        std::string model = DeviceProperty(set, device, SPDRP_FRIENDLYNAME);
        // "USB Serial Port (COM3)": the port's name is said beside it anyway.
        const std::string suffix = " (" + port + ")";
        // With port COM3 the suffix " (COM3)" has 7 characters, so "USB Serial Port (COM3)"
        // shrinks from 22 to 15. The size must be strictly greater, so a name made of the suffix
        // alone is kept whole.
        if (model.size() > suffix.size() &&
            model.compare(model.size() - suffix.size(), suffix.size(), suffix) == 0)
            model.resize(model.size() - suffix.size());
        r.model = model.empty() ? DeviceProperty(set, device, SPDRP_DEVICEDESC) : model;
        r.uartType = r.bus.empty() ? "1" : "";
        records.push_back(std::move(r));
    }
    SetupDiDestroyDeviceInfoList(set);
}

// The ports the serial drivers announce (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), for those the
// device manager does not list (Wine's, a virtual port's driver).
void FromDeviceMap(std::vector<SerialPortRecord>& records) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // Set anew on each turn, because RegEnumValueW overwrites it with the length of the name
        // it found.
        DWORD nameSize = 256;
        wchar_t value[64] = {};
        DWORD valueSize = sizeof value - sizeof(wchar_t);
        DWORD type = 0;
        const LONG rc = RegEnumValueW(key, i, name, &nameSize, nullptr, &type,
                                      reinterpret_cast<BYTE*>(value), &valueSize);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        // A value that cannot be read or is not text is passed over, and the loop goes on to the
        // next index.
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        const std::string port = Narrow(value, wcsnlen(value, valueSize / sizeof(wchar_t)));
        if (Upper(port).rfind("COM", 0) != 0) continue;
        // Compared without regard to case, as Windows does with port names. Records added by this
        // loop are searched too, so a port announced twice is listed once.
        const bool known = std::any_of(records.begin(), records.end(), [&](const auto& r) {
            return Upper(r.sysname) == Upper(port);
        });
        if (known) continue;
        SerialPortRecord r;
        r.sysname = port;
        r.devnode = port;
        const std::string driver = Narrow(name, nameSize);
        if (Upper(driver).find("USB") != std::string::npos ||
            Upper(driver).find("VCP") != std::string::npos)
            r.bus = "usb";
        else
            r.uartType = "1";
        records.push_back(std::move(r));
    }
    RegCloseKey(key);
}

}  // namespace

std::vector<SerialPortRecord> ListSerialPorts() {
    std::vector<SerialPortRecord> records;
    // The order matters: the second call skips what the first one found, so the fuller record is
    // the one that stays.
    FromDeviceManager(records);
    FromDeviceMap(records);
    return records;
}

}  // namespace velta::platform
