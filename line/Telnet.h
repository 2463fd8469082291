// The Telnet side of an RFC 2217 line: IAC escaping of data both ways, option negotiation and
// the COM-PORT-OPTION subnegotiation, as bytes. No I/O: the line feeds what it read and sends
// what this builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velta::line::telnet {

inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;

inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kSuppressGoAhead = 3;
inline constexpr uint8_t kComPort = 44;

// COM-PORT-OPTION commands of the client; the server answers each with 100 more.
enum ComPortCommand : uint8_t {
    kSetBaudrate = 1,
    kSetDatasize = 2,
    kSetParity = 3,
    kSetStopsize = 4,
    kSetControl = 5,
    kNotifyLinestate = 6,
    kNotifyModemstate = 7,
    kFlowSuspend = 8,
    kFlowResume = 9,
    kSetLinestateMask = 10,
    kSetModemstateMask = 11,
    kPurgeData = 12,
};
inline constexpr uint8_t kServerOffset = 100;

// SET-PARITY values, SET-STOPSIZE values and PURGE-DATA's receive buffer.
inline constexpr uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3;
inline constexpr uint8_t kStopOne = 1, kStopTwo = 2;
inline constexpr uint8_t kPurgeReceive = 1;

// Longest subnegotiation kept; a longer one is cut (a peer cannot grow it without bound).
inline constexpr size_t kMaxSubnegotiation = 64;

struct Event {
    enum Kind : uint8_t { Will, Wont, Do, Dont, Sub } kind = Will;
    uint8_t option = 0;
    std::vector<uint8_t> payload;  // Sub: the bytes after the option, unescaped
    bool operator==(const Event&) const = default;
};

// Takes a Telnet stream apart however it is split across reads.
class Decoder {
public:
    // Data bytes are appended to *data, commands to *events.
    void Feed(const uint8_t* in, size_t size, std::vector<uint8_t>* data,
              std::vector<Event>* events);

private:
    enum class State : uint8_t { Data, Iac, Verb, SubOption, SubData, SubIac };
    void Command(uint8_t b, std::vector<uint8_t>* data);

    State state_ = State::Data;
    uint8_t verb_ = 0;
    Event sub_;
};

// Data with every IAC doubled, appended to *out.
void AppendEscaped(const uint8_t* data, size_t size, std::vector<uint8_t>* out);
// IAC verb option.
void AppendCommand(uint8_t verb, uint8_t option, std::vector<uint8_t>* out);
// IAC SB option payload (IAC doubled) IAC SE.
void AppendSubnegotiation(uint8_t option, const std::vector<uint8_t>& payload,
                          std::vector<uint8_t>* out);

}  // namespace velta::line::telnet
