#ifndef FULMENO_PLATFORM_MONITORS_H
#define FULMENO_PLATFORM_MONITORS_H

#include <vector>

#include "platform/Presenter.h"

namespace platform {

// The desktop is the area all monitors together span: the X screen's root
// window, or Windows' virtual screen (whose top-left corner may lie at
// negative coordinates when a monitor sits left of or above the primary).

// The desktop's size in pixels; false when the system cannot tell.
bool desktopSize(int& width, int& height);

// Every monitor as an area of a picture that covers the desktop, from the
// desktop's top-left corner, the primary monitor first. Areas are clipped to
// the picture of the given size, and monitors that mirror another's area
// are left out. When the system names no monitor the picture is one area.
std::vector<Rect> monitorAreas(int pictureWidth, int pictureHeight);

// The same clean-up for a list the system gave (in desktop coordinates,
// primary first): clipped, without empty areas or repeats, never empty.
std::vector<Rect> clipToPicture(const std::vector<Rect>& monitors, int pictureWidth, int pictureHeight);

}  // namespace platform

#endif
