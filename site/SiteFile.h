// A site file: the record of a whole installation. Per line (the interface and its
// parameters, the serial device as chosen) the modules found there: address, speed, parity on
// Modbus RTU, identification and firmware, and the module's whole profile. JSON, UTF-8, with
// a format name and version; fields this version does not know stay, in their places.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/Dekl.h"
#include "config/Profile.h"

inline constexpr const char* kSiteFormatName = "velta-site";
inline constexpr int kSiteFormatVersion = 1;

// The interface of a line in the words velta's options take: the kind ("com", "rb340", ...),
// its parameter (COM port, base address "300h", IP address or EUART controller 1..4, as the
// kind has one), the UDP port and the serial device chosen (empty: the kind's default rule).
struct SiteInterface {
    std::string kind = "com";
    std::string parameter;
    std::string udpPort;
    std::string device;
};

// The interface data names (the kind's own parameter only), with its chosen device.
SiteInterface SiteInterfaceOf(const TData& data);
// "com, port 1, zařízení /dev/ttyUSB0": the interface as a person reads it.
std::string SiteInterfaceText(const SiteInterface& i);
bool SameInterface(const SiteInterface& a, const SiteInterface& b);

// One module as the site recorded it.
struct SiteModule {
    uint8_t address = 0;
    uint32_t baud = 0;
    int parityCode = -1;  // Modbus RTU only: the driver's code (0 none, 1 even, 2 odd)
    std::string identification, firmware;
    Profile profile;
    std::string source;  // the module's object as loaded, for its unknown fields
};

// An address that answered, but not cleanly, when the site was saved.
struct SiteUnclean {
    uint8_t address = 0;
    uint32_t baud = 0;
    int parityCode = -1;
    std::string error;
};

struct SiteLine {
    SiteInterface interface;
    std::vector<SiteModule> modules;
    std::vector<SiteUnclean> unclean;
    std::string source;
};

struct Site {
    int version = kSiteFormatVersion;
    std::string name, note;
    std::string taken;  // local time with its offset, as a profile's
    std::vector<SiteLine> lines;
    std::string source;  // the document as loaded
};

// The document (UTF-8, indented, ending with a newline), keeping the loaded one's unknown fields.
std::string SiteToJson(const Site& site);

// Reads a site document. False, with a Czech text naming the field ("lines[0].modules[2].
// speed_Bd"), for a damaged, foreign or newer document, a missing field or a value out of
// range.
bool SiteFromJson(std::string_view text, Site& site, std::string& error);

// The file forms, as a profile's: 0 or an errno-like code with a Czech text naming the file.
int SaveSite(const Site& site, const std::string& path, std::string& error);
int LoadSite(const std::string& path, Site& site, std::string& error);

// "adresa 5, 19200 Bd, parita sudá": where a module answers, as a person reads it.
std::string PlaceText(uint8_t address, uint32_t baud, int parityCode);
