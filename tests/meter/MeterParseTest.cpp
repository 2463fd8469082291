// The instrument string, the channel map and a reading's answer, each as a table.
#include <gtest/gtest.h>

#include <set>

#include "meter/ChannelMap.h"
#include "meter/MeterResult.h"
#include "meter/MeterTarget.h"
#include "meter/Scpi.h"

using namespace meter;

TEST(MeterTargetTest, KnownFormsAreTakenApart) {
    const struct {
        const char* text;
        MeterKind kind;
        const char* host;
        int port;
        const char* device;
        unsigned baud;
    } cases[] = {
        {"manual", MeterKind::Manual, "", 5025, "", 9600},
        {"tcp:127.0.0.1", MeterKind::Tcp, "127.0.0.1", 5025, "", 9600},
        {"tcp:meter.lab:5026", MeterKind::Tcp, "meter.lab", 5026, "", 9600},
        {"tcp:[::1]:5000", MeterKind::Tcp, "::1", 5000, "", 9600},
        {"tcp:::1", MeterKind::Tcp, "::1", 5025, "", 9600},
        {"usbtmc:/dev/usbtmc0", MeterKind::Usbtmc, "", 5025, "/dev/usbtmc0", 9600},
        {"serial:/dev/ttyUSB0", MeterKind::Serial, "", 5025, "/dev/ttyUSB0", 9600},
        {"serial:/dev/ttyS1:19200", MeterKind::Serial, "", 5025, "/dev/ttyS1", 19200},
        // A by-path name holds colons of its own; only an all-digit tail is a speed.
        {"serial:/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", MeterKind::Serial, "",
         5025, "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", 9600},
        // A device server's port; a speed only after a whole name (a port may be below 50).
        {"serial:rfc2217://127.0.0.1:7000", MeterKind::Serial, "", 5025, "rfc2217://127.0.0.1:7000",
         9600},
        {"serial:socket://meter-server:40:19200", MeterKind::Serial, "", 5025,
         "socket://meter-server:40", 19200},
        {"serial:rfc2217://[::1]:2217:4800", MeterKind::Serial, "", 5025, "rfc2217://[::1]:2217",
         4800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        MeterTarget target;
        std::string error;
        ASSERT_TRUE(ParseMeterTarget(c.text, target, error)) << error;
        EXPECT_EQ(target.kind, c.kind);
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.port);
        EXPECT_EQ(target.device, c.device);
        EXPECT_EQ(target.baud, c.baud);
        MeterTarget again;
        ASSERT_TRUE(ParseMeterTarget(FormatMeterTarget(target), again, error)) << error;
        // Formatting, parsing and formatting again must give the same text. The texts are compared
        // and not the input, because a default may be written out in full, or a bare IPv6 address
        // gain brackets.
        EXPECT_EQ(FormatMeterTarget(again), FormatMeterTarget(target));
    }
}

