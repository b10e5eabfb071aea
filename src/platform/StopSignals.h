#ifndef FULMENO_PLATFORM_STOPSIGNALS_H
#define FULMENO_PLATFORM_STOPSIGNALS_H

namespace platform {

// SIGINT, SIGTERM and SIGHUP only note that the saver should stop; the
// frame loops look at the note once per frame and end as Escape ends them.
void catchStopSignals();
bool stopRequested();

// Holds the stop signals back while Allegro starts, so that its threads
// inherit the block and its own handlers never run; then puts ours back.
class StopSignalsBlocked {
public:
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;
};

}  // namespace platform

#endif
