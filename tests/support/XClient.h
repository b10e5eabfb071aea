#ifndef FULMENO_XCLIENT_H
#define FULMENO_XCLIENT_H

#include <string>

#include "support/TestSupport.h"

struct _XDisplay;

namespace testsupport {

// An X window id; Xlib's own header is kept out of the tests, whose names it
// would clash with.
using XWindowId = unsigned long;

// A connection of the test's own to an X display, with what the window-mode
// tests do through it: make, resize and destroy windows, read pixels back,
// grab the keyboard.
class XClient {
public:
    explicit XClient(const std::string& displayName);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // A mapped, undecorated window (no window manager runs), black unless a
    // background pixel is given (0xRRGGBB on a display of 24 bits).
    XWindowId createWindow(int x, int y, int width, int height, unsigned long background = 0);
    void resize(XWindowId window, int width, int height);
    void destroy(XWindowId window);
    // The screen's pixels in the rectangle, as 8-bit RGB.
    Image capture(int x, int y, int width, int height);
    Image captureScreen();
    bool canGrabKeyboard();

private:
    _XDisplay* connection;
};

}  // namespace testsupport

#endif
