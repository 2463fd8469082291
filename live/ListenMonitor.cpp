/*
 * Runs listening on a separate thread and turns what the listener decides into monitor lines.
 * Start opens the log and the port, then Run repeats reading, feeding, advancing and publishing
 * until told to stop. Publish hands lines to the callback and the log and copies the counts under
 * the mutex, which guards only those copies. The callbacks and options have no lock: Start sets
 * them before the thread exists.
 */
#include "live/ListenMonitor.h"

#include <cstdio>

#include "base/InterfaceKind.h"
#include "base/Plural.h"
#include "base/Text.h"

std::chrono::system_clock::time_point ListenWallTime(std::chrono::steady_clock::time_point t) {
    // Steady time has no calendar date, so the age of t is taken off the present wall time: heard
    // 2 s ago, at 12:00:05 now, gives 12:00:03.
    return std::chrono::system_clock::now() -
           std::chrono::duration_cast<std::chrono::system_clock::duration>(
               std::chrono::steady_clock::now() - t);
}

std::string ListenHex(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Room for a blank, two digits and the terminating zero.
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        out += b;
    }
    return out;
}

TrafficLine ListenNoiseLine(const ListenedNoise& noise, const std::string& device) {
    const auto wall = ListenWallTime(noise.time);
    TrafficLine line;
    line.time = TrafficClock(wall);
    line.date = TrafficDay(wall);
    line.link = device;
    line.request = ListenHex(noise.bytes);
    line.meaning = TrF("šum: {1}", BytesText(noise.bytes.size()));
    line.result = Tr("šum");
    line.failed = true;
    return line;
}

TrafficLine ListenExchangeLine(TrafficDecoder& decoder, const ListenedExchange& exchange,
                               ListenProtocol protocol, const std::string& device) {
    const uint8_t kind = protocol == ListenProtocol::Modbus ? itModbusCom : itCom;
    TrafficLine line = decoder.Decode(ListenRecord(exchange, kind, ListenWallTime(exchange.time)));
    // The line heard is the device's, whatever port number the options carry.
    line.link = TrF("{1}, adresa {2}", device, exchange.Address());
    return line;
}

int ListenMonitor::Start(const ListenMonitorOptions& options, LineFn line, EndFn ended,
                         std::string* error) {
    // Needed even when listening ended by itself: the thread stays joinable until joined, and
    // assigning over a joinable std::thread terminates the program.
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
    // Stop left the flag true; unless it is reset before the thread starts, Run would skip its
    // loop.
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return 0;
}

// Must not be called from either callback, since those run on the listening thread and a thread
// cannot join itself.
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

void ListenMonitor::Publish(Listener& listener, TrafficDecoder& decoder) {
    std::vector<ListenedNoise> noise = listener.TakeNoise();
    std::vector<ListenedExchange> exchanges = listener.TakeExchanges();
    std::string failure;
    auto hand = [&](const TrafficLine& line) {
        if (line_) line_(line);
        // After the first failed write the remaining lines still reach the callback, but not the
        // log.
        if (log_.IsOpen() && failure.empty() && log_.Write(line) != 0) failure = log_.Error();
    };
    size_t n = 0;
    for (const ListenedExchange& q : exchanges) {
        // Merges the two lists by time, noise first on a tie: noise at 5 and 9 with exchanges at 5
        // and 7 gives noise 5, exchange 5, exchange 7, noise 9.
        for (; n < noise.size() && noise[n].time <= q.time; ++n)
            hand(ListenNoiseLine(noise[n], options_.device));
        hand(ListenExchangeLine(decoder, q, options_.settings.protocol, options_.device));
    }
    for (; n < noise.size(); ++n) hand(ListenNoiseLine(noise[n], options_.device));
    {
        std::lock_guard lock(mutex_);
        stats_ = listener.Stats();
        noiseBytes_ = listener.NoiseBytes();
    }
    if (!failure.empty()) {
        // With the log closed, the Publish after Run's loop writes nothing and so cannot report
        // this failure again.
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
        if (port_.Read(&chunk, listener.ReadTimeoutMs(std::chrono::steady_clock::now(), 20)) != 0) {
            // What was heard before the read failed is handed on before the end is announced.
            listener.Finish();
            Publish(listener, decoder);
            if (ended_) ended_(port_.ErrorText());
            return;
        }
        if (!chunk.bytes.empty())
            listener.Feed(chunk.bytes.data(), chunk.bytes.size(), chunk.arrival, chunk.since);
        listener.Advance(std::chrono::steady_clock::now());
        Publish(listener, decoder);
    }
    listener.Finish();
    Publish(listener, decoder);
}
