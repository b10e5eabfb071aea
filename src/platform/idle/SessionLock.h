#ifndef FULMENO_PLATFORM_IDLE_SESSIONLOCK_H
#define FULMENO_PLATFORM_IDLE_SESSIONLOCK_H

#include <stdexcept>
#include <string>

namespace platform::idle {

// Another idle mode holds the lock of this session; what() says so.
class AlreadyRunning : public std::runtime_error {
public:
    explicit AlreadyRunning(const std::string& message) : std::runtime_error(message) {}
};

// One idle mode per session: a lock file of this user keyed by the session's
// display, held while the object lives and let go by the kernel when the
// process ends, however it ends.
class SessionLock {
public:
    // Throws AlreadyRunning when another process holds it, runtime_error
    // when no lock file can be made.
    SessionLock();
    ~SessionLock();
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

    // $XDG_RUNTIME_DIR/fulmeno-idle-DISPLAY.lock, or a file of this user's in
    // /tmp where the runtime folder is not set.
    static std::string path();

private:
    int fd = -1;
};

}  // namespace platform::idle

#endif
