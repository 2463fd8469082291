// One link to a measuring instrument: a command line out, an answer line in, bounded by an
// absolute deadline. One class per transport (TCP socket, USBTMC device file, serial line)
// behind this interface, so the SCPI client never asks which one it talks through.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace meter {

using Clock = std::chrono::steady_clock;

// Longest answer taken; an instrument that sends more without a line end is refused.
inline constexpr size_t kMaxAnswer = 4096;

class Transport {
public:
    virtual ~Transport() = default;
    Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Sends one command with the transport's line end. 0, meNotOpen, meWriteFailed,
    // meTimeout (the instrument takes nothing by the deadline) or meDisconnected.
    virtual int WriteLine(std::string_view command, Clock::time_point deadline) = 0;
    // The next answer line, without its line end (empty lines are skipped). 0, meNotOpen,
    // meTimeout, meReadFailed, meDisconnected or meLineTooLong.
    virtual int ReadLine(std::string& line, Clock::time_point deadline) = 0;
    // Closes the link; idempotent.
    virtual void Close() = 0;
    // "tcp:127.0.0.1:5025", "usbtmc:/dev/usbtmc0", "serial:/dev/ttyUSB0:9600": for the record.
    virtual std::string Describe() const = 0;

    // Czech text of the last failure, naming the instrument and the reason.
    const std::string& ErrorText() const { return error_; }

protected:
    // Keeps the text and gives the code back: `return Fail(meTimeout, "…");`.
    int Fail(int code, std::string text);

    std::string error_;
};

// Lines from a descriptor that poll() can wait on (a socket, a terminal): what came after a
// line end stays for the next line. Both CR and LF end a line.
class LineBuffer {
public:
    // A complete line taken from what was read; false when none is there yet.
    bool Take(std::string& line);
    void Append(const char* data, size_t size) { buffer_.append(data, size); }
    size_t Size() const { return buffer_.size(); }
    void Clear() { buffer_.clear(); }

private:
    std::string buffer_;
};

// A transport over one descriptor with a line buffer (all three are): closing is the same.
class FdTransport : public Transport {
public:
    ~FdTransport() override { FdTransport::Close(); }
    // Closing drops the descriptor's locks (flock, TIOCEXCL) with it.
    void Close() override;

protected:
    int fd_ = -1;
    LineBuffer buffer_;
};

// Waits on fd for events until the deadline, retrying on EINTR. The events that came, 0 when
// the deadline passed, -1 with errno on failure.
int WaitFd(int fd, short events, Clock::time_point deadline);

// Writes all of data to a non-blocking descriptor by the deadline: 0, or -1 with errno
// (ETIMEDOUT when the deadline passed). A socket is written with send(MSG_NOSIGNAL), so a
// peer that went away is EPIPE rather than a SIGPIPE that ends the program.
int WriteAll(int fd, const char* data, size_t size, Clock::time_point deadline,
             bool socket = false);

// Reads a line from a non-blocking descriptor into buffer: 0, meTimeout, meReadFailed,
// meDisconnected or meLineTooLong; *err holds errno for meReadFailed.
int ReadLineFd(int fd, LineBuffer& buffer, std::string& line, Clock::time_point deadline, int* err);

}  // namespace meter
