/*
 * Carries a serial line's bytes over a TCP connection, with Telnet negotiation and remote line
 * settings for RFC 2217. OpenLine connects, lets the kind negotiate in Start, applies the settings
 * and hands the measured round trip to the margin. Incoming bytes go through Pump to the kind's
 * Take, which leaves plain data in in_ for ReadNow; outgoing data goes through Frame and then
 * SendRaw. Telnet answers that arise while reading are only queued in replies_, and leave with the
 * next framed data, the next settings or inside AwaitServer. Start has to run on each new
 * connection, because the negotiation state belongs to one connection only.
 */
#include "line/NetworkLine.h"

#include <algorithm>
#include <cstring>

#include "line/Text.h"
#include "platform/Error.h"

namespace velta::line {

namespace {

// What a peer that went away gives.
bool Dropped(int err) {
    using platform::Reason;
    // Timeouts and unreachable networks count as a peer gone too, so SocketFailure reports them as
    // a lost line to be opened again and not as a failed read or write.
    switch (platform::ReasonOf(err)) {
        case Reason::ConnectionReset:
        case Reason::ConnectionAborted:
        case Reason::BrokenPipe:
        case Reason::SocketNotConnected:
        case Reason::TimedOut:
        case Reason::HostUnreachable:
        case Reason::NetworkUnreachable:
        case Reason::NetworkDown:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Unread bytes go with the socket: left in in_, they would be read as a reply on the next
// connection.
void NetworkLine::CloseLine() {
    socket_.Close();
    in_.clear();
}

// Lost closes the line, while Fail only records the code and error and leaves the socket open.
int NetworkLine::SocketFailure(int code, int err) {
    return Dropped(err) ? Lost() : Fail(code, err);
}

int NetworkLine::OpenLine(bool fresh) {
    in_.clear();
    std::string error;
    if (!ParseNetworkName(name_, &where_, &error))
        return Fail(kLineOpenFailed, platform::ErrorOf(platform::Reason::Invalid), error);
    const Clock::time_point start = Clock::now();
    const int err = socket_.ConnectTcp(where_.host, where_.port, start + kConnectTime);
    if (err != 0) {
        // A server that is away again (restarted, cable out) is a converter unplugged.
        if (!fresh) return Lost();
        if (err == platform::kUnknownHost) return Fail(kLineUnknownHost);
        return Fail(kLineConnectFailed, err);
    }
    // The connection's handshake is one round trip (the kind's start may find a shorter one).
    Clock::duration roundTrip = Clock::now() - start;
    int code = Start(&roundTrip);
    // Start comes first, since an RFC 2217 server must have accepted the serial port option before
    // settings can be sent to it.
    if (code == kLineOk) code = ApplySettings(settings_);
    if (code != kLineOk) {
        // The socket is connected by now, so without this close IsOpen would report a line whose
        // setup failed. A refusal keeps its own code, even on a reopen; only a connection lost
        // during setup is reworded below.
        CloseLine();
        if (code == kLineGone || code == kLineTimeout)
            return fresh ? Fail(kLineConnectFailed,
                                platform::ErrorOf(platform::Reason::ConnectionReset))
                         : Lost();
        return code;
    }
    // What the replies taught survives a reconnect, not a new open. The far end is most
    // often a relay that hands bytes on at once; the round trip comes on top of all.
    if (fresh) margin_.Reset(std::nullopt, Clock::duration::zero());
    // The round trip is measured anew on each connection, so it is set on a reopen as well. With a
    // base of 12 ms and a learned margin of 1 ms, Current gives 13 ms.
    margin_.SetBase(roundTrip);
    return kLineOk;
}

// Reads until the socket has nothing more or a read comes back short. Take may queue Telnet
// answers on the way, but nothing is sent from here.
int NetworkLine::Pump() {
    if (!IsOpen()) return Lost();
    uint8_t buffer[4096];
    for (;;) {
        size_t got = 0;
        const int err = socket_.Receive(buffer, sizeof buffer, &got);
        if (err == 0 && got == 0) return Lost();  // the server closed the connection
        if (err == 0) {
            Take(buffer, got);
            // A block that did not fill the buffer means the socket was emptied, which spares one
            // more call just to get TryAgain. A close that follows the data is found by the next
            // Pump.
            if (got < sizeof buffer) return kLineOk;
            continue;
        }
        if (platform::Is(err, platform::Reason::TryAgain)) return kLineOk;
        return SocketFailure(kLineReadFailed, err);
    }
}

size_t NetworkLine::Waiting() {
    // A failure shows at the next read.
    if (IsOpen()) (void)Pump();
    return in_.size();
}

int NetworkLine::ReadNow(uint8_t* data, size_t size, size_t* got) {
    *got = 0;
    // Buffered data is handed out before the socket is touched. After Pump, in_ can still be empty
    // when only Telnet commands came; that gives kLineOk with *got 0, the same as nothing waiting.
    if (in_.empty()) {
        if (int code = Pump()) return code;
    }
    const size_t n = std::min(size, in_.size());
    if (n > 0) std::memcpy(data, in_.data(), n);
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
    *got = n;
    return kLineOk;
}

int NetworkLine::WaitReadable(Clock::time_point deadline) {
    // An earlier Pump may have read more than was asked for. The socket can then stay silent while
    // data waits here, so waiting on it would run to the deadline for nothing.
    if (!in_.empty()) return kLineOk;
    if (!IsOpen()) return Lost();
    unsigned ready = 0;
    if (int err = socket_.Wait(platform::kReadable, deadline, &ready))
        return Fail(kLineReadFailed, err);
    // A hang-up with data still readable is not yet a loss: the remaining bytes are read first,
    // and Pump then meets the close.
    if ((ready & platform::kHungUp) != 0 && (ready & platform::kReadable) == 0) return Lost();
    return kLineOk;
}

// The deadline matters only while the socket takes nothing; bytes it accepts at once go out
// without a look at the clock. On a failure the first done bytes have already been handed to the
// socket.
int NetworkLine::SendRaw(const std::vector<uint8_t>& bytes, Clock::time_point deadline) {
    if (!IsOpen()) return Lost();
    size_t done = 0;
    while (done < bytes.size()) {
        size_t n = 0;
        const int err = socket_.Send(bytes.data() + done, bytes.size() - done, &n);
        if (err == 0 && n > 0) {
            done += n;
            continue;
        }
        if (err != 0 && !platform::Is(err, platform::Reason::TryAgain))
            return SocketFailure(kLineWriteFailed, err);
        unsigned ready = 0;
        if (int waitErr = socket_.Wait(platform::kWritable, deadline, &ready))
            return Fail(kLineWriteFailed, waitErr);
        if ((ready & platform::kHungUp) != 0 && (ready & platform::kWritable) == 0) return Lost();
        // Neither writable nor hung up means the wait ended at the deadline, so there is no system
        // error to give.
        if ((ready & platform::kWritable) == 0) return Fail(kLineWriteFailed, 0);
    }
    return kLineOk;
}

int NetworkLine::WriteAll(const uint8_t* data, size_t size, Clock::time_point deadline) {
    // A listener never puts a byte on the line.
    if (options_.readOnly)
        return Fail(kLineWriteFailed, platform::ErrorOf(platform::Reason::BadHandle));
    std::vector<uint8_t> out;
    // Only data passes this way. Start and ApplySettings call SendRaw themselves, so a read-only
    // line can still negotiate and set up the server's port.
    Frame(data, size, &out);
    return SendRaw(out, deadline);
}

int NetworkLine::PurgeInput() {
    // Pump runs before the clearing so that bytes still held by the socket are dropped too, and so
    // that Telnet commands among them are handled, not lost.
    const int code = Pump();
    in_.clear();
    return code == kLineGone ? code : kLineOk;
}

// RFC 2217

void Rfc2217Line::Take(const uint8_t* bytes, size_t size) {
    std::vector<telnet::Event> events;
    decoder_.Feed(bytes, size, &in_, &events);
    for (const telnet::Event& e : events) Answer(e);
}

// An option this line supports is answered only when its state changes. Start marks what it asks
// for in advance, so the server's DO for our WILL finds weWill_ already true and queues nothing;
// answering confirmations could keep both ends acknowledging each other forever.
void Rfc2217Line::Answer(const telnet::Event& e) {
    using telnet::Event;
    const uint8_t o = e.option;
    const bool ours =
        o == telnet::kBinary || o == telnet::kSuppressGoAhead || o == telnet::kComPort;
    switch (e.kind) {
        case Event::Do:
            if (o == telnet::kComPort) comPort_ = true;
            if (!ours) {
                telnet::AppendCommand(telnet::kWont, o, &replies_);
            } else if (!weWill_[o]) {
                weWill_[o] = true;
                telnet::AppendCommand(telnet::kWill, o, &replies_);
            }
            break;
        case Event::Dont:
            if (o == telnet::kComPort) comPort_ = false;
            if (weWill_[o]) {
                weWill_[o] = false;
                telnet::AppendCommand(telnet::kWont, o, &replies_);
            }
            break;
        case Event::Will:
            if (!ours) {
                telnet::AppendCommand(telnet::kDont, o, &replies_);
            } else if (!theyWill_[o]) {
                theyWill_[o] = true;
                telnet::AppendCommand(telnet::kDo, o, &replies_);
            }
            break;
        case Event::Wont:
            if (theyWill_[o]) {
                theyWill_[o] = false;
                telnet::AppendCommand(telnet::kDont, o, &replies_);
            }
            break;
        case Event::Sub: {
            // The server's answers to settings; notifications of line and modem state (and
            // flow control) change nothing for this line.
            if (o != telnet::kComPort || e.payload.empty()) break;
            const uint8_t command = e.payload[0];
            // An answer carries the client's command number plus kServerOffset. This check keeps
            // index between 1 and kPurgeData, the last slot of answer_.
            if (command <= telnet::kServerOffset ||
                command > telnet::kServerOffset + telnet::kPurgeData)
                break;
            const size_t index = command - telnet::kServerOffset;
            // The rate comes as four bytes, highest first: 00 00 25 80 is 0x2580, or 9600. A
            // shorter answer is ignored and leaves the slot empty, so ApplySettings goes on
            // waiting for it.
            if (index == telnet::kSetBaudrate && e.payload.size() >= 5) {
                answer_[index] = static_cast<uint32_t>(e.payload[1]) << 24 |
                                 static_cast<uint32_t>(e.payload[2]) << 16 |
                                 static_cast<uint32_t>(e.payload[3]) << 8 | e.payload[4];
            } else if (index != telnet::kSetBaudrate && e.payload.size() >= 2) {
                answer_[index] = e.payload[1];
            }
            break;
        }
    }
}

template <typename Done>
int Rfc2217Line::AwaitServer(Done done, Clock::time_point deadline) {
    for (;;) {
        // Queued answers go out before done() is asked, so those raised by the last Pump are sent
        // even when it brought the awaited event. done() in turn comes before the deadline, so an
        // answer that arrived just in time still counts.
        if (!replies_.empty()) {
            const std::vector<uint8_t> out = std::move(replies_);
            replies_.clear();
            if (int code = SendRaw(out, deadline)) return code;
        }
        if (done()) return kLineOk;
        if (Clock::now() >= deadline) return kLineTimeout;
        if (!IsOpen()) return Lost();
        unsigned ready = 0;
        if (int err = socket_.Wait(platform::kReadable, deadline, &ready))
            return Fail(kLineReadFailed, err);
        if ((ready & platform::kHungUp) != 0 && (ready & platform::kReadable) == 0) return Lost();
        if ((ready & platform::kReadable) != 0) {
            if (int code = Pump()) return code;
        }
    }
}

int Rfc2217Line::Start(Clock::duration* roundTrip) {
    // Nothing agreed on the previous connection holds for this one. In particular, a confirmed_
    // left over would make ApplySettings skip sending the settings to a server that never got
    // them.
    decoder_ = {};
    replies_.clear();
    std::fill(std::begin(weWill_), std::end(weWill_), false);
    std::fill(std::begin(theyWill_), std::end(theyWill_), false);
    comPort_.reset();
    confirmed_.reset();
    purge_ = false;
    // Binary both ways and no go-aheads, as the usual clients ask, and the serial port option.
    std::vector<uint8_t> out;
    for (uint8_t o : {telnet::kBinary, telnet::kSuppressGoAhead}) {
        weWill_[o] = theyWill_[o] = true;
        telnet::AppendCommand(telnet::kWill, o, &out);
        telnet::AppendCommand(telnet::kDo, o, &out);
    }
    weWill_[telnet::kComPort] = true;
    telnet::AppendCommand(telnet::kWill, telnet::kComPort, &out);
    const Clock::time_point sent = Clock::now();
    if (int code = SendRaw(out, sent + kConnectTime)) return code;
    // comPort_ stays empty until the server says DO or DONT to the option, which keeps silence
    // apart from a refusal while waiting. Both end as kLineRefused below, as a server without the
    // option may simply not answer.
    const int code = AwaitServer([this] { return comPort_.has_value(); }, sent + kConnectTime);
    // The answer to the option is a round trip too, but the server opens its serial device
    // before it answers: the shorter of the two is the network's.
    *roundTrip = std::min(*roundTrip, Clock::duration(Clock::now() - sent));
    if (code == kLineTimeout || (code == kLineOk && !*comPort_))
        return Fail(kLineRefused, 0,
                    Fill(DTr("Server {1} nepodporuje RFC 2217 (nastavení sériové linky po síti)."),
                         where_.host + ":" + std::to_string(where_.port)));
    return code;
}

int Rfc2217Line::ApplySettings(const Settings& settings) {
    // Settings already confirmed on this connection cost no round trip. dropFaulty is left out of
    // the comparison because none of the commands below carries it.
    if (confirmed_ && confirmed_->rate == settings.rate &&
        confirmed_->stopBits == settings.stopBits && confirmed_->parity == settings.parity)
        return kLineOk;
    // Answers to earlier settings would satisfy the wait below at once and be compared with the
    // new values.
    for (auto& a : answer_) a.reset();
    const uint32_t rate = settings.rate;
    const uint8_t parity = settings.parity == Parity::Even  ? telnet::kParityEven
                           : settings.parity == Parity::Odd ? telnet::kParityOdd
                                                            : telnet::kParityNone;
    const uint8_t stop = settings.stopBits == 2 ? telnet::kStopTwo : telnet::kStopOne;
    // Pending Telnet answers go first, and all four settings follow in the same write, so they
    // share one deadline and need about one round trip.
    std::vector<uint8_t> out = std::move(replies_);
    replies_.clear();
    telnet::AppendSubnegotiation(
        telnet::kComPort,
        {telnet::kSetBaudrate, static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16),
         static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate)},
        &out);
    telnet::AppendSubnegotiation(telnet::kComPort, {telnet::kSetDatasize, 8}, &out);
    telnet::AppendSubnegotiation(telnet::kComPort, {telnet::kSetParity, parity}, &out);
    telnet::AppendSubnegotiation(telnet::kComPort, {telnet::kSetStopsize, stop}, &out);
    const Clock::time_point deadline = Clock::now() + kSettingsTime;
    if (int code = SendRaw(out, deadline)) return code;
    const int code = AwaitServer(
        [this] {
            return answer_[telnet::kSetBaudrate] && answer_[telnet::kSetDatasize] &&
                   answer_[telnet::kSetParity] && answer_[telnet::kSetStopsize];
        },
        deadline);
    if (code == kLineTimeout)
        return Fail(kLineSetupFailed, platform::ErrorOf(platform::Reason::TimedOut));
    // Past this point all four answers hold a value, as AwaitServer gives kLineOk only once its
    // condition is met. If several settings were refused, the first one checked is reported.
    if (code != kLineOk) return code;
    // A server answers what it set: another value is a refusal.
    if (*answer_[telnet::kSetBaudrate] != rate)
        return Fail(kLineRefused, 0,
                    Fill(DTr("Server převodníku odmítl rychlost {1} Bd."), std::to_string(rate)));
    if (*answer_[telnet::kSetDatasize] != 8)
        return Fail(kLineRefused, 0, DTr("Server převodníku odmítl 8 datových bitů."));
    if (*answer_[telnet::kSetParity] != parity)
        return Fail(kLineRefused, 0,
                    settings.parity == Parity::Even ? DTr("Server převodníku odmítl sudou paritu.")
                    : settings.parity == Parity::Odd
                        ? DTr("Server převodníku odmítl lichou paritu.")
                        : DTr("Server převodníku odmítl linku bez parity."));
    if (*answer_[telnet::kSetStopsize] != stop)
        return Fail(kLineRefused, 0,
                    stop == telnet::kStopTwo ? DTr("Server převodníku odmítl 2 stop bity.")
                                             : DTr("Server převodníku odmítl 1 stop bit."));
    confirmed_ = settings;
    return kLineOk;
}

void Rfc2217Line::Frame(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    *out = std::move(replies_);
    replies_.clear();
    // Whatever the far terminal received before this request is stale, as on a local line.
    if (purge_) {
        // The purge has to precede the data: sent after it, it could drop the beginning of the
        // reply to this very request.
        telnet::AppendSubnegotiation(telnet::kComPort, {telnet::kPurgeData, telnet::kPurgeReceive},
                                     out);
        purge_ = false;
    }
    // A data byte of 255 would be taken for the start of a Telnet command, so data must be
    // escaped, unlike the commands above.
    telnet::AppendEscaped(data, size, out);
}

int Rfc2217Line::PurgeInput() {
    const int code = NetworkLine::PurgeInput();
    // The far end's purge is only noted here and travels with the next Frame, which saves a write
    // and a wait of its own.
    purge_ = true;
    return code;
}

}  // namespace velta::line
