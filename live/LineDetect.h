// Finding how a line that another master drives is set: its speed, its parity and its
// protocol, by listening at each in turn until CRC-valid frames appear. Listening only:
// nothing is ever sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/ListenPort.h"
#include "live/Listener.h"

// Result codes of DetectLine besides ListenPort's (0 success).
enum : int {
    kDetectNothing = 20,  // no setting gave frames
    kDetectStopped = 21,  // stop() said so
};

struct DetectSettings {
    // The speeds tried, in this order; empty: the nine the modules know, the usual first.
    std::vector<uint32_t> speeds;
    // Known parts are not tried otherwise.
    std::optional<ListenProtocol> protocol;
    std::optional<ListenParity> parity;
    // How long one setting is listened to at most, and how many CRC-valid frames (requests
    // and replies) it must give to be taken.
    std::chrono::milliseconds dwell{1500};
    int framesNeeded = 3;
};

struct DetectedLine {
    ListenProtocol protocol = ListenProtocol::Orbis;
    uint32_t baud = 0;
    ListenParity parity = ListenParity::None;
    uint64_t frames = 0;
};

// One setting about to be listened to (for a progress line).
struct DetectStep {
    uint32_t baud;
    ListenParity parity;
};

// The speeds in the order they are tried when none are given.
std::vector<uint32_t> DetectSpeeds();

// Listens on device at each setting in turn. 0 with *found filled; kDetectNothing;
// kDetectStopped; or a ListenPort code when the device cannot be opened, with *error in Czech.
int DetectLine(const std::string& device, const DetectSettings& settings, DetectedLine* found,
               std::string* error, const std::function<bool()>& stop = {},
               const std::function<void(const DetectStep&)>& trying = {});

// "žádná", "sudá", "lichá"; the word for scripts: "none", "even", "odd".
const char* ListenParityText(ListenParity parity);
const char* ListenParityWord(ListenParity parity);
