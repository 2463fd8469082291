/*
 * Searches for a line's settings by opening the device at one speed and parity after another and
 * feeding what is heard to a listener for each protocol still possible. The first listener to
 * count enough frames settles protocol, speed and parity together. Speed is the outer loop, so all
 * parities are tried at one speed before the next begins. Both callbacks run on the caller's
 * thread, which is held until the search ends.
 */
#include "live/LineDetect.h"

#include "base/Text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Valid frames a listener found: every request, and every whole reply.
uint64_t Frames(const Listener& listener) {
    uint64_t n = 0;
    // A request with its whole reply adds two, so the default threshold of three is reached within
    // the second complete exchange.
    for (const auto& [address, s] : listener.Stats()) n += s.requests + s.answers;
    return n;
}

}  // namespace

std::vector<uint32_t> DetectSpeeds() {
    return {9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200, 600};
}

const char* ListenParityText(ListenParity parity) {
    switch (parity) {
        case ListenParity::Even:
            return Tr("sudá");
        case ListenParity::Odd:
            return Tr("lichá");
        default:
            return Tr("žádná");
    }
}

const char* ListenParityWord(ListenParity parity) {
    switch (parity) {
        case ListenParity::Even:
            return "even";
        case ListenParity::Odd:
            return "odd";
        default:
            return "none";
    }
}

int DetectLine(const std::string& device, const DetectSettings& settings, DetectedLine* found,
               std::string* error, const std::function<bool()>& stop,
               const std::function<void(const DetectStep&)>& trying) {
    const std::vector<uint32_t> speeds = settings.speeds.empty() ? DetectSpeeds() : settings.speeds;
    // ORBIS-2 lines have no parity; Modbus RTU lines are even by default.
    std::vector<ListenParity> parities = {ListenParity::None, ListenParity::Even,
                                          ListenParity::Odd};
    // With nothing known, nine speeds at three parities make 27 settings, about 40 s of silence at
    // the default dwell of 1.5 s; a known parity cuts that to a third.
    if (settings.parity)
        parities = {*settings.parity};
    else if (settings.protocol == ListenProtocol::Orbis)
        parities = {ListenParity::None};
    for (const uint32_t baud : speeds) {
        for (const ListenParity parity : parities) {
            if (stop && stop()) return kDetectStopped;
            if (trying) trying({baud, parity});
            // A parity or framing error loses its character: at the wrong parity the frames
            // break, where a lenient line would hand the right bytes on and hide it.
            ListenPort port;
            // A device that fails to open ends the whole search, not just this setting.
            if (const int code = port.Open(device, baud, parity, true); code != 0) {
                *error = port.ErrorText();
                return code;
            }
            std::vector<Listener> listeners;
            std::vector<ListenProtocol> protocols;
            // At no parity both protocols may hear the same bytes. Modbus stands first, so it wins
            // when both reach the threshold in the same round.
            for (const ListenProtocol p : {ListenProtocol::Modbus, ListenProtocol::Orbis}) {
                if (settings.protocol && *settings.protocol != p) continue;
                if (p == ListenProtocol::Orbis && parity != ListenParity::None) continue;
                ListenSettings ls;
                ls.protocol = p;
                ls.baud = baud;
                listeners.emplace_back(ls);
                // Kept in step with listeners: best() uses one index for both.
                protocols.push_back(p);
            }
            const Clock::time_point end = Clock::now() + settings.dwell;
            auto best = [&]() -> std::optional<DetectedLine> {
                for (size_t i = 0; i < listeners.size(); ++i) {
                    const uint64_t frames = Frames(listeners[i]);
                    if (frames >= static_cast<uint64_t>(settings.framesNeeded))
                        return DetectedLine{protocols[i], baud, parity, frames};
                }
                return std::nullopt;
            };
            while (Clock::now() < end) {
                if (stop && stop()) return kDetectStopped;
                ListenChunk chunk;
                // The short wait lets stop and the deadline be looked at often even on a silent
                // line.
                if (const int code = port.Read(&chunk, 20); code != 0) {
                    *error = port.ErrorText();
                    return code;
                }
                for (Listener& l : listeners) {
                    if (!chunk.bytes.empty())
                        l.Feed(chunk.bytes.data(), chunk.bytes.size(), chunk.arrival, chunk.since);
                    // Done without new bytes too, because a Modbus RTU frame ends with silence,
                    // which no byte announces.
                    l.Advance(Clock::now());
                }
                if (const auto line = best()) {
                    *found = *line;
                    return 0;
                }
            }
            // A frame still pending when the dwell runs out is decided here, hence the second look
            // at the counts.
            for (Listener& l : listeners) l.Finish();
            if (const auto line = best()) {
                *found = *line;
                return 0;
            }
        }
    }
    return kDetectNothing;
}
