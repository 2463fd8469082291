// The listen-only framer, fed with byte streams as a second converter on the line hears them:
// each piece is one chunk arriving when its last byte is through, followed by a pause.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "link/RBxxx.h"
#include "live/Listener.h"
#include "live/Traffic.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Low CRC byte first, computed before either byte is added. The argument is a copy, so the shared
// constants below stay as they are.
Bytes WithCrc(Bytes data) {
    const uint16_t crc = ListenCrc(data.data(), data.size());
    data.push_back(static_cast<uint8_t>(crc & 0xFF));
    data.push_back(static_cast<uint8_t>(crc >> 8));
    return data;
}

// Changes only the last byte, the high half of the CRC. XOR with a value other than zero cannot
// leave it as it was, so the CRC fails while length, address and command still look right. The
// data must not be empty.
Bytes Damaged(Bytes data) {
    data.back() ^= 0x5A;
    return data;
}

Bytes Orbis(const Bytes& frame) { return WithCrc(frame); }

// The frame's address is repeated in front, so an eight-byte frame makes 14 bytes on the line
// against ten for Orbis.
Bytes Modbus(const Bytes& frame) {
    Bytes adu = {frame[0], 0x45, 0x00, 0x08};
    adu.insert(adu.end(), frame.begin(), frame.end());
    return WithCrc(adu);
}

const Bytes kStatus = {1, 100, 0, 0, 0, 0, 0, 0};
const Bytes kStatusReply = {1, 100, 0, 0, 16, 0, 0, 0};
const Bytes kIdent = {7, 200, 0, 0, 0, 0, 0, 0};
const Bytes kIdentReply = {7, 200, 0, 0, 'V', 'E', 'L', 'T'};
// Differs from a good reply in its third byte, 1 where the others have 0. The listener is to take
// it as a refusal with a valid CRC, not as damage.
const Bytes kRefused = {7, 200, 1, 0, 0, 0, 0, 0};
const Bytes kNoise = {0xFF, 0x00, 0x13, 0x64};
const Bytes kEchoLikeNoise = {1, 100, 7};  // begins as the reply to kStatus would

struct Piece {
    Bytes bytes;
    // At 9600 Bd with ten or eleven bits a character, 3.5 characters last about 3.6 or 4.0 ms, so
    // 5 ms is seen as a gap yet stays far below the wait time of 100 ms.
    int pauseMs = 5;  // after the piece: more than the 3.5 characters of silence
};

struct Heard {
    std::vector<ListenedExchange> exchanges;
    uint64_t noise = 0;
    // One string holds the whole outcome, so a table row can state it and a failure shows it in
    // full. Each exchange ends with a space, as in "1/100:answered noise 0"; with no exchanges
    // only "noise 0" is left.
    std::string Summary() const {
        std::string s;
        for (const ListenedExchange& q : exchanges)
            s += std::to_string(q.Address()) + "/" + std::to_string(q.Command()) + ":" +
                 ListenResultName(q.result) + " ";
        return s + "noise " + std::to_string(noise);
    }
};

// Feeds the pieces with their line timing at 9600 Bd; chunked: all in one chunk, as a
// converter that holds bytes back hands them over, so no silence shows.
Heard Listen(ListenProtocol protocol, const std::vector<Piece>& pieces, bool chunked) {
    ListenSettings settings;
    settings.protocol = protocol;
    settings.baud = 9600;
    settings.waitTime = std::chrono::milliseconds(100);
    Listener listener(settings);
    // Time is counted by hand from the clock's epoch and no real clock is read, so the outcome
    // does not depend on the machine's load.
    Clock::time_point t{};
    Bytes all;
    for (const Piece& piece : pieces) {
        // The time moves on by the piece's length on the line before it is fed, because a chunk's
        // arrival is the moment its last byte is through.
        t += listener.CharacterTime() * static_cast<Clock::rep>(piece.bytes.size());
        // In one chunk the pauses are left out altogether: neither the time nor an Advance call
        // tells the listener where a piece ended.
        if (chunked) {
            all.insert(all.end(), piece.bytes.begin(), piece.bytes.end());
        } else {
            listener.Feed(piece.bytes.data(), piece.bytes.size(), t);
            t += std::chrono::milliseconds(piece.pauseMs);
            listener.Advance(t);
        }
    }
    if (chunked) listener.Feed(all.data(), all.size(), t);
    // Closes what is still open. A last request whose wait time has not run out becomes no_answer
    // here, and bytes still held are settled before the noise is counted.
    listener.Finish();
    return {listener.TakeExchanges(), listener.NoiseBytes()};
}

