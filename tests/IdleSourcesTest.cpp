#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/idle/WakeableDescriptor.h"
#include "platform/idle/X11IdleSource.h"
#include "support/TestSupport.h"

// Last: Xlib's macros (None, Bool) clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace {

using platform::idle::IdleEvent;

bool readable(int descriptor, int milliseconds = 0) {
    pollfd wait{descriptor, POLLIN, 0};
    return poll(&wait, 1, milliseconds) == 1;
}

class Pipe {
public:
    Pipe() { EXPECT_EQ(pipe(ends), 0); }
    ~Pipe() {
        close(ends[0]);
        close(ends[1]);
    }
    int readEnd() const { return ends[0]; }
    void put() const { EXPECT_EQ(write(ends[1], "x", 1), 1); }

private:
    int ends[2] = {-1, -1};
};

// A counter never read back would leave poll() returning at once for ever:
// a core spinning while the user is away.
TEST(WakeableDescriptor, IsReadableFromWakeUntilClearedAndWhenTheWatchedOneIs) {
    const Pipe watched;
    platform::idle::WakeableDescriptor wakeable(watched.readEnd());
    ASSERT_GE(wakeable.descriptor(), 0);
    EXPECT_FALSE(readable(wakeable.descriptor()));
    wakeable.wake();
    wakeable.wake();
    EXPECT_TRUE(readable(wakeable.descriptor()));
    wakeable.clear();
    EXPECT_FALSE(readable(wakeable.descriptor()));
    watched.put();
    EXPECT_TRUE(readable(wakeable.descriptor()));
}

// The X server's own screensaver already on when the idle mode starts (the
// user idle for longer than the wait): the Idle found while starting comes
// out of the poll though nothing more arrives from the server.
TEST(X11IdleSource, TellsAnIdleFoundWhileStartingWithoutNewTraffic) {
    const testsupport::Xvfb server(320, 240);
    setenv("DISPLAY", server.display().c_str(), 1);
    Display* const display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XSetScreenSaver(display, 1, 0, DontPreferBlanking, DontAllowExposures);
    XScreenSaverInfo* const info = XScreenSaverAllocInfo();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
    } while (info->state != ScreenSaverOn && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(info->state, ScreenSaverOn);
    XFree(info);

    std::string missing;
    const auto source = platform::idle::openX11IdleSource(std::chrono::seconds(1), missing);
    ASSERT_NE(source, nullptr) << missing;
    source->prepareToWait();
    ASSERT_TRUE(readable(source->pollDescriptor(), 20000)) << "the poll slept on an Idle already read";
    const std::vector<IdleEvent> events = source->readEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), IdleEvent::Idle), events.end());
    // Read: the poll sleeps again.
    source->prepareToWait();
    EXPECT_FALSE(readable(source->pollDescriptor()));
    XCloseDisplay(display);
}

}  // namespace
