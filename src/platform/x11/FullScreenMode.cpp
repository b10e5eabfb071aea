// On X, Allegro's full-screen window of the desktop's size already spans
// every monitor: the monitors are areas of the one root window.
//
// A mode of another size needs no cover either: where the server cannot
// switch modes, Allegro's full-screen window still fills the whole root
// window with black and centres the picture in it, so no part of the
// desktop shows on any monitor.
#include <allegro.h>

#include "platform/FullScreenMode.h"

namespace platform {

int setFullScreenMode(int width, int height, bool) {
    return set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, width, height, 0, 0);
}

std::unique_ptr<OtherMonitorsCover> coverOtherMonitors(int, int) {
    return nullptr;
}

}  // namespace platform
