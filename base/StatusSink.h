// Where dialog logic puts its status texts. The logic runs as a job on the module session's
// worker; a window's sink carries each text to the window thread in order, tests record them.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "base/Text.h"

class StatusSink {
public:
    virtual ~StatusSink() = default;
    // Shows text; texts reach the window in the order they were given.
    virtual void Status(const std::string& text) = 0;
    // The pause a sequence makes between two requests, on the thread that runs it.
    virtual void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Keeps no text; its pauses are made. For a read that must not cover an earlier text.
class SilentSink : public StatusSink {
public:
    void Status(const std::string&) override {}
};

// Status texts shared by the dialogs.
inline constexpr const char* kNoLinkText = TrLater(" Připojení k modulu není inicializováno.");
