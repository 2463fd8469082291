// Signals the program answers: an interruption (Ctrl+C), a termination, a hang-up (logout),
// and a reader of a pipe that went away.
#pragma once

#include <initializer_list>

namespace velta::platform {

enum class Signal { Interrupt, Terminate, HangUp };

// The signal's number, as a shell reports it in 128 + number.
int SignalNumber(Signal signal);

// Runs in the signal's own context: it may only do what is safe there (store an atomic).
using SignalHandler = void (*)(int number);

// Calls handler with the signal's number on each signal of which; a call it interrupts fails with
// Interrupted instead of going on.
void CatchSignals(std::initializer_list<Signal> which, SignalHandler handler);

// Each signal of which writes one byte into a pipe, for an event loop to watch its reading end;
// interrupted calls go on. Gives the reading end, -1 when the pipe cannot be made.
int SignalPipe(std::initializer_list<Signal> which);
// Reads what the signals wrote, without waiting.
void DrainSignalPipe(int readEnd);

// While it lives, a write to a pipe whose reader went away fails with BrokenPipe instead of
// ending the program; such a signal raised meanwhile is taken back.
class BrokenPipeHeld {
public:
    BrokenPipeHeld();
    ~BrokenPipeHeld();
    BrokenPipeHeld(const BrokenPipeHeld&) = delete;
    BrokenPipeHeld& operator=(const BrokenPipeHeld&) = delete;

private:
    alignas(8) unsigned char old_[128];  // the thread's signal mask before
    bool wasPending_ = false;
};

}  // namespace velta::platform
