// A byte line: what a framing needs of the wire under it, whichever it is. A local terminal
// (a serial port or a pseudo-terminal), an RFC 2217 server's port (Telnet COM-PORT-OPTION) or
// a raw TCP port of a device server all open, take line settings, send, receive by a deadline
// and open again after they went away. A call ends with a LineCode; the failure's detail
// (the system's error number, a server's refusal) stays in failure() for the caller to word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "line/Deadline.h"
#include "line/Margin.h"

namespace velta::line {

enum class Parity { None, Even, Odd };

struct Settings {
    uint32_t rate = 9600;
    uint32_t stopBits = 2;  // 8 data bits always
    Parity parity = Parity::None;
    // Characters with a parity or framing error are dropped rather than handed on (a local
    // terminal only; a server's port keeps its own rule).
    bool dropFaulty = false;
    bool operator==(const Settings&) const = default;
};

enum LineCode : int {
    kLineOk = 0,
    kLineTimeout,        // the deadline passed first
    kLineGone,           // unplugged, hung up, or the connection dropped: closed, Reopen
    kLineOpenFailed,     // err: what the system said (EACCES for a permission)
    kLineBusy,           // another program has the device
    kLineNotTerminal,    // the path is no terminal
    kLineSetupFailed,    // err: the line settings were not taken
    kLineWriteFailed,    // err (0: the line takes nothing)
    kLineReadFailed,     // err (0: a failure without a number)
    kLineBadSpeed,       // a speed the line has none for
    kLineBadArgument,    // stop bits other than 1 or 2
    kLineUnknownHost,    // a network line's host name has no address
    kLineConnectFailed,  // err: the server did not take the connection
    kLineRefused,        // the server refused a setting: detail names it (Czech)
};

struct LineFailure {
    int code = kLineOk;
    int err = 0;         // the system's error number, 0 for none
    std::string detail;  // a Czech sentence for a refusal
};

struct OpenOptions {
    bool readOnly = false;  // to listen only: nothing is ever sent on the line's data
};

class ByteLine {
public:
    virtual ~ByteLine() = default;
    ByteLine() = default;
    ByteLine(const ByteLine&) = delete;
    ByteLine& operator=(const ByteLine&) = delete;

    // Opens the line named name (kept as given, for Reopen) at the kept settings (9600 Bd
    // 8N2 until Configure). kLineOk, or a failure.
    int Open(const std::string& name, const OpenOptions& options = {});
    // Opens the same name again with the last settings. kLineGone while the device is
    // missing (or the server does not answer), else what Open gives.
    int Reopen();
    // Puts back what the open changed, and closes.
    void Close();
    // False after the line went away, until Reopen succeeds.
    virtual bool IsOpen() const = 0;

    // The settings the next Open applies (a listener's line is never set otherwise).
    void Preset(const Settings& settings) { settings_ = settings; }
    // kLineOk, kLineBadSpeed, kLineBadArgument, kLineSetupFailed, kLineRefused or kLineGone.
    // A closed line is opened again first.
    int Configure(const Settings& settings);

    // Drops stale input, then writes all of data by the deadline. *lineFree is when its last
    // character will have left the far line. kLineOk, kLineWriteFailed or kLineGone.
    int Send(const uint8_t* data, size_t size, Clock::time_point deadline,
             Clock::time_point* lineFree);
    // Whether the last Send found bytes waiting that nobody had read (and dropped them).
    bool DiscardedStale() const { return discardedStale_; }

    // Reads size bytes, returning at the last one; *got counts what came. kLineOk,
    // kLineTimeout, kLineReadFailed or kLineGone.
    int Receive(uint8_t* data, size_t size, Clock::time_point deadline, size_t* got);
    // Whatever comes first, up to size bytes, by the deadline: kLineOk with *got > 0,
    // kLineTimeout, kLineReadFailed or kLineGone.
    int ReceiveSome(uint8_t* data, size_t size, Clock::time_point deadline, size_t* got);

