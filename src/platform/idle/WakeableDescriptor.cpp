/*
 * Joins a watched descriptor and an eventfd in one epoll set, which polls readable when either is;
 * wake() and clear() touch only the eventfd, so the watched descriptor stays readable until its
 * owner drains it.
 */
#include "platform/idle/WakeableDescriptor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform::idle {
namespace {

bool watchReadable(int epoll, int descriptor) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = descriptor;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, descriptor, &event) == 0;
}

}  // namespace

WakeableDescriptor::WakeableDescriptor(int watched)
    : epoll_(epoll_create1(EPOLL_CLOEXEC)), wakeup_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // A set with only one of the two would miss wakeups, so it is dropped whole and descriptor()
    // gives -1.
    if (epoll_ >= 0 && (wakeup_ < 0 || !watchReadable(epoll_, watched) || !watchReadable(epoll_, wakeup_))) {
        close(epoll_);
        epoll_ = -1;
    }
}

WakeableDescriptor::~WakeableDescriptor() {
    if (epoll_ >= 0) {
        close(epoll_);
    }
    if (wakeup_ >= 0) {
        close(wakeup_);
    }
}

void WakeableDescriptor::wake() {
    const std::uint64_t one = 1;
    // Only fails when the counter is already far from zero: awake anyway.
    [[maybe_unused]] const ssize_t written = write(wakeup_, &one, sizeof one);
}

void WakeableDescriptor::clear() {
    std::uint64_t count = 0;
    // One read sets the counter back to 0 however many wakes came before; with none, EFD_NONBLOCK
    // makes it return at once.
    [[maybe_unused]] const ssize_t read_ = read(wakeup_, &count, sizeof count);
}

}  // namespace platform::idle
