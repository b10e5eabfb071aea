#ifndef FULMENO_PLATFORM_IDLE_WAKEABLEDESCRIPTOR_H
#define FULMENO_PLATFORM_IDLE_WAKEABLEDESCRIPTOR_H

namespace platform::idle {

// One descriptor to poll that is readable when a watched descriptor is, or
// after wake(): a source that read its events off the wire before the caller
// polled has them ready, and the poll must not sleep on them.
class WakeableDescriptor {
public:
    // descriptor() is -1 when the kernel refused the epoll set or the eventfd.
    explicit WakeableDescriptor(int watched);
    WakeableDescriptor(const WakeableDescriptor&) = delete;
    WakeableDescriptor& operator=(const WakeableDescriptor&) = delete;
    ~WakeableDescriptor();

    int descriptor() const { return epoll_; }
    void wake();
    void clear();

private:
    int epoll_ = -1;
    int wakeup_ = -1;
};

}  // namespace platform::idle

#endif