    // Bytes received and not yet read.
    virtual size_t Waiting() = 0;
    // Drops what came and was not read. kLineOk or kLineGone.
    int Purge();

    // Reads and drops whatever arrives until notBefore has passed and nothing has come for
    // quiet, counted from *lastByte (moved on with every byte; bytes already waiting count as
    // arriving now), but no later than giveUp. kLineOk once quiet, kLineTimeout at giveUp,
    // kLineReadFailed or kLineGone.
    int WaitForQuiet(Clock::time_point* lastByte, Clock::duration quiet,
                     Clock::time_point notBefore, Clock::time_point giveUp);

    const std::string& name() const { return name_; }
    const Settings& settings() const { return settings_; }
    uint32_t rate() const { return settings_.rate; }
    // How late the line may hand a received byte on (see DeliveryMargin).
    Clock::duration deliveryMargin() const { return margin_.Current(); }
    DeliveryMargin& margin() { return margin_; }
    const DeliveryMargin& margin() const { return margin_; }
    // The last failure with its detail.
    const LineFailure& failure() const { return failure_; }
    // Whether the line's settings reach a far terminal (false on a raw TCP port).
    virtual bool CarriesSettings() const { return true; }

protected:
    // The kind's own open of name_ (options_ as given) and its settings; a failure through
    // Fail. fresh: a new open, not a reopen (what a margin learned survives a reopen).
    virtual int OpenLine(bool fresh) = 0;
    virtual void CloseLine() = 0;
    virtual int ApplySettings(const Settings& settings) = 0;
    // One read of whatever waits: kLineOk with *got (0: nothing waits), kLineReadFailed or
    // kLineGone.
    virtual int ReadNow(uint8_t* data, size_t size, size_t* got) = 0;
    // Waits until something can be read or the deadline: kLineOk (also when it passed),
    // kLineReadFailed or kLineGone.
    virtual int WaitReadable(Clock::time_point deadline) = 0;
    // Writes all of data by the deadline: kLineOk, kLineWriteFailed or kLineGone.
    virtual int WriteAll(const uint8_t* data, size_t size, Clock::time_point deadline) = 0;
    // Drops stale input: kLineOk or kLineGone.
    virtual int PurgeInput() = 0;
    // How long the far line takes for size characters after the last left this end.
    virtual Clock::duration FarLineTime(size_t size) const {
        return LineTime(size, settings_.rate);
    }

    // Keeps the failure and gives its code.
    int Fail(int code, int err = 0, std::string detail = {});
    // Closes after the line went away.
    int Lost();

    std::string name_;
    OpenOptions options_;
    Settings settings_;
    DeliveryMargin margin_;

private:
    LineFailure failure_;
    bool discardedStale_ = false;
};

// The kind of line a name asks for: "rfc2217://HOST:PORT", "socket://HOST:PORT", else a
// local device path.
enum class LineKind { Terminal, Rfc2217, RawTcp };

// A network line's name taken apart. HOST is a name or an address (IPv6 in brackets), PORT
// 1 to 65535.
struct NetworkName {
    LineKind kind = LineKind::Terminal;
    std::string host;
    uint16_t port = 0;
};

// The kind a name asks for (Terminal for anything without a network prefix).
LineKind KindOfName(std::string_view name);
// Takes a network name apart; false with *error (Czech, naming the name) for a malformed one.
bool ParseNetworkName(std::string_view name, NetworkName* out, std::string* error);

// A line of the kind name asks for, not yet open.
std::unique_ptr<ByteLine> MakeByteLine(std::string_view name);
// Makes and opens it: kLineOk, or the failure (the line, kept in *line, tells its detail).
int OpenByteLine(const std::string& name, std::unique_ptr<ByteLine>* line,
                 const OpenOptions& options = {});

}  // namespace velta::line
