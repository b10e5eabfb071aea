#ifndef FULMENO_PLATFORM_IDLE_STAYAWAKESOURCE_H
#define FULMENO_PLATFORM_IDLE_STAYAWAKESOURCE_H

#include <memory>
#include <string>
#include <vector>

namespace platform::idle {

// One route by which applications ask the desktop to stay awake (a film, a
// presentation, a game): gnome-session's inhibitors, KDE's policy agent,
// the org.freedesktop.ScreenSaver name we answer ourselves, the X server's
// own screensaver timer. The launcher starts the saver only while the user
// is idle and no source holds a request. Waited on with poll() beside the
// idle source: never polled on a timer.
class StayAwakeSource {
public:
    virtual ~StayAwakeSource() = default;
    // The route, for messages: "org.gnome.SessionManager", ...
    virtual std::string name() const = 0;
    // Readable when news may be waiting; -1 once the route is gone (a
    // closed bus), which poll() passes over.
    virtual int pollDescriptor() const = 0;
    // Sends what the source queued; called before every poll().
    virtual void prepareToWait() {}
    // Reads what arrived; afterwards held() tells the present state.
    virtual void readEvents() = 0;
    // Some application asks to stay awake now. A route that is gone holds
    // nothing.
    virtual bool held() const = 0;
};

using StayAwakeSources = std::vector<std::unique_ptr<StayAwakeSource>>;

}  // namespace platform::idle

#endif
