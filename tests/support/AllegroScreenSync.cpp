#include "support/AllegroScreenSync.h"

#include <allegro.h>
#include <xalleg.h>

namespace testsupport {

void waitForAllegroScreen() {
    // Holding the screen keeps Allegro's input thread off the connection.
    acquire_screen();
    XSync(_xwin.display, False);
    release_screen();
}

}  // namespace testsupport
