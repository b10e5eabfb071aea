#include "platform/ChangeTracker.h"

#include <algorithm>

namespace platform {

namespace {

int right(const Rect& r) { return r.x + r.width; }
int bottom(const Rect& r) { return r.y + r.height; }

// Overlapping or touching, sideways or from above and below: a bolt's next
// row usually touches its previous one.
bool touches(const Rect& a, const Rect& b) {
    return a.x <= right(b) && b.x <= right(a) && a.y <= bottom(b) && b.y <= bottom(a);
}

Rect boundingBox(const Rect& a, const Rect& b) {
    const int left = std::min(a.x, b.x);
    const int top = std::min(a.y, b.y);
    return Rect{left, top, std::max(right(a), right(b)) - left, std::max(bottom(a), bottom(b)) - top};
}

// A bolt's runs merge into narrow strips down the screen: one box around a
// whole bolt would hold many times the pixels the bolt has.
bool worthMerging(const Rect& a, const Rect& b) {
    const Rect merged = boundingBox(a, b);
    return touches(a, b) && (merged.width <= ChangeTracker::narrowStrip || merged.width == std::max(a.width, b.width));
}

}  // namespace

void ChangeTracker::resize(int newWidth, int newHeight) {
    width = newWidth;
    height = newHeight;
    markEverything();
}

void ChangeTracker::markRun(int left, int rightmost, int y) {
    if (y < 0 || y >= height)
        return;
    left = std::max(left, 0);
    rightmost = std::min(rightmost, width - 1);
    if (left > rightmost)
        return;
    const Rect run{left, y, rightmost - left + 1, 1};
    if (!everythingChanged)
        add(changed, run);
    if (!everythingDrawnSinceClear)
        add(drawnSinceClear, run);
}

void ChangeTracker::markEverything() {
    everythingChanged = true;
    changed.clear();
    everythingDrawnSinceClear = true;
    drawnSinceClear.clear();
}

void ChangeTracker::bufferCleared() {
    if (everythingDrawnSinceClear) {
        everythingChanged = true;
        changed.clear();
    } else if (!everythingChanged) {
        for (const Rect& rect : drawnSinceClear)
            add(changed, rect);
    }
    everythingDrawnSinceClear = false;
    drawnSinceClear.clear();
}

std::vector<Rect> ChangeTracker::takeChanges() {
    std::vector<Rect> result;
    takeChanges(result);
    return result;
}

void ChangeTracker::takeChanges(std::vector<Rect>& changes) {
    changes.clear();
    if (everythingChanged) {
        if (width > 0 && height > 0)
            changes.push_back(Rect{0, 0, width, height});
    } else {
        changes.swap(changed);
    }
    everythingChanged = false;
    changed.clear();
}

std::optional<std::vector<Rect>> ChangeTracker::drawnSinceLastClear() const {
    if (everythingDrawnSinceClear)
        return std::nullopt;
    return drawnSinceClear;
}

void ChangeTracker::add(std::vector<Rect>& rects, const Rect& rect) {
    // Last grown first: the strip a bolt's previous row went into is the
    // likeliest neighbour of its next row, and, kept at the end, is found
    // at once however many other strips there are.
    for (auto it = rects.rbegin(); it != rects.rend(); ++it) {
        if (worthMerging(*it, rect)) {
            *it = boundingBox(*it, rect);
            std::iter_swap(it, rects.rbegin());
            return;
        }
    }
    rects.push_back(rect);
    if (rects.size() > mostRects)
        collapse(rects);
}

void ChangeTracker::gather(std::vector<Rect>& gathered, const std::vector<Rect>& rects) {
    gathered.insert(gathered.end(), rects.begin(), rects.end());
    if (gathered.size() > mostRects)
        collapse(gathered);
}

void ChangeTracker::collapse(std::vector<Rect>& rects) {
    Rect box = rects.front();
    for (const Rect& rect : rects)
        box = boundingBox(box, rect);
    rects.assign(1, box);
}

}  // namespace platform
