// Where dialog logic puts its status texts. A window shows each text at once (repainted
// before the next blocking exchange); tests record them.
#pragma once

#include <string>

class StatusSink {
public:
    virtual ~StatusSink() = default;
    // Shows text now; the window repaints before the call returns.
    virtual void Status(const std::string& text) = 0;
    // Lets the window handle pending events between the requests of a sequence.
    virtual void ProcessEvents() {}
    // Waits ms milliseconds between the requests of a sequence.
    virtual void Wait(int ms) { (void)ms; }
};

// Status texts shared by the dialogs.
inline constexpr const char* kNoLinkText = " Připojení k modulu není inicializováno.";
