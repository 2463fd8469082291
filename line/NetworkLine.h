// Byte lines over TCP to a device server's serial port: raw (bytes as they are; the port's
// settings are its owner's) and RFC 2217 (Telnet COM-PORT-OPTION: the settings reach the far
// terminal). A dropped connection is a line that went away: the next request connects again.
#pragma once

#include <optional>
#include <vector>

#include "line/ByteLine.h"
#include "line/Telnet.h"
#include "platform/Socket.h"

namespace velta::line {

// How long a connection (with an RFC 2217 server's first answers) may take.
inline constexpr Clock::duration kConnectTime = std::chrono::seconds(3);
// How long a server may take to confirm line settings.
inline constexpr Clock::duration kSettingsTime = std::chrono::seconds(2);

class NetworkLine : public ByteLine {
public:
    ~NetworkLine() override { NetworkLine::CloseLine(); }
    bool IsOpen() const override { return socket_.IsOpen(); }
    size_t Waiting() override;

protected:
    int OpenLine(bool fresh) override;
    void CloseLine() override;
    int ReadNow(uint8_t* data, size_t size, size_t* got) override;
    int WaitReadable(Clock::time_point deadline) override;
    int WriteAll(const uint8_t* data, size_t size, Clock::time_point deadline) override;
    int PurgeInput() override;

    // After the connection: the kind's own start (negotiation). *roundTrip comes with the
    // connection's handshake; a kind that measures a shorter one puts that.
    virtual int Start(Clock::duration* roundTrip) = 0;
    // Bytes read from the socket: data into in_, the kind's commands handled.
    virtual void Take(const uint8_t* bytes, size_t size) = 0;
    // What goes out for data.
    virtual void Frame(const uint8_t* data, size_t size, std::vector<uint8_t>* out) = 0;
    // Reads what the socket has now into in_: kLineOk, kLineReadFailed or kLineGone.
    int Pump();
    // Sends bytes as they are, by the deadline.
    int SendRaw(const std::vector<uint8_t>& bytes, Clock::time_point deadline);
    // A failure of the connection: gone for what a dropped peer gives.
    int SocketFailure(int code, int err);

    platform::Socket socket_;
    std::vector<uint8_t> in_;  // data received and not yet read
    NetworkName where_;
};

class RawTcpLine final : public NetworkLine {
public:
    bool CarriesSettings() const override { return false; }

protected:
    // The server's port is set up by its owner: nothing is sent.
    int ApplySettings(const Settings&) override { return kLineOk; }
    int Start(Clock::duration*) override { return kLineOk; }
    void Take(const uint8_t* bytes, size_t size) override {
        in_.insert(in_.end(), bytes, bytes + size);
    }
    void Frame(const uint8_t* data, size_t size, std::vector<uint8_t>* out) override {
        out->insert(out->end(), data, data + size);
    }
};

class Rfc2217Line final : public NetworkLine {
protected:
    int ApplySettings(const Settings& settings) override;
    int Start(Clock::duration* roundTrip) override;
    void Take(const uint8_t* bytes, size_t size) override;
    void Frame(const uint8_t* data, size_t size, std::vector<uint8_t>* out) override;
    int PurgeInput() override;

private:
    void Answer(const telnet::Event& e);
    // Waits for events until done() or the deadline: kLineOk, kLineTimeout, or a failure.
    template <typename Done>
    int AwaitServer(Done done, Clock::time_point deadline);

    telnet::Decoder decoder_;
    std::vector<uint8_t> replies_;  // negotiation answers waiting to go out with the next write
    bool weWill_[256]{};            // our side of an option, as last said
    bool theyWill_[256]{};          // the server's side, as last agreed
    std::optional<bool> comPort_;   // the server took (true) or refused COM-PORT-OPTION
    std::optional<uint32_t> answer_[telnet::kPurgeData + 1];  // the server's answers to settings
    std::optional<Settings> confirmed_;  // what the server confirmed on this connection
    bool purge_ = false;                 // a PURGE-DATA to go before the next data
};

}  // namespace velta::line
