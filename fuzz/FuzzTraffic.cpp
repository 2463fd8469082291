// The traffic decoder over any sequence of exchanges: each 15 bytes are one record (kind,
// address, command, param, D1..D5, result, reply D1..D5), decoded one after another so that
// the output modes it learns carry over. Every line stays one line without control characters.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "live/Traffic.h"

namespace {

void OneLine(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TrafficDecoder decoder;
    TrafficHistory history(8);
    for (size_t at = 0; at + 15 <= size; at += 15) {
        const uint8_t* b = data + at;
        TrafficRecord record;
        record.kind = b[0];
        record.address = b[1];
        record.request.command = b[2];
        record.request.param = b[3];
        for (size_t i = 0; i < 5; ++i) record.request.d[i] = b[4 + i];
        record.reply.result = b[9];
        for (size_t i = 0; i < 5; ++i) record.reply.d[i] = b[10 + i];
        record.resultText = record.reply.result == 0 ? "OK" : "chyba";
        record.duration = std::chrono::microseconds(b[14] * 97);
        const TrafficLine line = decoder.Decode(record);
        OneLine(TrafficText(line));
        OneLine(TrafficCsv(line));
        history.Add(line);
    }
    if (history.Size() > history.Capacity()) std::abort();
    if (size >= 5) {
        const std::array<uint8_t, 4> bytes{data[1], data[2], data[3], data[4]};
        if (const auto text = OutputValueText(data[0], bytes)) OneLine(*text);
    }
    return 0;
}
