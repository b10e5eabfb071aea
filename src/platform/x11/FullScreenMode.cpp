// On X, Allegro's full-screen window of the desktop's size already spans
// every monitor: the monitors are areas of the one root window.
//
// A mode of another size is Allegro's full-screen window at the root
// window's top-left corner (switched to that size where the server can).
// The monitors it leaves uncovered get black override-redirect windows of a
// connection of our own; the server paints their background itself, so no
// event needs handling while they stand.
#include <X11/Xlib.h>
#include <allegro.h>

#include <vector>

#include "platform/FullScreenMode.h"
#include "platform/Monitors.h"

namespace platform {

namespace {

bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

class X11Cover : public OtherMonitorsCover {
public:
    X11Cover(Display* display, const std::vector<Rect>& areas) : display(display) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
        for (const Rect& area : areas) {
            const Window window = XCreateWindow(
                display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                static_cast<unsigned>(area.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                CWOverrideRedirect | CWBackPixel, &attributes);
            XMapRaised(display, window);
        }
        XFlush(display);
    }
    // Closing the connection takes its windows away.
    ~X11Cover() override { XCloseDisplay(display); }
    X11Cover(const X11Cover&) = delete;
    X11Cover& operator=(const X11Cover&) = delete;

private:
    Display* const display;
};

}  // namespace

int setFullScreenMode(int width, int height, bool) {
    return set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, width, height, 0, 0);
}

std::unique_ptr<OtherMonitorsCover> coverOtherMonitors(int pictureWidth, int pictureHeight) {
    int desktopWidth = 0;
    int desktopHeight = 0;
    if (!desktopSize(desktopWidth, desktopHeight))
        return nullptr;
    const Rect picture{0, 0, pictureWidth, pictureHeight};
    std::vector<Rect> uncovered;
    for (const Rect& monitor : monitorAreas(desktopWidth, desktopHeight))
        if (!overlaps(monitor, picture))
            uncovered.push_back(monitor);
    if (uncovered.empty())
        return nullptr;
    Display* const display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    return std::make_unique<X11Cover>(display, uncovered);
}

}  // namespace platform
