#include "platform/EscapeLatch.h"

#include <allegro.h>

#include <atomic>

namespace platform {

namespace {

// Written on Allegro's input thread, read on the main thread.
std::atomic<bool> escapePressed{false};

// The top bit of the scancode tells a release from a press.
void notePress(int scancode) {
    if ((scancode & 0x80) == 0 && (scancode & 0x7f) == KEY_ESC)
        escapePressed = true;
}
END_OF_FUNCTION(notePress)

}  // namespace

void latchEscapePresses() {
    LOCK_VARIABLE(escapePressed);
    LOCK_FUNCTION(notePress);
    escapePressed = false;
    keyboard_lowlevel_callback = notePress;
}

bool takeEscapePress() {
    return escapePressed.exchange(false);
}

}  // namespace platform
