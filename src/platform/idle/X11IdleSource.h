#ifndef FULMENO_PLATFORM_IDLE_X11IDLESOURCE_H
#define FULMENO_PLATFORM_IDLE_X11IDLESOURCE_H

#include <memory>
#include <string>

#include "platform/idle/IdleSource.h"

namespace platform::idle {

// The X server's idle time (the SYNC extension's IDLETIME counter) with two
// alarms: one when it reaches the wait, one when it falls back below it.
// Idle is told only once the server's own screensaver timer, set to the
// wait, has run out as well (MIT-SCREEN-SAVER): applications stop it to
// stay awake (XScreenSaverSuspend, `xset s off`, xdg-screensaver) or reset
// it (XResetScreenSaver). nullptr where there is no X server or no such
// counter; what was missing goes to missing.
std::unique_ptr<IdleSource> openX11IdleSource(IdleWait wait, std::string& missing);

}  // namespace platform::idle

#endif
