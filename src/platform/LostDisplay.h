#ifndef FULMENO_PLATFORM_LOSTDISPLAY_H
#define FULMENO_PLATFORM_LOSTDISPLAY_H

namespace platform {

// When the connection to the X server breaks, Xlib's default handler calls
// exit() from inside the X call that noticed, and Allegro's shutdown then
// runs as an exit handler. If that call was Allegro's, this thread holds
// Allegro's X lock, while Allegro's input thread holds its callback lock and
// waits for the X lock; the shutdown waits for the callback lock, and the
// process never ends. After this call a lost connection ends the process at
// once with a message and exit code 1: with the server gone there is no
// display left to restore. Nothing to do where there is no X (Windows).
void endAtOnceWhenTheDisplayIsLost();

}  // namespace platform

#endif
