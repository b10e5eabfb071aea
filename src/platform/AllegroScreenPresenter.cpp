/*
 * Copies changed rectangles to the same position on the screen.
 */
#include "platform/AllegroScreenPresenter.h"

#include <allegro.h>

namespace platform {

void AllegroScreenPresenter::present(BITMAP* buffer, const std::vector<Rect>& rects) {
    // One lock around the loop spares each blit its own.
    acquire_screen();
    for (const Rect& rect : rects)
        blit(buffer, screen, rect.x, rect.y, rect.x, rect.y, rect.width, rect.height);
    release_screen();
}

}  // namespace platform
