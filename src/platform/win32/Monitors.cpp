// Windows' monitors, from the virtual screen's top-left corner: monitors
// left of or above the primary have negative coordinates of their own, and
// the picture that spans the virtual screen starts at that corner.
#include <allegro.h>
#include <winalleg.h>

#include "platform/Monitors.h"

namespace platform {

namespace {

struct Enumeration {
    int left;
    int top;
    std::vector<Rect> monitors;
};

BOOL CALLBACK addMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    auto& enumeration = *reinterpret_cast<Enumeration*>(data);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoA(monitor, &info))
        return TRUE;
    const RECT& r = info.rcMonitor;
    const Rect area{r.left - enumeration.left, r.top - enumeration.top, r.right - r.left, r.bottom - r.top};
    if (info.dwFlags & MONITORINFOF_PRIMARY)
        enumeration.monitors.insert(enumeration.monitors.begin(), area);
    else
        enumeration.monitors.push_back(area);
    return TRUE;
}

}  // namespace

bool desktopSize(int& width, int& height) {
    width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    return width > 0 && height > 0;
}

std::vector<Rect> monitorAreas(int pictureWidth, int pictureHeight) {
    Enumeration enumeration{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), {}};
    EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&enumeration));
    return clipToPicture(enumeration.monitors, pictureWidth, pictureHeight);
}

}  // namespace platform