TEST(Listener, FramesPairsAndJudgesExchanges) {
    using P = ListenProtocol;
    // A pause of 150 ms runs past the wait time of 100 ms and closes a request unanswered. The
    // short reply's 50 ms does not, so its four bytes count as a damaged reply and not as noise. A
    // Modbus exception carries the request's function with the top bit set: 0x45 becomes 0xC5 and
    // 0x03 becomes 0x83.
    const struct {
        const char* name;
        P protocol;
        std::vector<Piece> pieces;
        // The number after the slash is the wrapped frame's command, such as 200. Where the
        // request wraps no full eight-byte frame it is the Modbus function itself, hence 7/69 for
        // 0x45 and 1/3 for 0x03.
        const char* heard;
    } cases[] = {
        {"orbis paired",
         P::Orbis,
         {{Orbis(kStatus)}, {Orbis(kStatusReply)}},
         "1/100:answered noise 0"},
        {"orbis lost reply",
         P::Orbis,
         {{Orbis(kStatus), 150}, {Orbis(kIdent)}, {Orbis(kIdentReply)}},
         "1/100:no_answer 7/200:answered noise 0"},
        {"orbis next request before the reply",
         P::Orbis,
         {{Orbis(kStatus)}, {Orbis(kIdent)}},
         "1/100:no_answer 7/200:no_answer noise 0"},
        {"orbis reply after the wait time",
         P::Orbis,
         {{Orbis(kIdent), 150}, {Orbis(kIdentReply)}},
         // Its echo cannot tell a late reply from the next request.
         "7/200:no_answer 7/200:no_answer noise 0"},
        {"orbis damaged reply",
         P::Orbis,
         {{Orbis(kStatus)}, {Damaged(Orbis(kStatusReply))}, {Orbis(kIdent)}, {Orbis(kIdentReply)}},
         "1/100:damaged 7/200:answered noise 0"},
        {"orbis short reply",
         P::Orbis,
         {{Orbis(kStatus)}, {Bytes{1, 100, 0, 0}, 50}},
         "1/100:damaged noise 0"},
        {"orbis refusal", P::Orbis, {{Orbis(kIdent)}, {Orbis(kRefused)}}, "7/200:refused noise 0"},
        {"orbis noise between frames",
         P::Orbis,
         {{Orbis(kStatus)}, {Orbis(kStatusReply)}, {kNoise}, {Orbis(kIdent)}, {Orbis(kIdentReply)}},
         "1/100:answered 7/200:answered noise 4"},
        {"orbis noise like an echo before the reply",
         P::Orbis,
         {{Orbis(kStatus)}, {kEchoLikeNoise}, {Orbis(kStatusReply)}},
         "1/100:answered noise 3"},
        {"modbus paired",
         P::Modbus,
         {{Modbus(kStatus)}, {Modbus(kStatusReply)}},
         "1/100:answered noise 0"},
        {"modbus lost reply",
         P::Modbus,
         {{Modbus(kStatus), 150}, {Modbus(kIdent)}, {Modbus(kIdentReply)}},
         "1/100:no_answer 7/200:answered noise 0"},
        {"modbus damaged reply",
         P::Modbus,
         {{Modbus(kStatus)}, {Damaged(Modbus(kStatusReply))}, {Modbus(kIdent)}},
         "1/100:damaged 7/200:no_answer noise 0"},
        {"modbus status refusal",
         P::Modbus,
         {{Modbus(kIdent)}, {Modbus(kRefused)}},
         "7/200:refused noise 0"},
        {"modbus exception",
         P::Modbus,
         {{WithCrc({7, 0x45, 0x00, 0x07, 7, 200, 0, 0, 0, 0, 0})}, {WithCrc({7, 0xC5, 3})}},
         "7/69:refused noise 0"},
        {"modbus other function and its exception",
         P::Modbus,
         {{WithCrc({1, 0x03, 0, 0, 0, 1})}, {WithCrc({1, 0x83, 1})}, {Modbus(kIdent)}},
         "1/3:refused 7/200:no_answer noise 0"},
        {"modbus noise between frames",
         P::Modbus,
         {{Modbus(kStatus)},
          {Modbus(kStatusReply)},
          {kNoise},
          {Modbus(kIdent)},
          {Modbus(kIdentReply)}},
         "1/100:answered 7/200:answered noise 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Listen(c.protocol, c.pieces, false).Summary(), c.heard);
    }
}

// A reader held up past the wait time reads the request's reply late, but the device had
// nothing when it last looked shortly after the request: the reply may well have been in
// time, and is taken. Without that bound the same chunk is a late reply.
TEST(Listener, AReaderHeldUpDoesNotMakeAReplyLate) {
    // Both passes feed the same bytes at the same times; only the optional last argument of Feed
    // differs.
    for (const bool bounded : {true, false}) {
        SCOPED_TRACE(bounded ? "since known" : "since unknown");
        ListenSettings settings;
        settings.waitTime = std::chrono::milliseconds(50);
        Listener listener(settings);
        const Bytes request = Orbis(kStatus);
        const Bytes reply = Orbis(kStatusReply);
        const Clock::time_point sent = Clock::time_point{} + std::chrono::seconds(1);
        listener.Feed(request.data(), request.size(), sent);
        // 200 ms after the request, four times the wait time of 50 ms, so judged by its arrival
        // alone the reply is late.
        const Clock::time_point late = sent + std::chrono::milliseconds(200);
        // With the bound, the reply came somewhere between 1 ms and 200 ms after the request. The
        // early end lies within the 50 ms, so it is accepted. Without it only the 200 ms count.
        listener.Feed(reply.data(), reply.size(), late,
                      bounded ? std::optional(sent + std::chrono::milliseconds(1)) : std::nullopt);
        listener.Finish();
        const std::vector<ListenedExchange> heard = listener.TakeExchanges();
        // Not a check for exactly one: without the bound, the late reply can be heard as a further
        // request, as its echo looks like one. The first exchange is the one in question.
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard[0].result, bounded ? ListenResult::Answered : ListenResult::NoAnswer);
    }
}

