/*
 * Lists the tty devices udev knows as plain records. One enumeration over the tty subsystem yields
 * syspaths; each is opened as a device and its names, links and properties are copied into
 * strings, so a record stays valid after the udev objects are released. A failed setup or scan
 * gives an empty list, just as a system without such devices does.
 */
#include "platform/SerialPorts.h"

#include <libudev.h>

#include <memory>

namespace velta::platform {

namespace {

// rfind limited to position 0 can match only at the start, so the rest of the string is not
// searched.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::vector<SerialPortRecord> ListSerialPorts() {
    std::vector<SerialPortRecord> records;
    std::unique_ptr<udev, decltype(&udev_unref)> ctx(udev_new(), udev_unref);
    if (!ctx) return records;
    std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)> en(
        udev_enumerate_new(ctx.get()), udev_enumerate_unref);
    if (!en || udev_enumerate_add_match_subsystem(en.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(en.get()) < 0)
        return records;
    // udev returns null for a property or attribute the device lacks, and a std::string must not
    // be built from null.
    auto text = [](const char* s) { return s ? std::string(s) : std::string(); };
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
        std::unique_ptr<udev_device, decltype(&udev_device_unref)> dev(
            udev_device_new_from_syspath(ctx.get(), udev_list_entry_get_name(entry)),
            udev_device_unref);
        // The device can vanish between the scan and this lookup.
        if (!dev) continue;
        SerialPortRecord r;
        r.sysname = text(udev_device_get_sysname(dev.get()));
        r.devnode = text(udev_device_get_devnode(dev.get()));
        udev_list_entry* link = nullptr;
        udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(dev.get()))
            r.devlinks.push_back(text(udev_list_entry_get_name(link)));
        auto property = [&](const char* name) {
            return text(udev_device_get_property_value(dev.get(), name));
        };
        r.bus = property("ID_BUS");
        r.vendor = property("ID_VENDOR_FROM_DATABASE");
        // Without an entry in the hardware database, what the device says of itself has to do.
        if (r.vendor.empty()) r.vendor = property("ID_VENDOR");
        r.model = property("ID_MODEL_FROM_DATABASE");
        if (r.model.empty()) r.model = property("ID_MODEL");
        r.serial = property("ID_SERIAL_SHORT");
        if (StartsWith(r.sysname, "ttyS"))
            r.uartType = text(udev_device_get_sysattr_value(dev.get(), "type"));
        records.push_back(std::move(r));
    }
    return records;
}

}  // namespace velta::platform
