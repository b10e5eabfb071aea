/*
 * Cuts each monitor down to its overlap with the picture, whose top-left corner is 0,0, and
 * collects the distinct overlaps in the order given.
 */
#include "platform/Monitors.h"

#include <algorithm>

namespace platform {

namespace {

bool sameArea(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

std::vector<Rect> clipToPicture(const std::vector<Rect>& monitors, int pictureWidth, int pictureHeight) {
    std::vector<Rect> areas;
    for (const Rect& monitor : monitors) {
        const int left = std::max(monitor.x, 0);
        const int top = std::max(monitor.y, 0);
        const int right = std::min(monitor.x + monitor.width, pictureWidth);
        const int bottom = std::min(monitor.y + monitor.height, pictureHeight);
        // For a picture 1920 wide, a monitor at x 1920 gives left 1920 and right 1920: no overlap,
        // so no area.
        if (left >= right || top >= bottom)
            continue;
        const Rect area{left, top, right - left, bottom - top};
        // A cloned output shows the same pixels: one pool of bolts for both.
        if (std::none_of(areas.begin(), areas.end(), [&](const Rect& known) { return sameArea(known, area); }))
            areas.push_back(area);
    }
    // Nothing overlapped: the whole picture becomes one area, unless it has no pixels.
    if (areas.empty() && pictureWidth > 0 && pictureHeight > 0)
        areas.push_back(Rect{0, 0, pictureWidth, pictureHeight});
    return areas;
}

}  // namespace platform