TEST(Listener, ModbusExceptionNamesItsCode) {
    const Heard heard = Listen(
        ListenProtocol::Modbus,
        {{WithCrc({7, 0x45, 0x00, 0x07, 7, 200, 0, 0, 0, 0, 0})}, {WithCrc({7, 0xC5, 3})}}, false);
    // The exception is paired with its request and does not form an exchange of its own. Its third
    // byte, 3, is the code.
    ASSERT_EQ(heard.exchanges.size(), 1u);
    EXPECT_EQ(heard.exchanges[0].exception, 3);
}

// A converter that hands the bytes over in one chunk hides every silence: the frames are
// found by their CRC alone, with the noise between them, and nothing is invented.
TEST(Listener, ChunkedStreamWithoutGaps) {
    for (const ListenProtocol protocol : {ListenProtocol::Orbis, ListenProtocol::Modbus}) {
        auto frame = [&](const Bytes& f) {
            return protocol == ListenProtocol::Orbis ? Orbis(f) : Modbus(f);
        };
        const Heard heard = Listen(protocol,
                                   {{frame(kStatus)},
                                    {frame(kStatusReply)},
                                    {kNoise},
                                    {frame(kIdent)},
                                    {kEchoLikeNoise},
                                    {frame(kIdentReply)},
                                    {frame(kStatus)},
                                    {Damaged(frame(kStatusReply))},
                                    {frame(kIdent)},
                                    {frame(kRefused)}},
                                   true);
        // The noise is the four bytes of kNoise and the three of kEchoLikeNoise. The damaged reply
        // adds nothing, though no silence marks its end: it is charged to the request before it.
        EXPECT_EQ(heard.Summary(),
                  "1/100:answered 7/200:answered 1/100:damaged 7/200:refused noise 7");
    }
}

