// The network lines against small servers of the test's own on 127.0.0.1: what goes over the
// connection (escaping, settings, purge), a server's refusal, a dropped connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "line/ByteLine.h"
#include "line/Telnet.h"

namespace velta::line {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// One connection at a time. In Telnet mode it takes COM-PORT-OPTION (unless told to refuse),
// answers each setting with what it asked (or with a baud rate of its own) and echoes data
// escaped; raw, it echoes bytes as they are.
class FakeServer {
public:
    struct Options {
        bool telnet = true;
        bool refuseComPort = false;
        std::optional<uint32_t> answerBaud;  // answered whatever was asked
    };

    explicit FakeServer(Options options) : options_(options) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listen_, 4), 0);
        socklen_t size = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeServer() {
        stop_ = true;
        thread_.join();
        close(listen_);
    }

    std::string Name() const {
        return std::string(options_.telnet ? "rfc2217://" : "socket://") +
               "127.0.0.1:" + std::to_string(port_);
    }
    // Ends the connection now open; the next one is taken as before.
    void Drop() { drop_ = true; }

    std::mutex mutex;
    Bytes data;                         // data bytes received, unescaped
    std::vector<telnet::Event> events;  // commands received
    Bytes raw;                          // every byte received

private:
    void Send(int fd, const Bytes& b) { (void)send(fd, b.data(), b.size(), MSG_NOSIGNAL); }

    void Serve(int fd) {
        telnet::Decoder decoder;
        for (;;) {
            if (stop_ || drop_) break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            uint8_t buffer[512];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            Bytes in, reply;
            std::vector<telnet::Event> got;
            {
                std::lock_guard lock(mutex);
                raw.insert(raw.end(), buffer, buffer + n);
            }
            if (!options_.telnet) {
                in.assign(buffer, buffer + n);
                reply = in;
            } else {
                decoder.Feed(buffer, static_cast<size_t>(n), &in, &got);
                for (const telnet::Event& e : got) {
                    if (e.kind == telnet::Event::Will && e.option == telnet::kComPort)
                        telnet::AppendCommand(options_.refuseComPort ? telnet::kDont : telnet::kDo,
                                              telnet::kComPort, &reply);
                    if (e.kind == telnet::Event::Sub && !e.payload.empty()) {
                        Bytes answer = e.payload;
                        answer[0] = static_cast<uint8_t>(answer[0] + telnet::kServerOffset);
                        if (e.payload[0] == telnet::kSetBaudrate && options_.answerBaud &&
                            answer.size() == 5) {
                            const uint32_t b = *options_.answerBaud;
                            answer = {answer[0], static_cast<uint8_t>(b >> 24),
                                      static_cast<uint8_t>(b >> 16), static_cast<uint8_t>(b >> 8),
                                      static_cast<uint8_t>(b)};
                        }
                        telnet::AppendSubnegotiation(telnet::kComPort, answer, &reply);
                    }
                }
                telnet::AppendEscaped(in.data(), in.size(), &reply);
            }
            {
                std::lock_guard lock(mutex);
                data.insert(data.end(), in.begin(), in.end());
                events.insert(events.end(), got.begin(), got.end());
            }
            Send(fd, reply);
        }
        close(fd);
        drop_ = false;
    }

    void Run() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) Serve(fd);
        }
    }

    Options options_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false}, drop_{false};
    std::thread thread_;
};

FakeServer::Options Telnet(bool telnet = true, bool refuseComPort = false,
                           std::optional<uint32_t> answerBaud = std::nullopt) {
    FakeServer::Options o;
    o.telnet = telnet;
    o.refuseComPort = refuseComPort;
    o.answerBaud = answerBaud;
    return o;
}

int Exchange(ByteLine& line, const Bytes& request, Bytes* reply) {
    Clock::time_point lineFree;
    if (int code = line.Send(request.data(), request.size(), Clock::now() + 1s, &lineFree))
        return code;
    reply->assign(request.size(), 0);
    size_t got = 0;
    return line.Receive(reply->data(), reply->size(), Clock::now() + 2s, &got);
}

// IAC in data is doubled on the way out and undoubled on the way in; the stale input of the far
// terminal is purged before each request, within the same write.
TEST(Rfc2217LineTest, DataWithIacBothWaysAndAPurgeBeforeEachRequest) {
    FakeServer server(Telnet());
    std::unique_ptr<ByteLine> line;
    ASSERT_EQ(OpenByteLine(server.Name(), &line), kLineOk) << line->failure().detail;
    const Bytes request = {0x01, 0xFF, 0x02, 0xFF, 0xFF};
    Bytes reply;
    ASSERT_EQ(Exchange(*line, request, &reply), kLineOk);
    EXPECT_EQ(reply, request);
    std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.data, request);
    const auto purge = std::find_if(server.events.begin(), server.events.end(), [](auto& e) {
        return e.kind == telnet::Event::Sub && e.payload == Bytes{telnet::kPurgeData, 1};
    });
    EXPECT_NE(purge, server.events.end());
    // The connection's round trip is where the margin starts.
    EXPECT_GT(line->margin().Base(), Clock::duration::zero());
    EXPECT_GE(line->deliveryMargin(), line->margin().Base());
}

