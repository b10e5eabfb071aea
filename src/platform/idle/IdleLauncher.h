#ifndef FULMENO_PLATFORM_IDLE_IDLELAUNCHER_H
#define FULMENO_PLATFORM_IDLE_IDLELAUNCHER_H

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/idle/IdleSource.h"
#include "platform/idle/SaverProcess.h"
#include "platform/idle/SignalDescriptor.h"
#include "platform/idle/StayAwakeSource.h"

namespace platform::idle {

// Waits on the idle source, the stay-awake sources, the stop signals and the
// saver (its end, its stderr) with one poll(), no timer (only a moment's
// grace after a saver failed). The saver runs while the user is idle and no
// application asks to stay awake: Idle starts it unless a request is held,
// and the last request let go starts it at once if the user is still idle;
// Back ends it, and so does a request made while it runs (the next film of
// a series, a call: the application wants the screen). A saver that ended
// by itself (Escape, or a failure) is started again only after the user has
// been back and idle anew, so a failing saver never runs in a loop.
class IdleLauncher {
public:
    IdleLauncher(IdleSource& source, StayAwakeSources stayAwake, std::vector<std::string> saverCommand);

    // Until SIGTERM, SIGINT or SIGHUP, or the session's end; the saver is
    // ended and waited for. Returns the exit code, 0.
    int run();

private:
    void handle(IdleEvent event);
    bool requestHeld() const;
    // Ends the saver while a request is held; otherwise starts it if due.
    void followRequests();
    void startIfDue();
    void startSaver();
    void saverMayHaveEnded();
    void reportFailure();

    IdleSource& source;
    const StayAwakeSources stayAwake;
    const std::vector<std::string> saverCommand;
    // Before the saver: SIGCHLD stays blocked until the saver is reaped.
    SignalDescriptor signals;
    std::unique_ptr<SaverProcess> saver;
    bool userIdle = false;
    // The last saver ended while the user stayed idle.
    bool waitingForBack = false;
    bool sessionGone = false;
    // A failed saver's message and what it said on stderr, held back until
    // the session is seen to stay: as the session ends the saver often sees
    // it first ("lost the connection ...").
    std::string heldFailure;
    std::ostringstream heldSaid;
};

}  // namespace platform::idle

#endif
