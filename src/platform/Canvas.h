#ifndef FULMENO_PLATFORM_CANVAS_H
#define FULMENO_PLATFORM_CANVAS_H

#include <memory>
#include <vector>

#include "platform/ChangeTracker.h"
#include "platform/Presenter.h"

struct BITMAP;

namespace platform {

// What every frame is drawn into: the drawing areas (one per monitor or
// output), each a bitmap from its own top-left corner with its own record
// of what changed. Areas are parts of one back buffer on X11 and Windows,
// or bitmaps of their own (Wayland outputs, which come and go).
class Canvas {
public:
    Canvas() = default;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    ~Canvas();

    // A black back buffer as one area; 32 bits a pixel when asked, else
    // Allegro's current depth. Below 1 by 1 there is no back buffer and no
    // area. Every earlier area is gone.
    void createBackBuffer(int width, int height, bool thirtyTwoBits);
    // The back buffer split into these areas.
    void divideIntoAreas(const std::vector<Rect>& places);
    // A black area of 32 bits a pixel outside the back buffer, appended.
    void addSeparateArea(int width, int height);
    // Later areas move down by one.
    void removeArea(int area);

    BITMAP* backBuffer() const { return back; }
    int areaCount() const { return static_cast<int>(areas.size()); }
    BITMAP* area(int area) const { return areas[area].view.get(); }

    // Clears one area; the next copy to the screen erases what was drawn
    // there. Relies on every drawing being marked; the whole clear does not.
    void clearArea(int area);
    void clearWholeArea(int area);
    // A run of pixels drawn into an area, in its coordinates.
    void markDrawn(int area, int left, int right, int y);
    void useChangeTracker(int area, std::unique_ptr<ChangeTracker> tracker);

    // Every area's changes since the last call, placed in the back buffer.
    std::vector<Rect> takeChanges();
    // One area's changes since the last call, in its own coordinates, into
    // the caller's vector (see ChangeTracker::takeChanges).
    void takeChanges(int area, std::vector<Rect>& changes);

private:
    struct BitmapDestroyer {
        void operator()(BITMAP* bitmap) const;
    };
    // Each area tracks its own changes, so clearing one leaves the others'
    // pictures and records alone.
    struct DrawingArea {
        Rect place;
        std::unique_ptr<BITMAP, BitmapDestroyer> view;
        std::unique_ptr<ChangeTracker> changes;
    };

    void destroyBackBuffer();
    void append(const Rect& place, BITMAP* view);

    BITMAP* back = nullptr;
    std::vector<DrawingArea> areas;
};

}  // namespace platform

#endif
