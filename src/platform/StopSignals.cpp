#include "platform/StopSignals.h"

#include <csignal>
#include <initializer_list>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace platform {

namespace {

volatile std::sig_atomic_t stopNoted = 0;

extern "C" void noteStop(int) {
    stopNoted = 1;
}

}  // namespace

#ifdef _WIN32

void catchStopSignals() {
    std::signal(SIGINT, noteStop);
    std::signal(SIGTERM, noteStop);
}

StopSignalsBlocked::StopSignalsBlocked() = default;

StopSignalsBlocked::~StopSignalsBlocked() {
    catchStopSignals();
}

#else

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

StopSignalsBlocked::StopSignalsBlocked() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalsBlocked::~StopSignalsBlocked() {
    catchStopSignals();
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

#endif

bool stopRequested() {
    return stopNoted != 0;
}

}  // namespace platform
