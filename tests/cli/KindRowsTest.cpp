// Every row of the kind table travels the four ways a connection is written down - the
// settings file, velta's options, a site file's line and the connection dialog's entries -
// and comes out as the same link.
#include <gtest/gtest.h>

#include "base/InterfaceKind.h"
#include "base/Settings.h"
#include "cli/Connection.h"
#include "connection/Pripojeni.h"
#include "site/SiteCheck.h"
#include "site/SiteFile.h"
#include "tests/support/SimProcess.h"

namespace {

// A connection of the kind with every value away from its default, so a way that drops or
// defaults one shows.
TData Chosen(const InterfaceKindInfo& row) {
    TData d;
    SetDataDefaults(d);
    d.InterfaceType = row.kind;
    d.ComPort = 3;
    d.BaseAddress = 0x2A0;
    d.IpAddress = "127.0.0.1";
    d.UdpPort = 5123;
    d.UdpTimeout = 2000;
    d.EuartIndex = 2;
    if (row.transport == KindTransport::Serial) d.PortDevices[PortDeviceKey(d)] = "/dev/ttyUSB7";
    const Result r = SetInitParams(d);
    EXPECT_TRUE(r.Ok()) << row.cliWord << ": " << r.text;
    return d;
}

ConnectionOptions OptionsFor(const InterfaceKindInfo& row) {
    ConnectionOptions o;
    o.kind = row.cliWord;
    switch (row.parameter) {
        case KindParameter::ComPort:
            o.port = "3";
            break;
        case KindParameter::BaseAddress:
            o.base = "2A0h";
            break;
        case KindParameter::IpAddress:
            o.ip = "127.0.0.1";
            o.udpPort = "5123";
            o.timeout = "2000";
            break;
        case KindParameter::Euart:
            o.euart = "3";
            break;
        case KindParameter::None:
            break;
    }
    if (row.transport == KindTransport::Serial) o.device = "/dev/ttyUSB7";
    return o;
}

void ExpectSameLink(const TData& want, const TData& got, const std::string& way) {
    SCOPED_TRACE(way);
    EXPECT_EQ(got.InterfaceType, want.InterfaceType);
    EXPECT_EQ(got.InitParams, want.InitParams);
    EXPECT_EQ(ChosenDevice(got), ChosenDevice(want));
    if (IsUdp(want.InterfaceType)) {
        EXPECT_EQ(got.IpAddress, want.IpAddress);
    }
}

}  // namespace

TEST(KindRows, EveryKindTravelsEveryWayUnchanged) {
    TempDir dir;
    for (const InterfaceKindInfo& row : kInterfaceKinds) {
        SCOPED_TRACE(row.cliWord);
        const TData want = Chosen(row);

        // The settings file.
        const std::string ini = dir.File(std::string(row.cliWord) + ".ini");
        std::string error;
        ASSERT_EQ(SaveSettings(want, ini, error), 0) << error;
        TData loaded;
        SetDataDefaults(loaded);
        ASSERT_TRUE(LoadSettings(loaded, ini));
        const Result fromSettings = SetInitParams(loaded);
        ASSERT_TRUE(fromSettings.Ok()) << fromSettings.text;
        ExpectSameLink(want, loaded, "settings");

        // velta's options.
        TData fromCli;
        ASSERT_EQ(ConnectionData(OptionsFor(row), fromCli, error), 0) << error;
        const Result fromOptions = SetInitParams(fromCli);
        ASSERT_TRUE(fromOptions.Ok()) << fromOptions.text;
        ExpectSameLink(want, fromCli, "options");

        // A site file's line, through its document.
        Site site;
        site.name = "hala";
        site.lines.push_back(SiteLine{SiteInterfaceOf(want), {}, {}, {}});
        Site read;
        ASSERT_TRUE(SiteFromJson(SiteToJson(site), read, error)) << error;
        TData other;
        SetDataDefaults(other);
        LinkTarget target;
        ASSERT_EQ(SiteLinkTarget(other, read.lines.at(0).interface, target, error), 0) << error;
        EXPECT_EQ(target.kind, row.kind);
        // A line is opened as a scan opens it: each probe bounds its own wait, not the block.
        InitParamBlock scanned = want.InitParams;
        if (IsUdp(row.kind)) scanned[2] = 0;
        EXPECT_EQ(target.params, scanned);
        EXPECT_EQ(target.device, ChosenDevice(want));
        if (IsUdp(row.kind)) {
            EXPECT_EQ(target.ipText, want.IpAddress);
        }

        // The connection dialog's entries.
        ConnectionEntries entries = EntriesFor(want);
        TData fromEntries;
        SetDataDefaults(fromEntries);
        fromEntries.PortDevices = want.PortDevices;
        const Result taken = TakeInterfaceEntries(fromEntries, entries);
        ASSERT_TRUE(taken.Ok()) << taken.text;
        ExpectSameLink(want, fromEntries, "entries");
    }
}
