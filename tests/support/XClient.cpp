#include "support/XClient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>

namespace testsupport {

namespace {

int channel(unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    const unsigned long value = (pixel >> shift) & mask;
    return mask == 0xff ? static_cast<int>(value) : static_cast<int>(value * 255 / mask);
}

}  // namespace

XClient::XClient(const std::string& displayName) : connection(XOpenDisplay(displayName.c_str())) {
    if (!connection)
        throw std::runtime_error("cannot open X display " + displayName);
}

XClient::~XClient() {
    XCloseDisplay(connection);
}

XWindowId XClient::createWindow(int x, int y, int width, int height, unsigned long background) {
    const int screen = DefaultScreen(connection);
    const Window window = XCreateSimpleWindow(connection, RootWindow(connection, screen), x, y, width, height, 0,
                                              BlackPixel(connection, screen), background);
    XSelectInput(connection, window, StructureNotifyMask);
    XMapWindow(connection, window);
    XEvent event;
    do
        XNextEvent(connection, &event);
    while (event.type != MapNotify);
    XSync(connection, False);
    return window;
}

void XClient::resize(XWindowId window, int width, int height) {
    XResizeWindow(connection, window, width, height);
    XSync(connection, False);
}

void XClient::destroy(XWindowId window) {
    XDestroyWindow(connection, window);
    XSync(connection, False);
}

Image XClient::capture(int x, int y, int width, int height) {
    XImage* shot = XGetImage(connection, DefaultRootWindow(connection), x, y, width, height, AllPlanes, ZPixmap);
    if (!shot)
        throw std::runtime_error("XGetImage failed");
    Image image;
    image.width = width;
    image.height = height;
    image.rgb.reserve(3 * static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(shot, column, row);
            image.rgb.push_back(static_cast<unsigned char>(channel(pixel, shot->red_mask)));
            image.rgb.push_back(static_cast<unsigned char>(channel(pixel, shot->green_mask)));
            image.rgb.push_back(static_cast<unsigned char>(channel(pixel, shot->blue_mask)));
        }
    }
    XDestroyImage(shot);
    return image;
}

Image XClient::captureScreen() {
    const int screen = DefaultScreen(connection);
    return capture(0, 0, DisplayWidth(connection, screen), DisplayHeight(connection, screen));
}

bool XClient::canGrabKeyboard() {
    const int result = XGrabKeyboard(connection, DefaultRootWindow(connection), False, GrabModeAsync, GrabModeAsync,
                                     CurrentTime);
    if (result == GrabSuccess)
        XUngrabKeyboard(connection, CurrentTime);
    XSync(connection, False);
    return result == GrabSuccess;
}

}  // namespace testsupport