TEST(Listener, ReplyTimesAndStatisticsPerAddress) {
    ListenSettings settings;
    settings.baud = 9600;
    Listener listener(settings);
    Clock::time_point t{};
    // The time runs on from call to call, so the pause after a request is the gap before its
    // reply, and the pause after a reply is idle line.
    auto feed = [&](const Bytes& bytes, int pauseMs) {
        t += listener.CharacterTime() * static_cast<Clock::rep>(bytes.size());
        listener.Feed(bytes.data(), bytes.size(), t);
        t += std::chrono::milliseconds(pauseMs);
        listener.Advance(t);
    };
    // The two replies follow their requests after 3 ms and 7 ms. The third request gets none.
    feed(Orbis(kStatus), 3);
    feed(Orbis(kStatusReply), 10);
    feed(Orbis(kStatus), 7);
    feed(Orbis(kStatusReply), 600);
    feed(Orbis(kStatus), 600);
    listener.Finish();
    // Read after Finish, so that the last request is counted too. Each request falls under one
    // heading: 3 = 2 answered + 1 missing + 0 damaged.
    const ListenStats& s = listener.Stats().at(1);
    EXPECT_EQ(s.requests, 3u);
    EXPECT_EQ(s.answers, 2u);
    EXPECT_EQ(s.missing, 1u);
    EXPECT_EQ(s.damaged, 0u);
    // The reply's end comes its pause plus its own ten characters after the request's end.
    const auto reply = [&](int pauseMs) {
        return std::chrono::milliseconds(pauseMs) + listener.CharacterTime() * 10;
    };
    EXPECT_EQ(s.replyWorst, reply(7));
    // The mean of the pauses 3 and 7 is 5, and both replies have the same ten characters, so the
    // mean reply time is that of a 5 ms pause. It is compared as a fraction of milliseconds, with
    // a small tolerance for rounding.
    const double mean = std::chrono::duration<double, std::milli>(reply(5)).count();
    EXPECT_NEAR(s.MeanReply().count(), mean, 0.01);
}

TEST(Listener, DecodedWithTheMonitorsDecoder) {
    // The last request is followed by 200 ms of silence, past the wait time, and gives the lost
    // exchange.
    const Heard heard =
        Listen(ListenProtocol::Orbis,
               {{Orbis(kIdent)}, {Orbis(kIdentReply)}, {Orbis(kStatus), 200}}, false);
    ASSERT_EQ(heard.exchanges.size(), 2u);
    TrafficDecoder decoder;
    const TrafficLine answered =
        decoder.Decode(ListenRecord(heard.exchanges[0], itCom, std::chrono::system_clock::now()));
    // The quoted text is the last four bytes of kIdentReply, so the reply's data reached the
    // decoder unshifted.
    EXPECT_EQ(answered.meaning, "identifikace, část 0 (název 1–4) → \"VELT\"");
    EXPECT_FALSE(answered.failed);
    const TrafficLine lost =
        decoder.Decode(ListenRecord(heard.exchanges[1], itCom, std::chrono::system_clock::now()));
    EXPECT_TRUE(lost.failed);
    EXPECT_NE(lost.result.find("bez odpovědi"), std::string::npos);
}

