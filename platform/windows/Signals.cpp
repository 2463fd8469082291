#include "platform/Signals.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace velta::platform {

namespace {

// Windows has no hang-up signal; its number is the one POSIX gives it.
constexpr int kHangUpNumber = 1;

std::atomic<SignalHandler> gHandler{nullptr};
std::atomic<unsigned> gWhich{0};  // bits by Signal

unsigned Bit(Signal s) { return 1u << static_cast<unsigned>(s); }

// The console's events are what signals are on Linux: Ctrl+C and Ctrl+Break interrupt, closing
// the window, logging off and shutting down terminate. The routine runs on a thread of its own.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    const Signal signal =
        event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? Signal::Interrupt : Signal::Terminate;
    const SignalHandler handler = gHandler.load();
    if (handler == nullptr || (gWhich.load() & Bit(signal)) == 0) return FALSE;
    handler(SignalNumber(signal));
    // After a close the system ends the process once the routine returns: give the program a
    // moment to stop its exchange and put the line back.
    if (signal == Signal::Terminate) Sleep(2000);
    return TRUE;
}

}  // namespace

int SignalNumber(Signal signal) {
    switch (signal) {
        case Signal::Interrupt:
            return SIGINT;
        case Signal::Terminate:
            return SIGTERM;
        case Signal::HangUp:
            return kHangUpNumber;
    }
    return 0;
}

// Nothing is interrupted on Windows: a wait runs to its deadline, and the program looks at
// what the handler stored after it.
void CatchSignals(std::initializer_list<Signal> which, SignalHandler handler) {
    unsigned bits = 0;
    for (Signal s : which) bits |= Bit(s);
    gWhich.store(bits);
    gHandler.store(handler);
    static const bool installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
    (void)installed;
}

// Only the windows watch a signal pipe, and they are not built for Windows.
int SignalPipe(std::initializer_list<Signal>) { return -1; }

void DrainSignalPipe(int) {}

// A write to a pipe whose reader went away fails with an error on Windows anyway.
BrokenPipeHeld::BrokenPipeHeld() : old_{} {}

BrokenPipeHeld::~BrokenPipeHeld() = default;

}  // namespace velta::platform
