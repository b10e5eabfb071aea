#ifndef FULMENO_PLATFORM_IDLE_GNOMEIDLESOURCE_H
#define FULMENO_PLATFORM_IDLE_GNOMEIDLESOURCE_H

#include <memory>

#include "platform/idle/IdleSource.h"

namespace platform::idle {

// GNOME's idle monitor on the session bus (GNOME on Wayland and on Xorg),
// following a new GNOME Shell that takes it over; nullptr where the session
// bus or the monitor is not there.
std::unique_ptr<IdleSource> openGnomeIdleSource(IdleWait wait);

}  // namespace platform::idle

#endif
