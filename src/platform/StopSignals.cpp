#include "platform/StopSignals.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace platform {

namespace {

volatile std::sig_atomic_t stopSignalArrived = 0;

extern "C" void noteStopSignal(int) {
    stopSignalArrived = 1;
}

// Lock-free, so the handler may set it and the loop take it in one step.
std::atomic<bool> resetSignalArrived{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

#ifndef _WIN32
extern "C" void noteResetSignal(int) {
    resetSignalArrived.store(true);
}
#endif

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

void catchResetSignal() {}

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

void catchResetSignal() {
    struct sigaction action {};
    action.sa_handler = noteResetSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
}

sigset_t maskLettingStopSignalsThrough() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (const int stopSignal : {SIGINT, SIGTERM, SIGHUP})
        sigdelset(&mask, stopSignal);
    return mask;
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

// A loop that is always behind (a slow machine, many bolts) never reaches
// its wait, where the blocked stop signals get through: one still pending
// is taken here, so the signal is not held back for good.
bool stopRequested() {
#ifndef _WIN32
    if (!stopSignalArrived) {
        const sigset_t set = stopSignalSet();
        const timespec noWait{0, 0};
        if (sigtimedwait(&set, nullptr, &noWait) > 0)
            stopSignalArrived = 1;
    }
#endif
    return stopSignalArrived != 0;
}

bool takeResetRequest() {
    return resetSignalArrived.exchange(false);
}

}  // namespace platform
