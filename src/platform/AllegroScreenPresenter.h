#ifndef FULMENO_PLATFORM_ALLEGROSCREENPRESENTER_H
#define FULMENO_PLATFORM_ALLEGROSCREENPRESENTER_H

#include "platform/Presenter.h"

namespace platform {

// The full-screen saver's target: Allegro's screen in the graphics mode set.
class AllegroScreenPresenter : public Presenter {
public:
    void present(BITMAP* buffer, const std::vector<Rect>& rects) override;
};

}  // namespace platform

#endif
