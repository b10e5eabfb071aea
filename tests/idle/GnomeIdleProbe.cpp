// Prints what GNOME's idle source reports, one line an event, until the
// session is gone: the source alone, driven by a test against GNOME Shell.
// Usage: gnome-idle-probe MILLISECONDS
#include <poll.h>

#include <cstdio>
#include <cstdlib>

#include "platform/idle/GnomeIdleSource.h"

namespace {

const char* eventName(platform::idle::IdleEvent event) {
    switch (event) {
        case platform::idle::IdleEvent::Idle: return "idle";
        case platform::idle::IdleEvent::Back: return "back";
        case platform::idle::IdleEvent::Gone: return "gone";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gnome-idle-probe MILLISECONDS\n");
        return 2;
    }
    const platform::idle::IdleWait wait(std::atol(argv[1]));
    const auto source = platform::idle::openGnomeIdleSource(wait);
    if (!source) {
        std::printf("none\n");
        return 1;
    }
    std::printf("source %s\n", source->name().c_str());
    std::fflush(stdout);
    for (;;) {
        source->prepareToWait();
        pollfd descriptor{source->pollDescriptor(), POLLIN, 0};
        if (poll(&descriptor, 1, -1) < 0) {
            std::perror("poll");
            return 1;
        }
        for (const auto event : source->readEvents()) {
            std::printf("%s\n", eventName(event));
            std::fflush(stdout);
            if (event == platform::idle::IdleEvent::Gone) {
                return 0;
            }
        }
    }
}
