/*
 * Splits received bytes into lines and keeps reading until one is complete; a line already
 * buffered is returned without another read.
 */
#include "meter/Transport.h"

#include "meter/MeterResult.h"

namespace meter {

int Transport::Fail(int code, std::string text) {
    error_ = std::move(text);
    return code;
}

bool LineBuffer::Take(std::string& line) {
    for (;;) {
        const size_t end = buffer_.find_first_of("\r\n");
        if (end == std::string::npos) return false;
        std::string found = buffer_.substr(0, end);
        // Removes one line-end character only: "1.5\r\n" gives "1.5" and leaves "\n", which the
        // next call skips as an empty line.
        buffer_.erase(0, end + 1);
        // CR LF gives an empty line between them, as does a stray line end: skipped.
        if (found.empty()) continue;
        line = std::move(found);
        return true;
    }
}

int ReadLineWith(LineBuffer& buffer, std::string& line,
                 const std::function<int(char* data, size_t size, size_t* got)>& readSome) {
    for (;;) {
        if (buffer.Take(line)) return meOk;
        // Tested before each read, so the buffer can reach 4096 + 512 bytes at most.
        if (buffer.Size() > kMaxAnswer) {
            buffer.Clear();
            return meLineTooLong;
        }
        char chunk[512];
        size_t got = 0;
        if (int code = readSome(chunk, sizeof chunk, &got)) return code;
        buffer.Append(chunk, got);
    }
}

}  // namespace meter
