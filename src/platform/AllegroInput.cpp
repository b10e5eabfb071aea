/*
 * Answers input queries from Allegro's current key and mouse state.
 */
#include <allegro.h>

#include "platform/EscapeLatch.h"
#include "platform/InputSource.h"

namespace platform {

namespace {

class AllegroInput : public InputSource {
public:
    // A held Escape leaves the latch untaken, so it can report once more after release.
    bool escapePressed() override { return key[KEY_ESC] || takeEscapePress(); }
    bool startHeld() override { return (mouse_b & 1) || key[KEY_A]; }
};

}  // namespace

std::unique_ptr<InputSource> allegroInput() {
    return std::make_unique<AllegroInput>();
}

}  // namespace platform
