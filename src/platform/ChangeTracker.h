#ifndef FULMENO_PLATFORM_CHANGETRACKER_H
#define FULMENO_PLATFORM_CHANGETRACKER_H

#include <vector>

#include "platform/Presenter.h"

namespace platform {

// Which parts of the back buffer differ from what was last presented, so a
// presenter copies only those. Drawing code reports the runs it plots and
// every clear; the tracker hands out the rectangles to copy.
class ChangeTracker {
public:
    // A new buffer of this size: everything must be copied.
    void resize(int width, int height);
    // A horizontal run of pixels from left to right (inclusive) in row y.
    void markRun(int left, int right, int y);
    // The whole buffer changed: a clear followed by a replay.
    void markEverything();
    // The buffer was cleared after a frame was shown: whatever was drawn
    // since the previous clear is on the target and must disappear.
    void bufferCleared();
    // The rectangles changed since the last call, inside the buffer.
    std::vector<Rect> takeChanges();

private:
    // Beyond this many separate rectangles one bounding box is cheaper.
    static constexpr std::size_t mostRects = 64;

    static void add(std::vector<Rect>& rects, const Rect& rect);
    static void collapse(std::vector<Rect>& rects);

    int width = 0;
    int height = 0;
    bool everythingChanged = true;
    std::vector<Rect> changed;
    bool everythingDrawnSinceClear = true;
    std::vector<Rect> drawnSinceClear;
};

}  // namespace platform

#endif
