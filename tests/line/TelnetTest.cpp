// The Telnet side of an RFC 2217 line, fed bytes directly: data with IAC doubled, commands and
// the COM-PORT-OPTION subnegotiation however a stream splits them; and the names of lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line/ByteLine.h"
#include "line/Telnet.h"

namespace velta::line {
namespace {

using Bytes = std::vector<uint8_t>;
using telnet::Event;

constexpr uint8_t IAC = telnet::kIac, SB = telnet::kSb, SE = telnet::kSe;

// The data bytes and the events are collected and compared as two separate lists, so a row checks
// the order within each list but not how the two interleave.
struct DecodeCase {
    const char* what;
    Bytes stream;
    Bytes data;
    std::vector<Event> events;
};

// Every case is fed whole, one byte at a time, and split at every point: the result must not
// depend on how reads cut the stream.
TEST(TelnetDecoderTest, SameResultHoweverTheStreamIsSplit) {
    // The baud rate in the fourth row is four bytes, high byte first: 0x00004B00 is 19200. In the
    // last row IAC WONT arrives where IAC SE is due, so the bytes collected so far come out as a
    // Sub event before the Wont, and the 9 after it is plain data again.
    const DecodeCase cases[] = {
        {"plain data", {1, 2, 3}, {1, 2, 3}, {}},
        {"a doubled IAC is one data byte", {0x10, IAC, IAC, 0x20}, {0x10, 0xFF, 0x20}, {}},
        {"negotiation between data",
         {7, IAC, telnet::kDo, telnet::kComPort, 8, IAC, telnet::kWill, telnet::kBinary},
         {7, 8},
         {{Event::Do, telnet::kComPort, {}}, {Event::Will, telnet::kBinary, {}}}},
        {"the server's answer to a baud rate",
         {IAC, SB, telnet::kComPort, 101, 0x00, 0x00, 0x4B, 0x00, IAC, SE, 0x55},
         {0x55},
         {{Event::Sub, telnet::kComPort, {101, 0x00, 0x00, 0x4B, 0x00}}}},
        {"an IAC inside a subnegotiation is doubled",
         {IAC, SB, telnet::kComPort, 101, 0x00, 0x00, IAC, IAC, 0x01, IAC, SE},
         {},
         {{Event::Sub, telnet::kComPort, {101, 0x00, 0x00, 0xFF, 0x01}}}},
        {"NOP and GA carry nothing", {IAC, 241, 1, IAC, 249, 2}, {1, 2}, {}},
        {"a subnegotiation cut by another command ends there",
         {IAC, SB, telnet::kComPort, 106, 0x60, IAC, telnet::kWont, telnet::kBinary, 9},
         {9},
         {{Event::Sub, telnet::kComPort, {106, 0x60}}, {Event::Wont, telnet::kBinary, {}}}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Both ends are included, so a stream of 4 bytes is run with cuts 0 to 4, and the first
        // and last of these give the decoder a call with no bytes.
        for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
            // The decoder keeps its place in a command between calls, so each cut needs a new one.
            telnet::Decoder decoder;
            Bytes data;
            std::vector<Event> events;
            decoder.Feed(c.stream.data(), cut, &data, &events);
            // The second call adds to the same two vectors, which then hold the result of the
            // whole stream.
            decoder.Feed(c.stream.data() + cut, c.stream.size() - cut, &data, &events);
            EXPECT_EQ(data, c.data) << "cut at " << cut;
            EXPECT_EQ(events, c.events) << "cut at " << cut;
        }
        telnet::Decoder decoder;
        Bytes data;
        std::vector<Event> events;
        // This puts a break inside every IAC pair and every subnegotiation at once, which a single
        // cut cannot do.
        for (uint8_t b : c.stream) decoder.Feed(&b, 1, &data, &events);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(events, c.events);
    }
}

// A peer that never ends its subnegotiation cannot grow it without bound.
TEST(TelnetDecoderTest, LongSubnegotiationIsCut) {
    telnet::Decoder decoder;
    Bytes stream = {IAC, SB, telnet::kComPort};
    // The filler holds no 0xFF, so nothing in it ends the subnegotiation or needs doubling.
    stream.insert(stream.end(), 100000, 0x41);
    stream.insert(stream.end(), {IAC, SE, 0x42});
    Bytes data;
    std::vector<Event> events;
    decoder.Feed(stream.data(), stream.size(), &data, &events);
    // An assertion that ends the test here, because the next line reads the first event.
    ASSERT_EQ(events.size(), 1u);
    // The option byte is not part of the payload, so the limit counts only the bytes after it.
    EXPECT_EQ(events[0].payload.size(), telnet::kMaxSubnegotiation);
    // The bytes beyond the limit are dropped and must not spill into the data; the decoder still
    // waits for IAC SE, and only the byte after that is data.
    EXPECT_EQ(data, Bytes{0x42});
}

TEST(TelnetEncoderTest, EscapesIacInDataAndSubnegotiations) {
    Bytes out;
    const Bytes data = {0x01, 0xFF, 0xFF, 0x02};
    telnet::AppendEscaped(data.data(), data.size(), &out);
    EXPECT_EQ(out, (Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}));
    // The Append functions add to the end of the buffer, so the earlier bytes have to go first.
    out.clear();
    telnet::AppendSubnegotiation(telnet::kComPort, {telnet::kSetBaudrate, 0, 0, 0xFF, 0x00}, &out);
    // Only the 0xFF in the payload is doubled, while the IAC of the opening and closing pairs
    // stays single. The 44 and 1 are written as numbers so that a wrong value in the named
    // constants would show here.
    EXPECT_EQ(out, (Bytes{IAC, SB, 44, 1, 0, 0, 0xFF, 0xFF, 0, IAC, SE}));
    // What the encoder writes, the decoder reads back as it was.
    telnet::Decoder decoder;
    Bytes back;
    std::vector<Event> events;
    Bytes all;
    // The two 0xFF in the data become four in a row, which the decoder must take as two pairs and
    // not as the start of a command.
    telnet::AppendEscaped(data.data(), data.size(), &all);
    telnet::AppendSubnegotiation(telnet::kComPort, {telnet::kPurgeData, 1}, &all);
    decoder.Feed(all.data(), all.size(), &back, &events);
    EXPECT_EQ(back, data);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, (Bytes{telnet::kPurgeData, 1}));
}

