#ifndef FULMENO_PLATFORM_FULLSCREENMODE_H
#define FULMENO_PLATFORM_FULLSCREENMODE_H

#include <memory>
#include <string>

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

// What to say when Allegro's full-screen system could not start, given why
// no output screen opened before (platform/OutputScreen.h): on Linux both
// displays tried, the Wayland one and X, each with why it failed.
std::string noDisplayReason(const std::string& whyNoOutputScreen);

}  // namespace platform

#endif