// Random noise of up to a frame's length before requests and before replies, the stream cut
// into chunks of random sizes with no silence to go by: every exchange is found again right
// after its noise, and exactly the injected bytes are noise.
TEST(Listener, ResynchronisesAfterNoiseInEveryPlace) {
    for (const ListenProtocol protocol : {ListenProtocol::Orbis, ListenProtocol::Modbus}) {
        SCOPED_TRACE(protocol == ListenProtocol::Orbis ? "orbis" : "modbus");
        auto frame = [&](const Bytes& f) {
            return protocol == ListenProtocol::Orbis ? Orbis(f) : Modbus(f);
        };
        // The seed is fixed and the standard lays down this generator's sequence, so a failure
        // comes back the same on each run.
        std::mt19937 random(4242);
        Bytes stream;
        uint64_t injected = 0;
        auto noise = [&] {
            // From 0 to 10 bytes, so some frames follow each other with nothing between them.
            const size_t n = random() % 11;
            for (size_t i = 0; i < n; ++i) stream.push_back(static_cast<uint8_t>(random()));
            injected += n;
        };
        const int exchanges = 2000;
        for (int i = 0; i < exchanges; ++i) {
            // The addresses go round from 1 to 5, so neighbouring exchanges differ and a lost or
            // shifted one shows in the address check below.
            const uint8_t address = static_cast<uint8_t>(1 + i % 5);
            const Bytes request = frame({address, 100, 0, 0, 0, 0, 0, 0});
            const Bytes reply = frame({address, 100, 0, 0, 16, 0, 0, 0});
            noise();
            stream.insert(stream.end(), request.begin(), request.end());
            noise();
            stream.insert(stream.end(), reply.begin(), reply.end());
        }
        ListenSettings settings;
        settings.protocol = protocol;
        Listener listener(settings);
        Clock::time_point t{};
        for (size_t at = 0; at < stream.size();) {
            // Chunks of 1 to 40 bytes, the last cut to what is left. Their edges fall anywhere, so
            // a frame may be split over several chunks, or a chunk may hold a request, noise and
            // the start of the reply.
            const size_t n = std::min<size_t>(1 + random() % 40, stream.size() - at);
            t += listener.CharacterTime() * static_cast<Clock::rep>(n);
            listener.Feed(stream.data() + at, n, t);
            at += n;
        }
        listener.Finish();
        const std::vector<ListenedExchange> heard = listener.TakeExchanges();
        // Asserted first, as the loop below indexes by the expected count.
        ASSERT_EQ(heard.size(), static_cast<size_t>(exchanges));
        for (int i = 0; i < exchanges; ++i) {
            ASSERT_EQ(heard[static_cast<size_t>(i)].result, ListenResult::Answered) << i;
            ASSERT_EQ(heard[static_cast<size_t>(i)].Address(), 1 + i % 5) << i;
        }
        // The count also covers the frames: had one of their bytes been dropped as noise, the
        // total would be too high.
        EXPECT_EQ(listener.NoiseBytes(), injected);
    }
}

// Random bytes, fed as a converter delivers them: not one frame among them, every byte noise.
TEST(Listener, NoFalseFrameInRandomBytes) {
    for (const ListenProtocol protocol : {ListenProtocol::Orbis, ListenProtocol::Modbus}) {
        // By a 16-bit CRC alone about one window in 65536 passes by chance, which over 100000
        // starting places is one or two. Another seed or length may therefore meet a different
        // outcome.
        std::mt19937 random(29);
        Bytes bytes(100000);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        ListenSettings settings;
        settings.protocol = protocol;
        Listener listener(settings);
        Clock::time_point t{};
        for (size_t at = 0; at < bytes.size(); at += 64) {
            // 100000 is 1562 chunks of 64 and a last one of 32, which this limit keeps from
            // reading past the end.
            const size_t n = std::min<size_t>(64, bytes.size() - at);
            t += listener.CharacterTime() * static_cast<Clock::rep>(n);
            listener.Feed(bytes.data() + at, n, t);
        }
        // Bytes held back as the possible start of a frame are only given up here, so the noise
        // count is complete after this call and not before.
        listener.Finish();
        EXPECT_TRUE(listener.TakeExchanges().empty());
        EXPECT_EQ(listener.NoiseBytes(), 100000u);
    }
}

}  // namespace
