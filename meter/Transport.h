// One link to a measuring instrument: a command line out, an answer line in, bounded by an
// absolute deadline. One class per transport (TCP socket, USBTMC device file, serial line)
// behind this interface, so the SCPI client never asks which one it talks through.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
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

// Lines as they come from a link: what came after a line end stays for the next line. Both CR
// and LF end a line.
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

// Reads a line into buffer through readSome (what waits now, or by the deadline: meOk with
// *got > 0, or meTimeout, meReadFailed, meDisconnected): meOk, one of those, or
// meLineTooLong.
int ReadLineWith(LineBuffer& buffer, std::string& line,
                 const std::function<int(char* data, size_t size, size_t* got)>& readSome);

}  // namespace meter
