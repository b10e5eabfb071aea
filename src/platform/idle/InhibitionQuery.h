#ifndef FULMENO_PLATFORM_IDLE_INHIBITIONQUERY_H
#define FULMENO_PLATFORM_IDLE_INHIBITIONQUERY_H

#include <memory>

#include "platform/idle/StayAwakeSource.h"

namespace platform::idle {

// A desktop service that keeps the applications' stay-awake requests and
// answers whether one is held: asked again whenever it says they changed,
// and followed when it starts late (after the idle mode at login) or
// restarts. nullptr where the session has no bus.

// gnome-session's inhibitors of idleness (org.gnome.SessionManager), where
// GNOME's portal and its org.freedesktop.ScreenSaver also end.
std::unique_ptr<StayAwakeSource> openGnomeSessionInhibitors();

// KDE Plasma's policy agent (PowerDevil): inhibitions of the screen
// settings, which Plasma's screen locker makes of org.freedesktop.ScreenSaver
// requests.
std::unique_ptr<StayAwakeSource> openPlasmaPolicyAgent();

}  // namespace platform::idle

#endif
