/* An X client asking the X server's screensaver to stay away, as games and
 * players do. Usage:
 *   hold-x-screensaver suspend  XScreenSaverSuspend(True), "held"; after a
 *                               line on stdin, (False), "released"; ends at
 *                               the end of stdin.
 *   hold-x-screensaver window   a window of its own for xdg-screensaver,
 *                               its id printed; ends at the end of stdin. */
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <stdio.h>
#include <string.h>

static void untilEndOfInput(char* line, size_t size) {
    while (fgets(line, (int)size, stdin) != NULL) {
    }
}

int main(int argc, char* argv[]) {
    char line[256];
    Display* display = XOpenDisplay(NULL);
    if (display == NULL || argc != 2) {
        fprintf(stderr, "usage: DISPLAY=... %s suspend|window\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (strcmp(argv[1], "suspend") == 0) {
        XScreenSaverSuspend(display, True);
        XSync(display, False);
        puts("held");
        if (fgets(line, sizeof line, stdin) != NULL) {
            XScreenSaverSuspend(display, False);
            XSync(display, False);
            puts("released");
        }
    } else {
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 64, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        printf("0x%lx\n", window);
    }
    untilEndOfInput(line, sizeof line);
    XCloseDisplay(display);
    return 0;
}
