#ifndef FULMENO_PLATFORM_INPUTSOURCE_H
#define FULMENO_PLATFORM_INPUTSOURCE_H

#include <memory>

namespace platform {

// What the user pressed, as the frame loop asks for it once a frame: from
// Allegro's keyboard and mouse on X11 and Windows, from the seat on Wayland.
class InputSource {
public:
    virtual ~InputSource() = default;
    // Whether Escape was pressed since the last call, however short the tap.
    virtual bool escapePressed() = 0;
    // Whether the A key or the left mouse button is held now.
    virtual bool startHeld() = 0;
};

// Allegro's key[] and mouse_b, with every press of Escape latched. Where no
// keyboard or mouse is installed (window mode) nothing is ever pressed.
std::unique_ptr<InputSource> allegroInput();

}  // namespace platform

#endif
