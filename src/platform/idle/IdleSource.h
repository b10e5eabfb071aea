#ifndef FULMENO_PLATFORM_IDLE_IDLESOURCE_H
#define FULMENO_PLATFORM_IDLE_IDLESOURCE_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace platform::idle {

// What the session says about its user: idle for the set time (and nothing
// asks the desktop to stay awake), back at the keyboard or pointer, or the
// session itself gone (compositor, X server or bus closed).
enum class IdleEvent { Idle, Back, Gone };

// One kind of session's idle notice, waited on by the launcher's loop with
// poll() beside its signals and its saver: never polled on a timer.
class IdleSource {
public:
    virtual ~IdleSource() = default;
    // What the session offered, for messages: "ext_idle_notifier_v1", ...
    virtual std::string name() const = 0;
    // Readable when events may be waiting.
    virtual int pollDescriptor() const = 0;
    // Sends what the source queued (Wayland's flush, D-Bus's writes); called
    // before every poll().
    virtual void prepareToWait() {}
    // Reads what arrived, in order; empty when nothing did.
    virtual std::vector<IdleEvent> readEvents() = 0;
    // The saver starts now: at an Idle, or later when the last stay-awake
    // request goes. A source that sees the saver's own start as input
    // (the X server) tells it from the user's by this.
    virtual void saverStarting() {}
};

using IdleWait = std::chrono::milliseconds;

}  // namespace platform::idle

#endif
