#ifndef FULMENO_PLATFORM_IDLE_SIGNALDESCRIPTOR_H
#define FULMENO_PLATFORM_IDLE_SIGNALDESCRIPTOR_H

#include <signal.h>

#include <vector>

namespace platform::idle {

// SIGTERM, SIGINT, SIGHUP and SIGCHLD as a descriptor to poll() beside the
// idle source, instead of handlers: blocked while this lives.
class SignalDescriptor {
public:
    SignalDescriptor();
    ~SignalDescriptor();
    SignalDescriptor(const SignalDescriptor&) = delete;
    SignalDescriptor& operator=(const SignalDescriptor&) = delete;

    int descriptor() const { return fd; }
    // The mask before, for children to start with.
    const sigset_t& previousMask() const { return before; }
    // The signals that arrived, without blocking.
    std::vector<int> take();

private:
    sigset_t before;
    int fd = -1;
};

}  // namespace platform::idle

#endif