// The kind is case-sensitive, so "Manual" is unknown. A colon with nothing after it is an error
// and does not fall back to the default port. Host names take a limited set of characters, which
// keeps out spaces and semicolons.
TEST(MeterTargetTest, AnythingElseIsRefusedWithACzechText) {
    const struct {
        const char* text;
        // A fragment of the message is enough: it shows which rule refused the string without
        // fixing the whole wording.
        const char* says;
    } cases[] = {
        {"", "Neznámé měřidlo"},
        {"gpib:22", "Neznámé měřidlo"},
        {"Manual", "Neznámé měřidlo"},
        {"tcp:", "Chybí adresa"},
        {"tcp:host:0", "1 až 65535"},
        {"tcp:host:70000", "1 až 65535"},
        {"tcp:host:", "1 až 65535"},
        {"tcp:[::1", "chybí „]“"},
        {"tcp:a b", "smí obsahovat jen"},
        {"usbtmc:", "úplnou cestu"},
        {"usbtmc:usbtmc0", "úplnou cestu"},
        {"serial:", "úplnou cestu"},
        {"serial:ttyUSB0:9600", "úplnou cestu"},
        {"serial:/dev/ttyS0:10", "v Bd"},
        {"serial:rfc2217://host", "chybí port"},
        {"serial:rfc2217://host:0:9600", "chybný název"},
        {"serial:socket://host:7000:10", "v Bd"},
        {"tcp:host;rm -rf /", "smí obsahovat jen"},
        {"serial:/dev/ttyS0\n", "neplatné znaky"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        MeterTarget target;
        // A marker set before the call; a parser that filled the target piece by piece before
        // finding the error would overwrite it.
        target.host = "kept";
        std::string error;
        EXPECT_FALSE(ParseMeterTarget(c.text, target, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(target.host, "kept");  // nothing taken from a refused string
    }
}

TEST(ChannelMapTest, OutputsGetTheirChannelsInOrder) {
    ChannelMap map;
    std::string error;
    ASSERT_TRUE(ParseChannelMap(" 101, 102,103 ,104", map, error)) << error;
    EXPECT_EQ(map.channels, (std::vector<int>{101, 102, 103, 104}));
    // Outputs count from 0, so index 2 is the third entry, 103. An output without a channel gives
    // 0, which is why 0 is refused as a channel number in the table below.
    EXPECT_EQ(map.ChannelOf(2), 103);
    EXPECT_EQ(map.ChannelOf(4), 0);
    EXPECT_EQ(FormatChannelMap(map), "101,102,103,104");
    ASSERT_TRUE(ParseChannelMap("205", map, error));
    // The map still held four channels from the first parse. Output 0 now gives 205 and output 1
    // nothing, so a parse replaces the old list and does not add to it.
    EXPECT_EQ(map.ChannelOf(0), 205);
    EXPECT_EQ(map.ChannelOf(1), 0);
    // An empty text is valid and means that there is no map; it also has to clear the channel left
    // from the parse above.
    ASSERT_TRUE(ParseChannelMap("", map, error));
    EXPECT_TRUE(map.Empty());

    // The empty entry in 101,,103 is at index 1, so the message names AOUT1. One channel may not
    // serve two outputs, and a fifth entry has no output to belong to.
    const struct {
        const char* text;
        const char* says;
    } bad[] = {{"101,,103", "AOUT1"},
               {"101,abc", "„abc“"},
               {"0", "1 až 99999"},
               {"101,101", "dvěma výstupům"},
               {"1,2,3,4,5", "víc než výstupů"},
               {"123456", "1 až 99999"},
               {"-101", "„-101“"}};
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        ChannelMap kept;
        kept.channels = {7};
        // The map starts with channel 7 and must still hold just that, even where the first
        // entries of the text were valid, as in 101,abc.
        EXPECT_FALSE(ParseChannelMap(c.text, kept, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(kept.channels, std::vector<int>{7});
    }
}

// Spaces around a number are accepted, anything else beside it is not. NAN, inf and 0x10 are forms
// that the C library's strtod would take, and 1e999 is beyond the range of a double, yet each must
// be reported as no number. A magnitude of 9.9E37 or 9.91E37 is an overload with either sign and
// must not come out as a voltage.
TEST(ScpiReadingTest, OverloadAndNonNumbersHaveTheirOwnCodes) {
    const struct {
        const char* answer;
        int code;
        double volts;
    } cases[] = {
        {"+4.99876543E+00", meOk, 4.99876543},
        {" -1.5e-3 ", meOk, -0.0015},
        {"0", meOk, 0.0},
        {"+9.90000000E+37", meOverload, 0},
        {"-9.9E37", meOverload, 0},
        {"9.91E37", meOverload, 0},  // the SCPI not-a-number value is no reading either
        {"", meNotANumber, 0},
        {"#\x7f?ERR", meNotANumber, 0},
        {"1.0,2.0", meNotANumber, 0},
        {"NAN", meNotANumber, 0},
        {"inf", meNotANumber, 0},
        {"0x10", meNotANumber, 0},
        {"1e999", meNotANumber, 0},
        {"OVLD", meNotANumber, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // No row expects -123, so the check after a failure can tell that the variable was left
        // alone; a 0 written there could pass for a measured value.
        double volts = -123.0;
        std::string error;
        EXPECT_EQ(ParseReading(c.answer, volts, &error), c.code);
        if (c.code == meOk) {
            EXPECT_DOUBLE_EQ(volts, c.volts);
        } else {
            EXPECT_EQ(volts, -123.0);
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(MeterResultTest, EveryCodeHasItsOwnCzechText) {
    std::set<std::string> texts;
    // The set drops equal texts, so two codes that share one make it too small. The expected size
    // holds because the codes run without gaps from meOk = 0 to meNotOpen; a code added after
    // meNotOpen needs a new upper bound here.
    for (int code = meOk; code <= meNotOpen; ++code) texts.insert(MeterResultText(code));
    EXPECT_EQ(texts.size(), static_cast<size_t>(meNotOpen + 1));
    EXPECT_NE(MeterResultText(meTimeout).find("neodpovídá"), std::string::npos);
    EXPECT_NE(MeterResultText(meOverload).find("přetížení"), std::string::npos);
}
