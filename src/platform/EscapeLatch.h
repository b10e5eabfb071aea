#ifndef FULMENO_PLATFORM_ESCAPELATCH_H
#define FULMENO_PLATFORM_ESCAPELATCH_H

namespace platform {

// Allegro's key[] shows a key only while it is held, and the frame loop looks
// once a frame: a tap whose press and release both arrive between two looks
// would leave no trace. Allegro's keyboard handler tells us of every press;
// a press of Escape is kept until the loop takes it.

// Call after install_keyboard(); presses from before are forgotten.
void latchEscapePresses();

// Whether Escape was pressed since the latch was set up or last taken.
bool takeEscapePress();

}  // namespace platform

#endif
