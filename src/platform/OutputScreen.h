#ifndef FULMENO_PLATFORM_OUTPUTSCREEN_H
#define FULMENO_PLATFORM_OUTPUTSCREEN_H

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/Canvas.h"
#include "platform/InputSource.h"

namespace platform {

// Keeps the drawing areas an output screen asks for, in the order asked.
class AreaHost {
public:
    // A black area of this size, appended after the others.
    virtual void addArea(int width, int height) = 0;
    // Later areas move down by one.
    virtual void removeArea(int area) = 0;

protected:
    ~AreaHost() = default;
};

// A picture of a size the settings chose; without one every output is an
// area of its own size.
struct PictureSize {
    int width;
    int height;
};

// A screen of outputs that come and go, each shown a new picture when it is
// ready for one (a Wayland compositor). It owns the seat the user types on.
class OutputScreen {
public:
    virtual ~OutputScreen() = default;
    virtual InputSource& input() = 0;
    // Handles whatever arrived and tells whether an output can show a new
    // picture now. Waits while none can: for as long as it takes where every
    // output waits for the compositor (an output off or hidden may never ask
    // again), until the deadline where an output could show one but had
    // nothing new. A stop signal ends the wait. Throws std::runtime_error
    // once the compositor is gone.
    virtual bool handleEvents(std::chrono::steady_clock::time_point deadline) = 0;
    // Shows what changed in the canvas's areas on the outputs ready for it.
    virtual void present(Canvas& canvas) = 0;
};

// A screen on the compositor WAYLAND_DISPLAY names; nothing when it is not
// set, or no compositor answers there (a socket left by one that was killed),
// and then whyNot says which (or on Windows, where it stays empty).
std::unique_ptr<OutputScreen> openOutputScreen(AreaHost& host, const std::optional<PictureSize>& picture,
                                               std::string& whyNot);

}  // namespace platform

#endif
