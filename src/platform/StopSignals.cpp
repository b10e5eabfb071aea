#include "platform/StopSignals.h"

#include <csignal>
#include <initializer_list>

namespace platform {

namespace {

volatile std::sig_atomic_t stopSignalArrived = 0;

extern "C" void noteStopSignal(int) {
    stopSignalArrived = 1;
}

#ifndef _WIN32
sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}
#endif

}  // namespace

#ifdef _WIN32

void catchStopSignals() {
    std::signal(SIGINT, noteStopSignal);
    std::signal(SIGTERM, noteStopSignal);
}

StopSignalsBlocked::StopSignalsBlocked() = default;

StopSignalsBlocked::~StopSignalsBlocked() {
    catchStopSignals();
}

#else

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes (Xlib's among them) carry on.
    action.sa_flags = SA_RESTART;
    for (const int stopSignal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(stopSignal, &action, nullptr);
}

StopSignalsBlocked::StopSignalsBlocked() {
    const sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, &previousMask);
}

StopSignalsBlocked::~StopSignalsBlocked() {
    catchStopSignals();
    // A signal that came meanwhile is delivered now, to our handler.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

#endif

bool stopRequested() {
    return stopSignalArrived != 0;
}

}  // namespace platform
