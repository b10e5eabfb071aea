#ifndef FULMENO_PLATFORM_STOPSIGNALS_H
#define FULMENO_PLATFORM_STOPSIGNALS_H

#ifndef _WIN32
#include <signal.h>
#endif

namespace platform {

// Idle launchers and session managers end programs with SIGINT, SIGTERM or
// SIGHUP. The handlers only note the request; the frame loop checks it and
// ends as Escape does, so the destructors and Allegro's shutdown run on the
// main thread. Calling it again re-installs the handlers.
void catchStopSignals();

// True once one of the three signals has arrived.
bool stopRequested();

#ifndef _WIN32
// The calling thread's signal mask with the stop signals let through. A loop
// that sleeps without a timeout keeps them blocked (StopSignalsBlocked) and
// waits with this mask (ppoll): one that comes between its check and its
// wait then ends the wait instead of being noted unseen.
sigset_t maskLettingStopSignalsThrough();
#endif

// xsecurelock sends SIGUSR1 to have the saver start over when its password
// prompt closes. The handler only notes it, as for the stop signals; window
// mode checks the note between updates. Nothing on Windows.
void catchResetSignal();

// True once for each SIGUSR1 that arrived since the last call.
bool takeResetRequest();

// Blocks the three signals in the calling thread while it lives, so threads
// started meanwhile (Allegro's input and timer threads) inherit the block and
// the signals reach the main thread. On destruction it installs our handlers
// again, replacing those Allegro's X driver puts on SIGINT and SIGTERM (they
// shut Allegro down inside the handler, under the running frame loop), and
// then unblocks.
class StopSignalsBlocked {
public:
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

private:
#ifndef _WIN32
    sigset_t previousMask;
#endif
};

}  // namespace platform

#endif
