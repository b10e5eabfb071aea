#ifndef FULMENO_PLATFORM_IDLE_SCREENSAVERSERVICE_H
#define FULMENO_PLATFORM_IDLE_SCREENSAVERSERVICE_H

#include <memory>

#include "platform/idle/StayAwakeSource.h"

namespace platform::idle {

// org.freedesktop.ScreenSaver answered by the idle mode itself where nobody
// else does (sway and other wlroots compositors, X11 without a screensaver
// daemon), so that the requests of video players, browsers and games reach
// it: Inhibit holds until UnInhibit or until the caller's connection closes.
// The name is taken only while free, and given up to a desktop's own locker
// that asks for it. nullptr where the session has no bus, another program
// owns the name, or GNOME's or KDE Plasma's services are there (theirs will
// take it).
std::unique_ptr<StayAwakeSource> openScreenSaverService();

}  // namespace platform::idle

#endif
