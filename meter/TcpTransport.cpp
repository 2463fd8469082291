/*
 * Carries command and answer lines over one TCP connection, ending commands with LF. Sending and
 * receiving are tried first, and the code waits for the socket only when it answers TryAgain, so
 * the caller's absolute deadline bounds those waits. Answer bytes collect in buffer_ until a line
 * is complete; WriteLine discards leftovers there and in the socket before it sends. System errors
 * are sorted into time-out, lost connection and other failures, each with a Czech text.
 */
#include "meter/TcpTransport.h"

#include "base/SystemReason.h"
#include "base/Text.h"
#include "meter/MeterResult.h"
#include "platform/Error.h"

namespace meter {

namespace {

using platform::Is;
using platform::Reason;

std::string ConnectReason(int err) {
    switch (platform::ReasonOf(err)) {
        case Reason::ConnectionRefused:
            return Tr("spojení odmítnuto (na portu neběží měřidlo)");
        case Reason::HostUnreachable:
        case Reason::NetworkUnreachable:
            return Tr("adresa není dosažitelná");
        case Reason::TimedOut:
            return Tr("měřidlo se neozvalo");
        default:
            return SystemReasonText(err);
    }
}

}  // namespace

void TcpTransport::Close() {
    socket_.Close();
    buffer_.Clear();
}

int TcpTransport::Open(const std::string& host, uint16_t port, Clock::time_point deadline) {
    Close();
    host_ = host;
    port_ = port;
    // Describe() starts with "tcp:", and substr(4) cuts those four characters off. It reads host_
    // and port_, so both must be set before this.
    const std::string where = TrF("Měřidlo {1}", Describe().substr(4));
    const int err = socket_.ConnectTcp(host, port, deadline);
    if (err == platform::kUnknownHost)
        return Fail(meConnectFailed, TrF("{1}: adresu „{2}“ nelze najít.", where, host));
    if (err != 0)
        return Fail(Is(err, Reason::TimedOut) ? meTimeout : meConnectFailed,
                    TrF("{1}: nelze se připojit, {2}.", where, ConnectReason(err)));
    return meOk;
}

int TcpTransport::WriteLine(std::string_view command, Clock::time_point deadline) {
    if (!socket_.IsOpen()) return Fail(meNotOpen, MeterResultText(meNotOpen));
    // An answer that came too late for the command before would pass for this one's: gone.
    buffer_.Clear();
    uint8_t stale[512];
    size_t n = 0;
    // Reads and throws away what already waits. The loop ends at the first error, TryAgain
    // included, or at 0 bytes; neither is reported from here.
    while (socket_.Receive(stale, sizeof stale, &n) == 0 && n > 0) {
    }
    std::string line(command);
    line += '\n';
    int err = 0;
    size_t done = 0;
    // A send may take only part of the line. If 4 of the 6 bytes of "*IDN?\n" go out, done is 4
    // and the next round sends the remaining 2.
    while (done < line.size() && err == 0) {
        err = socket_.Send(reinterpret_cast<const uint8_t*>(line.data()) + done, line.size() - done,
                           &n);
        if (err == 0) {
            done += n;
            continue;
        }
        if (!Is(err, Reason::TryAgain)) break;
        unsigned ready = 0;
        // Overwrites the TryAgain: with err back at 0 and the socket writable, the loop condition
        // holds and the send is tried again.
        err = socket_.Wait(platform::kWritable, deadline, &ready);
        // A wait that succeeds with no event means the deadline passed. An event other than
        // writable means the connection is of no more use for sending, so it is turned into
        // BrokenPipe and reported as meDisconnected below.
        if (err == 0 && ready == 0) err = platform::ErrorOf(Reason::TimedOut);
        if (err == 0 && (ready & platform::kWritable) == 0)
            err = platform::ErrorOf(Reason::BrokenPipe);
    }
    if (err != 0) {
        if (Is(err, Reason::TimedOut))
            return Fail(meTimeout, TrF("Měřidlo {1} nepřijímá příkazy.", Describe().substr(4)));
        if (Is(err, Reason::BrokenPipe) || Is(err, Reason::ConnectionReset))
            return Fail(meDisconnected, TrF("Měřidlo {1} ukončilo spojení.", Describe().substr(4)));
        return Fail(meWriteFailed, TrF("Příkaz pro měřidlo {1} nelze odeslat: {2}.",
                                       Describe().substr(4), SystemReasonText(err)));
    }
    return meOk;
}

int TcpTransport::ReadLine(std::string& line, Clock::time_point deadline) {
    if (!socket_.IsOpen()) return Fail(meNotOpen, MeterResultText(meNotOpen));
    int err = 0;
    // err is captured by reference, so the default case below can still name the system's reason
    // after the lambda has returned meReadFailed.
    const int code = ReadLineWith(buffer_, line, [&](char* data, size_t size, size_t* got) {
        for (;;) {
            err = socket_.Receive(reinterpret_cast<uint8_t*>(data), size, got);
            // Success with 0 bytes is how a TCP stream reports that the far end closed it, so it
            // must not pass for an empty read.
            if (err == 0) return *got > 0 ? meOk : meDisconnected;
            // Errors that mean a lost link become meDisconnected; the rest become meReadFailed.
            // Only TryAgain goes on to the wait.
            if (!Is(err, Reason::TryAgain))
                return (Is(err, Reason::InputOutput) || Is(err, Reason::NotConnected) ||
                        Is(err, Reason::ConnectionReset))
                           ? meDisconnected
                           : meReadFailed;
            unsigned ready = 0;
            err = socket_.Wait(platform::kReadable, deadline, &ready);
            if (err != 0) return meReadFailed;
            if (ready == 0) return meTimeout;
            // Hung up with nothing left to read: the far end is gone.
            if ((ready & platform::kReadable) == 0) return meDisconnected;
        }
    });
    const std::string who = TrF("Měřidlo {1}", Describe().substr(4));
    switch (code) {
        case meOk:
            return meOk;
        case meTimeout:
            return Fail(code, TrF("{1} neodpovědělo včas.", who));
        case meDisconnected:
            return Fail(code, TrF("{1} ukončilo spojení.", who));
        case meLineTooLong:
            return Fail(code, TrF("{1} poslalo odpověď bez konce řádku.", who));
        default:
            return Fail(code, TrF("Odpověď měřidla {1} nelze přečíst: {2}.", Describe().substr(4),
                                  SystemReasonText(err)));
    }
}

std::string TcpTransport::Describe() const {
    // A colon in the host marks an IPv6 address, which needs brackets to keep the port apart:
    // "::1" with port 5025 gives "tcp:[::1]:5025".
    const bool v6 = host_.find(':') != std::string::npos;
    return "tcp:" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

}  // namespace meter
