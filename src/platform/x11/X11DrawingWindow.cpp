// Window mode on X11. Allegro draws into a memory bitmap and this code puts
// the changed parts into the window with MIT-SHM (plain XPutImage where
// shared memory is not available). Allegro's own X driver would have to
// create a window of its own, grab the keyboard and set a mode, all of which
// a daemon's window forbids; an XImage of the window's own visual needs none
// of that and follows resizes without restarting Allegro.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <allegro.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/DrawingWindow.h"

namespace platform {

namespace {

// Xlib reports protocol errors through one process-wide callback; window
// mode is the only X client in the process, so a single record will do.
int lastXError = Success;

// Xlib's default handler ends the process on a protocol error, while this one only stores the
// code. Callers set lastXError to Success, make the request, wait for the server, then read it.
int recordXError(Display*, XErrorEvent* event) {
    lastXError = event->error_code;
    return 0;
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

std::string hexId(std::uint64_t id) {
    std::ostringstream text;
    text << "0x" << std::hex << id;
    return text.str();
}

// Counts the zero bits below the mask's lowest set bit: 0xff00 gives 8. An empty mask gives 0
// instead of looping forever.
int lowestBit(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

int bitCount(unsigned long mask) {
    int bits = 0;
    for (; mask != 0; mask >>= 1)
        bits += static_cast<int>(mask & 1);
    return bits;
}

// One colour channel of 8 bits into the place its mask gives it.
unsigned long channel(unsigned value, unsigned long mask) {
    // Keeps the value's top bits when the mask is narrower than 8. For 255 and mask 0xf800, 5 bits
    // remain: 255 >> 3 is 31, and 31 << 11 is 0xf800. The cap at 8 keeps the right shift from
    // going negative.
    const int bits = std::min(bitCount(mask), 8);
    return (static_cast<unsigned long>(value >> (8 - bits)) << lowestBit(mask)) & mask;
}

// An XImage in the window's visual, in shared memory when the server allows.
class WindowImage {
public:
    WindowImage(Display* display, const XWindowAttributes& window)
        : display(display), width(window.width), height(window.height) {
        // createShared() leaves image null on each of its failures, which is what sends us on to
        // createPlain(). That one throws rather than leave it null, so image can be used from here
        // on.
        if (XShmQueryExtension(display))
            createShared(window);
        if (!image)
            createPlain(window);
        // Raw rows can be copied only if depth, masks and byte order all agree with Allegro's
        // pixels; otherwise each pixel goes through convert().
        const bool nativeOrder = (ImageByteOrder(display) == LSBFirst) == littleEndian();
        sameLayout = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                     image->blue_mask == 0xff && nativeOrder;
    }
    ~WindowImage() {
        // The server lets go first, and XSync waits until it has. Our own mapping goes last, since
        // XDestroyImage does not free shared pixels.
        if (shared) {
            XShmDetach(display, &segment);
            XSync(display, False);
        }
        XDestroyImage(image);  // frees the plain image's pixels too
        if (shared)
            shmdt(segment.shmaddr);
    }
    WindowImage(const WindowImage&) = delete;
    WindowImage& operator=(const WindowImage&) = delete;

    // Allegro's 32-bit pixels are 0x00RRGGBB.
    void copyFrom(BITMAP* buffer, const Rect& rect) {
        // No clipping here: the rectangle must lie inside both the buffer and the image, which
        // present() sees to.
        for (int y = rect.y; y < rect.y + rect.height; ++y) {
            const auto* source = reinterpret_cast<const std::uint32_t*>(buffer->line[y]) + rect.x;
            if (sameLayout) {
                // Rows are bytes_per_line apart, which may exceed the visible width. With 2560
                // bytes a row, x 10 and y 2 start at byte 5120 + 40 = 5160.
                std::memcpy(image->data + y * image->bytes_per_line + rect.x * 4, source, rect.width * 4u);
                continue;
            }
            for (int x = 0; x < rect.width; ++x)
                XPutPixel(image, rect.x + x, y, convert(source[x]));
        }
    }

    void put(Drawable target, GC gc, const Rect& rect) {
        // The shared request carries no pixels, so the server reads them from the segment later,
        // and present() has to wait for that. XPutImage sends the pixels along. False asks for no
        // completion event.
        if (shared)
            XShmPutImage(display, target, gc, image, rect.x, rect.y, rect.x, rect.y, rect.width, rect.height, False);
        else
            XPutImage(display, target, gc, image, rect.x, rect.y, rect.x, rect.y, rect.width, rect.height);
    }

    int imageWidth() const { return width; }
    int imageHeight() const { return height; }

private:
    static bool littleEndian() {
        const std::uint16_t one = 1;
        return *reinterpret_cast<const unsigned char*>(&one) == 1;
    }

    // On a 5-6-5 visual 0x00ff8000 becomes 0xf800 for red, 0x0400 for green and 0 for blue,
    // together 0xfc00.
    unsigned long convert(std::uint32_t pixel) const {
        return channel((pixel >> 16) & 0xff, image->red_mask) | channel((pixel >> 8) & 0xff, image->green_mask) |
               channel(pixel & 0xff, image->blue_mask);
    }

    // Sets image and shared only at the very end, so an early return leaves the object ready for
    // createPlain().
    void createShared(const XWindowAttributes& window) {
        XImage* candidate =
            XShmCreateImage(display, window.visual, window.depth, ZPixmap, nullptr, &segment, width, height);
        if (!candidate)
            return;
        segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(candidate->bytes_per_line) * height, IPC_CREAT | 0600);
        if (segment.shmid < 0) {
            XDestroyImage(candidate);
            return;
        }
        segment.shmaddr = candidate->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
        segment.readOnly = False;
        lastXError = Success;
        // XShmAttach only queues the request, and a refusal arrives later as an X error. The XSync
        // brings it into lastXError before the test below, and lets the server attach before the
        // segment is marked for removal.
        const bool attached = segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &segment);
        XSync(display, False);
        // Gone as soon as both sides detach, even if we are killed.
        shmctl(segment.shmid, IPC_RMID, nullptr);
        if (!attached || lastXError != Success) {
            // A server on another machine cannot see our memory.
            if (segment.shmaddr != reinterpret_cast<char*>(-1))
                shmdt(segment.shmaddr);
            // The pixels were the segment's, not the heap's, so the image gives up its pointer
            // before it is destroyed.
            candidate->data = nullptr;
            XDestroyImage(candidate);
            return;
        }
        image = candidate;
        shared = true;
    }

    void createPlain(const XWindowAttributes& window) {
        image = XCreateImage(display, window.visual, window.depth, ZPixmap, 0, nullptr, width, height, 32, 0);
        if (!image)
            throw std::runtime_error("could not create an image for the window");
        // From the C heap, because XDestroyImage releases the pixels with the image. The zero
        // bytes also define what is there before the first copy.
        image->data = static_cast<char*>(std::calloc(static_cast<size_t>(image->bytes_per_line), height));
        if (!image->data) {
            XDestroyImage(image);
            throw std::bad_alloc();
        }
    }

    Display* const display;
    const int width;
    const int height;
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    bool shared = false;
    bool sameLayout = false;
};

// Draws into a window that belongs to someone else: the connection, graphics context and image are
// ours, the window is never destroyed here. Once gone is set, handleEvents() returns false and
// present() does nothing.
class X11DrawingWindow : public DrawingWindow {
public:
    explicit X11DrawingWindow(const WindowRequest& request) : display(XOpenDisplay(nullptr)) {
        if (!display)
            throw std::runtime_error(std::string("could not open the X display ") + XDisplayName(nullptr));
        // Must come before the first request that uses the caller's id, or a wrong id would end
        // the process instead of reaching the exception below.
        XSetErrorHandler(recordXError);
        window = request.kind == WindowRequest::Kind::Root ? DefaultRootWindow(display.get())
                                                          : static_cast<Window>(request.id);
        XWindowAttributes attributes;
        lastXError = Success;
        if (!XGetWindowAttributes(display.get(), window, &attributes) || lastXError != Success)
            throw std::runtime_error("no window " + hexId(request.id) + " (" + std::to_string(request.id) +
                                     ") on the X display " + DisplayString(display.get()));
        // Size changes, the window's end and uncovered parts; never input.
        XSelectInput(display.get(), window, StructureNotifyMask | ExposureMask);
        gc = XCreateGC(display.get(), window, 0, nullptr);
        image = std::make_unique<WindowImage>(display.get(), attributes);
        XSync(display.get(), False);
    }
    ~X11DrawingWindow() override {
        // Both need the open connection, which the display member closes only after this body.
        image.reset();
        XFreeGC(display.get(), gc);
    }

