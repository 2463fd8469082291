// A serial device opened to listen only: the line is driven by another master, and this end
// never puts a byte on it. The class has no way to write: the device is opened read-only and
// no call here writes. Opened for this program alone (TIOCEXCL and an advisory flock, as the
// driver libraries do), raw, at a speed and parity, with low-latency delivery asked for. An
// RFC 2217 or raw TCP port of a device server (rfc2217://HOST:PORT, socket://HOST:PORT) is
// listened to the same way: only its line settings go to the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "line/ByteLine.h"

enum class ListenParity { None, Even, Odd };

// Result codes of ListenPort (0 success).
enum : int {
    kListenOpenFailed = 1,
    kListenBusy = 2,
    kListenNotTerminal = 3,
    kListenBadSpeed = 4,
    kListenSetupFailed = 5,
    kListenReadFailed = 6,
    kListenGone = 7,
    kListenNotOpen = 8,
};

// Bytes as the device handed them over, and when they came: after since (when the reader
// last found the device with nothing more to give) and by arrival. A reader that was held up
// reads late; since keeps it from taking a reply in time for a late one.
struct ListenChunk {
    std::vector<uint8_t> bytes;
    std::chrono::steady_clock::time_point since;
    std::chrono::steady_clock::time_point arrival;
};

class ListenPort {
public:
    ListenPort() = default;
    ~ListenPort() { Close(); }
    ListenPort(const ListenPort&) = delete;
    ListenPort& operator=(const ListenPort&) = delete;

    // Opens device at baud (8 data bits, parity as given) and drops what it had received
    // before. 0, or a code with ErrorText() in Czech naming the device and the cause.
    // dropFaulty: characters with a parity or framing error are lost instead of handed on
    // as they came, so that a wrong parity breaks the frames (speed detection uses it).
    int Open(const std::string& device, uint32_t baud, ListenParity parity,
             bool dropFaulty = false);
    // Waits at most timeoutMs for bytes and gives what came in one chunk; 0 with an empty
    // chunk when none came. A device that went away gives kListenGone and is closed.
    int Read(ListenChunk* chunk, int timeoutMs);
    // Gives the terminal its settings back and closes it (the lock goes with it).
    void Close();

    bool IsOpen() const { return line_ && line_->IsOpen(); }
    const std::string& ErrorText() const { return error_; }
    // True when baud is a speed the line can be set to.
    static bool KnownSpeed(uint32_t baud);

private:
    int Fail(int code, std::string text);

    // The failure of the line's code c, in this class's codes and words.
    int LineFailure(int c);

    std::unique_ptr<velta::line::ByteLine> line_;
    std::string device_;
    std::string error_;
    std::chrono::steady_clock::time_point drained_;  // the end of the last read
};
