#ifndef FULMENO_PLATFORM_CHANGETRACKER_H
#define FULMENO_PLATFORM_CHANGETRACKER_H

#include <optional>
#include <vector>

#include "platform/Presenter.h"

namespace platform {

// Which parts of the back buffer differ from what was last presented, so a
// presenter copies only those. Drawing code reports the runs it plots and
// every clear; the tracker hands out the rectangles to copy.
class ChangeTracker {
public:
    virtual ~ChangeTracker() = default;

    // A new buffer of this size: everything must be copied.
    void resize(int width, int height);
    // A horizontal run of pixels from left to right (inclusive) in row y.
    virtual void markRun(int left, int right, int y);
    // The whole buffer changed.
    virtual void markEverything();
    // The buffer was cleared: whatever was drawn since the previous clear
    // may be on the target and must disappear.
    virtual void bufferCleared();
    // The rectangles changed since the last call, inside the buffer; called
    // once for every copy to the target.
    std::vector<Rect> takeChanges();
    // The same into the caller's vector, whose room the tracker keeps for
    // the next ones: a copy every frame allocates nothing.
    virtual void takeChanges(std::vector<Rect>& changes);
    // Where anything was drawn since the last clear; nothing when that is
    // not known, as after a resize.
    std::optional<std::vector<Rect>> drawnSinceLastClear() const;

    // Runs merge into rectangles at most this wide, unless one already spans
    // the other.
    static constexpr int narrowStrip = 32;

    // Appends the rectangles; beyond as many as a tracker keeps, one box
    // around them all is cheaper to copy (and to send as damage).
    static void gather(std::vector<Rect>& gathered, const std::vector<Rect>& rects);

private:
    // Beyond this many separate rectangles one bounding box is cheaper.
    static constexpr std::size_t mostRects = 256;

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
