// Allegro's X11 full screen is an override-redirect window of the X
// screen's size, black, holding the picture's window, which Allegro centres
// on the video mode that XF86VidMode reports. That is right on a server that
// switched to the picture's size, or whose one monitor is the mode. It is not
// where the mode is not the desktop: under Xwayland VidMode reports only the
// first output, so a picture of the desktop's size starts left of and above
// it and never reaches the last output's right edge; on a desktop split into
// monitors a picture of another size straddles them.
//
// So, unless the server now shows a mode of the picture's size, the picture's
// window is moved: a picture of the desktop's size to the desktop's top-left
// corner, any other centred on the primary monitor. The rest of the screen
// stays Allegro's black, which covers the other monitors.
#include <allegro.h>
#include <xalleg.h>
#include <X11/extensions/xf86vmode.h>

#include <cstdlib>

#include "platform/FullScreenMode.h"
#include "platform/Monitors.h"

namespace platform {

namespace {

struct Point {
    int x;
    int y;
};

// Allegro's input thread shares its connection.
class AllegroDisplayLock {
public:
    AllegroDisplayLock() { XLOCK(); }
    ~AllegroDisplayLock() { XUNLOCK(); }
    AllegroDisplayLock(const AllegroDisplayLock&) = delete;
    AllegroDisplayLock& operator=(const AllegroDisplayLock&) = delete;
};

bool serverShowsModeOfSize(int width, int height) {
    const AllegroDisplayLock lock;
    Display* const display = _xwin.display;
    int eventBase = 0;
    int errorBase = 0;
    if (!display || !XF86VidModeQueryExtension(display, &eventBase, &errorBase))
        return false;
    int dotClock = 0;
    XF86VidModeModeLine mode{};
    if (!XF86VidModeGetModeLine(display, _xwin.screen, &dotClock, &mode))
        return false;
    if (mode.privsize > 0)
        XFree(mode.c_private);
    return mode.hdisplay == width && mode.vdisplay == height;
}

// Where the picture's top-left corner belongs, in the desktop's coordinates.
Point pictureCorner(int width, int height, bool spanDesktop) {
    if (spanDesktop)
        return Point{0, 0};
    int desktopWidth = 0;
    int desktopHeight = 0;
    if (!desktopSize(desktopWidth, desktopHeight))
        return Point{0, 0};
    const Rect primary = monitorAreas(desktopWidth, desktopHeight).front();
    return Point{primary.x + (primary.width - width) / 2, primary.y + (primary.height - height) / 2};
}

void movePictureTo(Display* display, Window picture, Point corner) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int childCount = 0;
    if (!XQueryTree(display, picture, &root, &parent, &children, &childCount))
        return;
    if (children)
        XFree(children);
    int x = 0;
    int y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, root, parent, corner.x, corner.y, &x, &y, &child))
        return;
    XMoveWindow(display, picture, x, y);
    XSync(display, False);
}

void placePicture(int width, int height, bool spanDesktop) {
    if (serverShowsModeOfSize(width, height))
        return;
    const Point corner = pictureCorner(width, height, spanDesktop);
    const AllegroDisplayLock lock;
    if (_xwin.display && _xwin.window)
        movePictureTo(_xwin.display, _xwin.window, corner);
}

std::string whyNoXDisplay() {
    const char* const name = std::getenv("DISPLAY");
    if (!name || !*name)
        return "DISPLAY is not set";
    Display* const display = XOpenDisplay(nullptr);
    if (!display)
        return std::string("no X server answers on ") + name;
    XCloseDisplay(display);
    return std::string("Allegro could not start on ") + name +
           (allegro_error[0] ? std::string(": ") + allegro_error : std::string());
}

}  // namespace

int setFullScreenMode(int width, int height, bool spanDesktop) {
    const int result = set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, width, height, 0, 0);
    if (result == 0)
        placePicture(width, height, spanDesktop);
    return result;
}

// Allegro's full-screen window already covers every monitor in black.
std::unique_ptr<OtherMonitorsCover> coverOtherMonitors(int, int) {
    return nullptr;
}

std::string noDisplayReason(const std::string& whyNoOutputScreen) {
    return "no display to run on: Wayland: " + whyNoOutputScreen + "; X: " + whyNoXDisplay();
}

}  // namespace platform
