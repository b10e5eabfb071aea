#ifndef FULMENO_ALLEGROSCREENSYNC_H
#define FULMENO_ALLEGROSCREENSYNC_H

namespace testsupport {

// Returns once the X server has carried out everything Allegro sent it, so
// that another client reads back what Allegro put on the screen.
void waitForAllegroScreen();

}  // namespace testsupport

#endif
