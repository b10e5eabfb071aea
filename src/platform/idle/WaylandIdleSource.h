#ifndef FULMENO_PLATFORM_IDLE_WAYLANDIDLESOURCE_H
#define FULMENO_PLATFORM_IDLE_WAYLANDIDLESOURCE_H

#include <memory>
#include <string>

#include "platform/idle/IdleSource.h"

namespace platform::idle {

// The compositor's idle notice on the first seat: ext_idle_notifier_v1 where
// it is offered, else org_kde_kwin_idle. Both hold back while an idle
// inhibitor (a video player) is active. nullptr where there is no Wayland
// compositor, no seat or neither protocol; what was missing goes to missing.
std::unique_ptr<IdleSource> openWaylandIdleSource(IdleWait wait, std::string& missing);

}  // namespace platform::idle

#endif