// The accepted ports run from 1 to 65535; 65536 would wrap to 0 in 16 bits and has to be refused.
// An IPv6 address stands in brackets, which are removed from the host, so that its colons are not
// taken for the one before the port. In the refused rows kind, host and port are only fillers.
TEST(LineNameTest, KindHostAndPort) {
    struct Case {
        const char* name;
        bool ok;
        LineKind kind;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"rfc2217://127.0.0.1:7000", true, LineKind::Rfc2217, "127.0.0.1", 7000},
        {"socket://converter.local:4001", true, LineKind::RawTcp, "converter.local", 4001},
        {"rfc2217://[::1]:2217", true, LineKind::Rfc2217, "::1", 2217},
        {"socket://host:65535", true, LineKind::RawTcp, "host", 65535},
        {"rfc2217://host:0", false, {}, "", 0},
        {"rfc2217://host:65536", false, {}, "", 0},
        {"rfc2217://host:12ab", false, {}, "", 0},
        {"rfc2217://host", false, {}, "", 0},
        {"rfc2217://:7000", false, {}, "", 0},
        {"socket://bad host:7000", false, {}, "", 0},
        {"socket://a/b:7000", false, {}, "", 0},
        {"socket://host:0:9600", false, {}, "", 0},
        {"rfc2217://[::1:7000", false, {}, "", 0},
        {"/dev/ttyUSB0", false, {}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkName parsed;
        // Declared anew for each name, so a text found after a refusal cannot be left from an
        // earlier row.
        std::string error;
        EXPECT_EQ(ParseNetworkName(c.name, &parsed, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(parsed.kind, c.kind);
            EXPECT_EQ(parsed.host, c.host);
            EXPECT_EQ(parsed.port, c.port);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    // A path with no scheme is still a kind of line here, although ParseNetworkName refuses such a
    // name.
    EXPECT_EQ(KindOfName("/dev/ttyS0"), LineKind::Terminal);
    EXPECT_EQ(KindOfName("rfc2217://h:1"), LineKind::Rfc2217);
    EXPECT_EQ(KindOfName("socket://h:1"), LineKind::RawTcp);
}

}  // namespace
}  // namespace velta::line