    int width() const override { return image->imageWidth(); }
    int height() const override { return image->imageHeight(); }

    bool handleEvents() override {
        // XPending does not block, so this drains what has arrived and returns.
        while (!gone && XPending(display.get()) > 0) {
            XEvent event;
            XNextEvent(display.get(), &event);
            handle(event);
        }
        return !gone;
    }

    void present(BITMAP* buffer, const std::vector<Rect>& rects) override {
        if (gone)
            return;
        // The part that buffer and image share: an 800x600 buffer and a 1024x500 window give
        // 800x500.
        const Rect all{0, 0, std::min(buffer->w, width()), std::min(buffer->h, height())};
        // Repaints everything and ignores rects, even an empty list, as the changed parts alone
        // would not restore what was lost.
        if (uncovered) {
            putRect(buffer, all);
            uncovered = false;
        } else {
            for (const Rect& rect : rects)
                putRect(buffer, clip(rect, all));
        }
        // The server must have read the shared image before it changes again.
        lastXError = Success;
        XSync(display.get(), False);
        // The window can vanish before its DestroyNotify has been read; the failed puts then show
        // it here. Other errors do not end the preview.
        if (lastXError == BadWindow || lastXError == BadDrawable)
            gone = true;
    }

private:
    static Rect clip(const Rect& rect, const Rect& bounds) {
        const int left = std::max(rect.x, bounds.x);
        const int top = std::max(rect.y, bounds.y);
        const int right = std::min(rect.x + rect.width, bounds.x + bounds.width);
        const int bottom = std::min(rect.y + rect.height, bounds.y + bounds.height);
        // Rectangles that do not meet get size 0, which putRect() skips: x 900 against a width of
        // 800 gives 800 - 900, raised to 0.
        return Rect{left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
    }

    void putRect(BITMAP* buffer, const Rect& rect) {
        if (rect.width <= 0 || rect.height <= 0)
            return;
        image->copyFrom(buffer, rect);
        image->put(window, gc, rect);
    }

    void handle(const XEvent& event) {
        switch (event.type) {
        case DestroyNotify:
            // Only ever turns gone on, so an event for another window cannot clear it.
            gone = gone || event.xdestroywindow.window == window;
            break;
        case ConfigureNotify:
            if (event.xconfigure.window == window) 
                followSize(event.xconfigure.width, event.xconfigure.height);
            break;
        case Expose:
            uncovered = true;
            break;
        default:
            break;
        }
    }

    void followSize(int newWidth, int newHeight) {
        if (newWidth == width() && newHeight == height())
            return;
        // Asks again rather than trust the event, whose size may be outdated by now. The new image
        // takes its size and visual from this answer.
        XWindowAttributes attributes;
        lastXError = Success;
        if (!XGetWindowAttributes(display.get(), window, &attributes) || lastXError != Success) {
            gone = true;
            return;
        }
        image.reset();
        image = std::make_unique<WindowImage>(display.get(), attributes);
        // The new image holds none of the picture yet, so the next present() must fill it whole.
        uncovered = true;
    }

    // Declared before the image so that it is destroyed after it: the image's destructor still
    // talks to the server.
    std::unique_ptr<Display, DisplayCloser> display;
    Window window = 0;
    GC gc = nullptr;
    std::unique_ptr<WindowImage> image;
    bool gone = false;
    // Starts true so that the first present() draws the whole picture.
    bool uncovered = true;
};

}  // namespace

// Never returns null: a display or window that cannot be used ends in an exception from the
// constructor.
std::unique_ptr<DrawingWindow> openDrawingWindow(const WindowRequest& request) {
    return std::make_unique<X11DrawingWindow>(request);
}

}  // namespace platform
