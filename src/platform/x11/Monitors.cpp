// The X server's monitors: RandR 1.5 monitors where the server has them
// (they also name monitors set with xrandr --setmonitor, and a primary),
// else Xinerama's screens, else none, and the picture is one area. A server
// whose Xinerama heads outnumber its RandR monitors (Xephyr with several
// screens: RandR knows only the first) is taken at Xinerama's word, as
// anything RandR does not name would go without bolts.
#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>
#include <allegro.h>

#include <memory>

#include "platform/Monitors.h"

namespace platform {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};

struct MonitorsDeleter {
    void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

bool hasRandrMonitors(Display* display) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 5));
}

std::vector<Rect> randrMonitors(Display* display) {
    std::vector<Rect> monitors;
    int count = 0;
    const std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> info(
        XRRGetMonitors(display, DefaultRootWindow(display), True, &count));
    if (!info)
        return monitors;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& monitor = info.get()[i];
        const Rect area{monitor.x, monitor.y, monitor.width, monitor.height};
        if (monitor.primary)
            monitors.insert(monitors.begin(), area);
        else
            monitors.push_back(area);
    }
    return monitors;
}

std::vector<Rect> xineramaScreens(Display* display) {
    std::vector<Rect> monitors;
    int eventBase = 0;
    int errorBase = 0;
    if (!XineramaQueryExtension(display, &eventBase, &errorBase) || !XineramaIsActive(display))
        return monitors;
    int count = 0;
    const std::unique_ptr<XineramaScreenInfo, XFreeDeleter> screens(XineramaQueryScreens(display, &count));
    if (!screens)
        return monitors;
    for (int i = 0; i < count; ++i) {
        const XineramaScreenInfo& screen = screens.get()[i];
        monitors.push_back(Rect{screen.x_org, screen.y_org, screen.width, screen.height});
    }
    return monitors;
}

}  // namespace

bool desktopSize(int& width, int& height) {
    return get_desktop_resolution(&width, &height) == 0;
}

// A connection of its own, open only for the question: Allegro's is shared
// with its input thread.
std::vector<Rect> monitorAreas(int pictureWidth, int pictureHeight) {
    std::vector<Rect> monitors;
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (display) {
        if (hasRandrMonitors(display.get()))
            monitors = randrMonitors(display.get());
        std::vector<Rect> heads = xineramaScreens(display.get());
        if (heads.size() > monitors.size())
            monitors = std::move(heads);
    }
    return clipToPicture(monitors, pictureWidth, pictureHeight);
}

}  // namespace platform
