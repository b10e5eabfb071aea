#include "platform/Canvas.h"

#include <allegro.h>

#include <stdexcept>

namespace platform {

Canvas::~Canvas() {
    destroyBackBuffer();
}

void Canvas::BitmapDestroyer::operator()(BITMAP* bitmap) const {
    destroy_bitmap(bitmap);
}

void Canvas::destroyBackBuffer() {
    areas.clear();  // before the bitmap they are parts of
    if (back) {
        release_bitmap(back);
        destroy_bitmap(back);
        back = nullptr;
    }
}

void Canvas::createBackBuffer(int width, int height, bool thirtyTwoBits) {
    destroyBackBuffer();
    // A window can shrink to nothing; frames wait until it has a size again.
    if (width < 1 || height < 1)
        return;
    back = thirtyTwoBits ? create_bitmap_ex(32, width, height) : create_bitmap(width, height);
    if (!back)
        throw std::runtime_error("could not create the back buffer");
    // New bitmaps hold whatever memory held; what no area covers stays black.
    clear_bitmap(back);
    divideIntoAreas({Rect{0, 0, width, height}});
}

// Sub-bitmaps share the back buffer's pixels and clip to their own area, so
// bolts drawn into one never reach another monitor.
void Canvas::divideIntoAreas(const std::vector<Rect>& places) {
    areas.clear();
    for (const Rect& place : places)
        append(place, create_sub_bitmap(back, place.x, place.y, place.width, place.height));
}

void Canvas::addSeparateArea(int width, int height) {
    BITMAP* const bitmap = create_bitmap_ex(32, width, height);
    if (bitmap)
        clear_bitmap(bitmap);
    append(Rect{0, 0, width, height}, bitmap);
}

void Canvas::append(const Rect& place, BITMAP* view) {
    DrawingArea area{place, std::unique_ptr<BITMAP, BitmapDestroyer>(view), std::make_unique<ChangeTracker>()};
    if (!area.view)
        throw std::runtime_error("could not create a drawing area");
    area.changes->resize(place.width, place.height);
    areas.push_back(std::move(area));
}

void Canvas::removeArea(int area) {
    areas.erase(areas.begin() + area);
}

// Where the tracker knows what was drawn, only that is blacked out: on a
// large screen clearing every pixel costs more than everything else a frame
// does.
void Canvas::clearArea(int area) {
    DrawingArea& target = areas[area];
    if (const auto drawn = target.changes->drawnSinceLastClear()) {
        for (const Rect& rect : *drawn)
            rectfill(target.view.get(), rect.x, rect.y, rect.x + rect.width - 1, rect.y + rect.height - 1, 0);
    } else {
        clear_bitmap(target.view.get());
    }
    target.changes->bufferCleared();
}

void Canvas::clearWholeArea(int area) {
    clear_bitmap(areas[area].view.get());
    areas[area].changes->bufferCleared();
}

void Canvas::markDrawn(int area, int left, int right, int y) {
    areas[area].changes->markRun(left, right, y);
}

void Canvas::useChangeTracker(int area, std::unique_ptr<ChangeTracker> tracker) {
    DrawingArea& target = areas[area];
    tracker->resize(target.place.width, target.place.height);
    target.changes = std::move(tracker);
}

std::vector<Rect> Canvas::takeChanges() {
    std::vector<Rect> changed;
    for (DrawingArea& area : areas) {
        for (Rect rect : area.changes->takeChanges()) {
            rect.x += area.place.x;
            rect.y += area.place.y;
            changed.push_back(rect);
        }
    }
    return changed;
}

void Canvas::takeChanges(int area, std::vector<Rect>& changes) {
    areas[area].changes->takeChanges(changes);
}

}  // namespace platform
