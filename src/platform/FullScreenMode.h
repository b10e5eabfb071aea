#ifndef FULMENO_PLATFORM_FULLSCREENMODE_H
#define FULMENO_PLATFORM_FULLSCREENMODE_H

#include <memory>

namespace platform {

// Sets Allegro's full-screen graphics mode; 0 on success, as set_gfx_mode.
// With spanDesktop the screen is the desktop's size (platform/Monitors.h)
// and covers every monitor; otherwise it is a mode of the primary monitor.
int setFullScreenMode(int width, int height, bool spanDesktop);

// Covers every monitor that the picture of a mode of the given size leaves
// uncovered with black while it exists, so no part of the desktop shows.
class OtherMonitorsCover {
public:
    virtual ~OtherMonitorsCover() = default;
};

std::unique_ptr<OtherMonitorsCover> coverOtherMonitors(int pictureWidth, int pictureHeight);

}  // namespace platform

#endif
