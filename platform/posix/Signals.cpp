/*
 * Turns signals into bytes on a pipe that an event loop can wait on, and holds SIGPIPE back during
 * the life of a BrokenPipeHeld. SignalPipe creates the one process-wide pipe before it installs
 * the handler, so the handler finds a valid write end.
 */
#include "platform/Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace velta::platform {

namespace {

int gPipe[2] = {-1, -1};

extern "C" void WriteToPipe(int) {
    // write may change errno, which the interrupted code might be about to read.
    const int saved = errno;
    const char byte = 1;
    (void)!write(gPipe[1], &byte, 1);
    errno = saved;
}

void Install(std::initializer_list<Signal> which, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    for (Signal s : which) sigaction(SignalNumber(s), &action, nullptr);
}

sigset_t PipeSet() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    return pipe;
}

static_assert(sizeof(sigset_t) <= 128 && alignof(sigset_t) <= 8);

}  // namespace

int SignalNumber(Signal signal) {
    switch (signal) {
        case Signal::Interrupt:
            return SIGINT;
        case Signal::Terminate:
            return SIGTERM;
        case Signal::HangUp:
            return SIGHUP;
    }
    return 0;
}

void CatchSignals(std::initializer_list<Signal> which, SignalHandler handler) {
    // Without SA_RESTART, a blocking call such as read returns EINTR when one of these signals
    // arrives.
    Install(which, handler, 0);
}

int SignalPipe(std::initializer_list<Signal> which) {
    if (gPipe[0] < 0 && pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    Install(which, WriteToPipe, SA_RESTART);
    return gPipe[0];
}

void DrainSignalPipe(int readEnd) {
    char bytes[16];
    // Ends when the empty pipe gives EAGAIN, so the read end must be non-blocking.
    while (read(readEnd, bytes, sizeof bytes) > 0) {
    }
}

BrokenPipeHeld::BrokenPipeHeld() : old_{} {
    const sigset_t pipe = PipeSet();
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, reinterpret_cast<sigset_t*>(old_));
}

BrokenPipeHeld::~BrokenPipeHeld() {
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE already pending at construction is not ours and stays. One raised since is taken
    // here without waiting, before the old mask comes back, or it would be delivered at that
    // moment.
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
        const sigset_t pipe = PipeSet();
        const timespec none{0, 0};
        sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(old_), nullptr);
}

}  // namespace velta::platform
