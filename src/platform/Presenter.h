#ifndef FULMENO_PLATFORM_PRESENTER_H
#define FULMENO_PLATFORM_PRESENTER_H

#include <vector>

struct BITMAP;

namespace platform {

// A block of pixels: left and top column/row, then its size.
struct Rect {
    int x;
    int y;
    int width;
    int height;
};

// Puts parts of the back buffer where the user sees them: the full screen,
// a daemon's window or a preview window.
class Presenter {
public:
    virtual ~Presenter() = default;
    // Copies each rectangle of the buffer to the same place on the target.
    // The rectangles lie inside the buffer.
    virtual void present(BITMAP* buffer, const std::vector<Rect>& rects) = 0;
};

}  // namespace platform

#endif