// Every change of the line's settings reaches the server, in RFC 2217's values.
TEST(Rfc2217LineTest, SettingsReachTheServer) {
    FakeServer server(Telnet());
    std::unique_ptr<ByteLine> line;
    ASSERT_EQ(OpenByteLine(server.Name(), &line), kLineOk);
    ASSERT_EQ(line->Configure({19200, 1, Parity::Even}), kLineOk);
    ASSERT_EQ(line->Configure({115200, 2, Parity::Odd}), kLineOk);
    std::lock_guard lock(server.mutex);
    std::vector<Bytes> settings;
    for (const auto& e : server.events)
        if (e.kind == telnet::Event::Sub && e.payload[0] != telnet::kPurgeData)
            settings.push_back(e.payload);
    const std::vector<Bytes> expected = {
        {1, 0, 0, 0x25, 0x80}, {2, 8}, {3, 1}, {4, 2},  // 9600 8N2 at the open
        {1, 0, 0, 0x4B, 0x00}, {2, 8}, {3, 3}, {4, 1},  // 19200 8E1
        {1, 0, 1, 0xC2, 0x00}, {2, 8}, {3, 2}, {4, 2},  // 115200 8O2
    };
    EXPECT_EQ(settings, expected);
}

TEST(Rfc2217LineTest, ASpeedTheServerAnswersOtherwiseIsRefused) {
    FakeServer server(Telnet(true, false, 9600));
    std::unique_ptr<ByteLine> line;
    ASSERT_EQ(OpenByteLine(server.Name(), &line), kLineOk);
    EXPECT_EQ(line->Configure({19200, 2, Parity::None}), kLineRefused);
    EXPECT_EQ(line->failure().detail, "Server převodníku odmítl rychlost 19200 Bd.");
    EXPECT_EQ(line->rate(), 9600u) << "the refused setting is not kept";
}

TEST(Rfc2217LineTest, AServerWithoutTheComPortOptionIsRefused) {
    FakeServer server(Telnet(true, true));
    std::unique_ptr<ByteLine> line;
    EXPECT_EQ(OpenByteLine(server.Name(), &line), kLineRefused);
    EXPECT_NE(line->failure().detail.find("RFC 2217"), std::string::npos);
    EXPECT_FALSE(line->IsOpen());
}

// A dropped connection is a converter unplugged: the running request fails as gone, the next
// open connects again, and a server that is away is still gone.
TEST(NetworkLineTest, ADroppedConnectionIsGoneAndReconnects) {
    for (bool telnet : {true, false}) {
        SCOPED_TRACE(telnet ? "rfc2217" : "socket");
        FakeServer server(Telnet(telnet));
        std::unique_ptr<ByteLine> line;
        ASSERT_EQ(OpenByteLine(server.Name(), &line), kLineOk);
        Bytes reply;
        ASSERT_EQ(Exchange(*line, {1, 2, 3}, &reply), kLineOk);
        server.Drop();
        uint8_t byte;
        size_t got = 0;
        EXPECT_EQ(line->Receive(&byte, 1, Clock::now() + 2s, &got), kLineGone);
        EXPECT_FALSE(line->IsOpen());
        ASSERT_EQ(line->Reopen(), kLineOk);
        EXPECT_EQ(Exchange(*line, {4, 5}, &reply), kLineOk);
        EXPECT_EQ(reply, (Bytes{4, 5}));
    }
    // Nobody at the port: a new open says so, a reopen is a line still away.
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t size = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &size);
    close(probe);
    const std::string name = "socket://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    std::unique_ptr<ByteLine> line;
    EXPECT_EQ(OpenByteLine(name, &line), kLineConnectFailed);
    EXPECT_EQ(line->failure().err, ECONNREFUSED);
    EXPECT_EQ(line->Reopen(), kLineGone);
}

// A raw port carries bytes as they are and no settings: its owner set it up.
TEST(RawTcpLineTest, BytesAsTheyAreAndNoSettings) {
    FakeServer server(Telnet(false));
    std::unique_ptr<ByteLine> line;
    ASSERT_EQ(OpenByteLine(server.Name(), &line), kLineOk);
    EXPECT_FALSE(line->CarriesSettings());
    ASSERT_EQ(line->Configure({19200, 1, Parity::Even}), kLineOk);
    const Bytes request = {0xFF, 0xFA, 0x2C, 0xFF};
    Bytes reply;
    ASSERT_EQ(Exchange(*line, request, &reply), kLineOk);
    EXPECT_EQ(reply, request);
    std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.raw, request);
}

TEST(NetworkLineTest, AListenerNeverSendsData) {
    FakeServer server(Telnet());
    std::unique_ptr<ByteLine> line;
    ASSERT_EQ(OpenByteLine(server.Name(), &line, {.readOnly = true}), kLineOk);
    Clock::time_point lineFree;
    const uint8_t b = 1;
    EXPECT_EQ(line->Send(&b, 1, Clock::now() + 1s, &lineFree), kLineWriteFailed);
    std::lock_guard lock(server.mutex);
    EXPECT_TRUE(server.data.empty());
}

}  // namespace
}  // namespace velta::line
