/*
 * Blocks four signals and reads them back as data from a signalfd, keeping the earlier mask so
 * that the destructor, or a constructor that fails, can restore it.
 */
#include "platform/idle/SignalDescriptor.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace platform::idle {

SignalDescriptor::SignalDescriptor() {
    sigset_t watched;
    sigemptyset(&watched);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&watched, signal);
    // Blocked first: an unblocked signal would still take its usual action instead of waiting to
    // be read.
    sigprocmask(SIG_BLOCK, &watched, &before);
    fd = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        throw std::runtime_error(std::string("could not wait for signals: ") + std::strerror(error));
    }
}

SignalDescriptor::~SignalDescriptor() {
    close(fd);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

std::vector<int> SignalDescriptor::take() {
    std::vector<int> arrived;
    signalfd_siginfo info;
    // SFD_NONBLOCK ends the loop once nothing is pending. Equal pending signals merge, so one
    // SIGCHLD may stand for several ended children.
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        arrived.push_back(static_cast<int>(info.ssi_signo));
    return arrived;
}

}  // namespace platform::idle
