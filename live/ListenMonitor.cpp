#include "live/ListenMonitor.h"

#include <cstdio>

#include "base/InterfaceKind.h"
#include "base/Plural.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

std::chrono::system_clock::time_point WallTime(SteadyClock::time_point t) {
    return std::chrono::system_clock::now() -
           std::chrono::duration_cast<std::chrono::system_clock::duration>(SteadyClock::now() - t);
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        out += b;
    }
    return out;
}

}  // namespace

int ListenMonitor::Start(const ListenMonitorOptions& options, LineFn line, EndFn ended,
                         std::string* error) {
    Stop();
    options_ = options;
    if (options.log && log_.Open(*options.log) != 0) {
        *error = log_.Error();
        return kLogOpenFailed;
    }
    if (const int code = port_.Open(options.device, options.settings.baud, options.parity);
        code != 0) {
        *error = port_.ErrorText();
        log_.Close();
        return code;
    }
    line_ = std::move(line);
    ended_ = std::move(ended);
    {
        std::lock_guard lock(mutex_);
        stats_.clear();
        noiseBytes_ = 0;
    }
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return 0;
}

void ListenMonitor::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    port_.Close();
    log_.Close();
}

std::map<uint8_t, ListenStats> ListenMonitor::Stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

uint64_t ListenMonitor::NoiseBytes() const {
    std::lock_guard lock(mutex_);
    return noiseBytes_;
}

TrafficLine ListenMonitor::NoiseLine(const ListenedNoise& noise) const {
    TrafficLine line;
    line.time = TrafficClock(WallTime(noise.time));
    line.link = options_.device;
    line.request = Hex(noise.bytes);
    line.meaning = "šum: " + BytesText(noise.bytes.size());
    line.result = "šum";
    line.failed = true;
    return line;
}

void ListenMonitor::Publish(Listener& listener, TrafficDecoder& decoder) {
    const uint8_t kind = options_.settings.protocol == ListenProtocol::Modbus ? itModbusCom : itCom;
    std::vector<ListenedNoise> noise = listener.TakeNoise();
    std::vector<ListenedExchange> exchanges = listener.TakeExchanges();
    std::string failure;
    auto hand = [&](const TrafficLine& line) {
        if (line_) line_(line);
        if (log_.IsOpen() && failure.empty() && log_.Write(line) != 0) failure = log_.Error();
    };
    size_t n = 0;
    for (const ListenedExchange& q : exchanges) {
        for (; n < noise.size() && noise[n].time <= q.time; ++n) hand(NoiseLine(noise[n]));
        TrafficLine line = decoder.Decode(ListenRecord(q, kind, WallTime(q.time)));
        line.link = options_.device + ", adresa " + std::to_string(q.Address());
        hand(line);
    }
    for (; n < noise.size(); ++n) hand(NoiseLine(noise[n]));
    {
        std::lock_guard lock(mutex_);
        stats_ = listener.Stats();
        noiseBytes_ = listener.NoiseBytes();
    }
    if (!failure.empty()) {
        log_.Close();
        if (ended_) ended_(failure);
        stop_ = true;
    }
}

void ListenMonitor::Run() {
    Listener listener(options_.settings);
    TrafficDecoder decoder;
    while (!stop_) {
        ListenChunk chunk;
        if (port_.Read(&chunk, 20) != 0) {
            listener.Finish();
            Publish(listener, decoder);
            if (ended_) ended_(port_.ErrorText());
            return;
        }
        if (!chunk.bytes.empty())
            listener.Feed(chunk.bytes.data(), chunk.bytes.size(), chunk.arrival, chunk.since);
        listener.Advance(SteadyClock::now());
        Publish(listener, decoder);
    }
    listener.Finish();
    Publish(listener, decoder);
}
