// Windows has no compositor to draw on: full screen is Allegro's.
#include "platform/OutputScreen.h"

namespace platform {

std::unique_ptr<OutputScreen> openOutputScreen(AreaHost&, const std::optional<PictureSize>&, std::string&) {
    return nullptr;
}

}  // namespace platform
