/*
 * Gives tests their own connection to an X display, through which they make windows, read the
 * screen back as 8-bit RGB and probe the keyboard grab. A capture fetches an image from the
 * server, builds one lookup per colour channel from the image's masks, then walks the pixels row
 * by row and writes three bytes for each. Requests that change the display are followed by a sync,
 * so the server has handled them before the method returns.
 */
#include "support/XClient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

// One colour channel of a pixel: where it sits, and the 8-bit value of each
// of its values looked up rather than divided out for every pixel.
class Channel {
public:
    // Moves the mask down to bit 0 and counts the steps: 0xF800 becomes mask 31 with shift 11. A
    // zero mask ends the loop at once and leaves a channel that reads as 0.
    explicit Channel(unsigned long mask) {
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        this->mask = mask;
        // A channel wider than 8 bits fills just the first 256 entries; of() computes the larger
        // values.
        for (unsigned long value = 0; value < widened.size() && value <= mask; ++value)
            widened[value] = widen(value);
    }
    unsigned char of(unsigned long pixel) const {
        const unsigned long value = (pixel >> shift) & mask;
        return value < widened.size() ? widened[value] : widen(value);
    }

private:
    // Scales so that the full mask gives 255: with mask 31, 31 gives 255 and 16 gives 131, rounded
    // down.
    unsigned char widen(unsigned long value) const {
        return static_cast<unsigned char>(mask == 0 ? 0 : value * 255 / mask);
    }

    unsigned long mask = 0;
    int shift = 0;
    std::array<unsigned char, 256> widened{};
};

bool inHostByteOrder(const XImage* image) {
    const std::uint16_t probe = 1;
    unsigned char firstByte;
    std::memcpy(&firstByte, &probe, 1);
    return image->byte_order == (firstByte == 1 ? LSBFirst : MSBFirst);
}

// XGetPixel costs a call per pixel and the tests read thousands of screens,
// so the usual 16- and 32-bit formats are read straight from the image.
template <typename Pixel, typename Use>
void forEachPixelOfRow(const XImage* image, int row, Use use) {
    // Rows start bytes_per_line apart, which may include padding, so width times pixel size would
    // not do.
    const char* line = image->data + static_cast<size_t>(row) * image->bytes_per_line;
    for (int column = 0; column < image->width; ++column) {
        Pixel pixel;
        std::memcpy(&pixel, line + sizeof pixel * column, sizeof pixel);
        use(pixel);
    }
}

template <typename Use>
void forEachPixel(XImage* image, Use use) {
    // Other depths, or an image in the opposite byte order, go through XGetPixel, which handles
    // both.
    const bool direct = inHostByteOrder(image);
    for (int row = 0; row < image->height; ++row) {
        if (direct && image->bits_per_pixel == 32)
            forEachPixelOfRow<std::uint32_t>(image, row, use);
        else if (direct && image->bits_per_pixel == 16)
            forEachPixelOfRow<std::uint16_t>(image, row, use);
        else
            for (int column = 0; column < image->width; ++column)
                use(XGetPixel(image, column, row));
    }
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
    // Must come before the mapping: without this mask no MapNotify arrives and the loop below
    // would wait forever.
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
    // Reading the root window takes in the windows shown on it. The rectangle must lie within the
    // screen, or the server answers with an X error.
    XImage* shot = XGetImage(connection, DefaultRootWindow(connection), x, y, width, height, AllPlanes, ZPixmap);
    if (!shot)
        throw std::runtime_error("XGetImage failed");
    Image image;
    image.width = width;
    image.height = height;
    image.rgb.resize(3 * static_cast<size_t>(width) * height);
    const Channel red(shot->red_mask);
    const Channel green(shot->green_mask);
    const Channel blue(shot->blue_mask);
    unsigned char* out = image.rgb.data();
    // Left to right, top to bottom, the order Image::at() indexes.
    forEachPixel(shot, [&](unsigned long pixel) {
        *out++ = red.of(pixel);
        *out++ = green.of(pixel);
        *out++ = blue.of(pixel);
    });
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
    // Sends the ungrab now; left in Xlib's buffer, it would keep the keyboard from other clients.
    XSync(connection, False);
    return result == GrabSuccess;
}

}  // namespace testsupport
