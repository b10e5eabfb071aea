#include "platform/LostDisplay.h"

#ifndef _WIN32
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstring>
#endif

namespace platform {

#ifdef _WIN32

void endAtOnceWhenTheDisplayIsLost() {}

#else

namespace {

// Runs on whichever thread found the loss, possibly while another holds the
// lock of stderr: only write() and _exit().
int endProcess(Display*) {
    const char message[] = "an error occured: lost the connection to the X display\n";
    const ssize_t ignored = write(STDERR_FILENO, message, std::strlen(message));
    static_cast<void>(ignored);
    _exit(1);
}

}  // namespace

void endAtOnceWhenTheDisplayIsLost() {
    XSetIOErrorHandler(endProcess);
}

#endif

}  // namespace platform
