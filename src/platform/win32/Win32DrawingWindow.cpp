// Window mode on Windows: the preview in the Screen Saver Settings dialog.
// Allegro draws into a memory bitmap and this code copies the changed parts
// into a child window of our own with SetDIBitsToDevice. Allegro's
// win_set_window would instead have Allegro take over the dialog's window
// itself: subclass it (impossible for a window of another process) and run
// its focus and input handling there. A plain GDI child window needs none of
// that, never takes the input, and ends with the dialog's window.
#include <allegro.h>
#include <winalleg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/DrawingWindow.h"

namespace platform {

namespace {

const char* const windowClassName = "FulmenoPreview";

std::runtime_error win32Failure(const std::string& what) {
    return std::runtime_error(what + " (Windows error " + std::to_string(GetLastError()) + ")");
}

class WindowClass {
public:
    explicit WindowClass(WNDPROC procedure) : instance(GetModuleHandleA(nullptr)) {
        WNDCLASSEXA description{};
        description.cbSize = sizeof description;
        description.lpfnWndProc = procedure;
        description.hInstance = instance;
        description.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        description.lpszClassName = windowClassName;
        // No background brush: every paint copies the whole invalid area.
        atom = RegisterClassExA(&description);
        if (atom == 0)
            throw win32Failure("could not register the preview window class");
    }
    ~WindowClass() { UnregisterClassA(MAKEINTATOM(atom), instance); }
    WindowClass(const WindowClass&) = delete;
    WindowClass& operator=(const WindowClass&) = delete;

    HINSTANCE module() const { return instance; }

private:
    HINSTANCE instance;
    ATOM atom = 0;
};

struct WindowDestroyer {
    void operator()(HWND window) const { DestroyWindow(window); }
};
using OwnedWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

class WindowDC {
public:
    explicit WindowDC(HWND window) : window(window), dc(GetDC(window)) {}
    ~WindowDC() {
        if (dc)
            ReleaseDC(window, dc);
    }
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;

    HDC get() const { return dc; }

private:
    HWND window;
    HDC dc;
};

class PaintScope {
public:
    explicit PaintScope(HWND window) : window(window) { BeginPaint(window, &paint); }
    ~PaintScope() { EndPaint(window, &paint); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;

    HDC dc() const { return paint.hdc; }
    const RECT& area() const { return paint.rcPaint; }

private:
    HWND window;
    PAINTSTRUCT paint{};
};

// Checked before anything is created, so a wrong handle leaves nothing behind.
HWND existingWindow(const WindowRequest& request) {
    const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(request.id));
    if (request.kind != WindowRequest::Kind::Id || !IsWindow(window))
        throw std::runtime_error("no window with handle " + std::to_string(request.id));
    return window;
}

class Win32DrawingWindow : public DrawingWindow {
public:
    explicit Win32DrawingWindow(const WindowRequest& request);
    ~Win32DrawingWindow() override;
    Win32DrawingWindow(const Win32DrawingWindow&) = delete;
    Win32DrawingWindow& operator=(const Win32DrawingWindow&) = delete;

    int width() const override { return shownWidth; }
    int height() const override { return shownHeight; }
    bool handleEvents() override;
    void present(BITMAP* buffer, const std::vector<Rect>& rects) override;

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    bool followParentSize();
    void resizeShown(int width, int height);
    void copyFromBuffer(BITMAP* buffer, const Rect& rect);
    void draw(HDC dc, const Rect& rect) const;

    HWND parent;
    WindowClass windowClass;
    // What the window shows, as 0x00RRGGBB rows, kept so that a part
    // uncovered or resized is repainted at once.
    std::vector<std::uint32_t> shown;
    int shownWidth = 0;
    int shownHeight = 0;
    bool gone = false;
    OwnedWindow window;
};

Win32DrawingWindow::Win32DrawingWindow(const WindowRequest& request)
    : parent(existingWindow(request)), windowClass(windowProcedure) {
    RECT client{};
    if (!GetClientRect(parent, &client))
        throw win32Failure("could not read the size of window " + std::to_string(request.id));
    resizeShown(client.right, client.bottom);
    // A disabled child: it never takes the focus or any input, and is not on
    // the task bar. It dies with the parent. No notes to the parent, whose
    // thread (the dialog's, in another process) may be busy.
    window.reset(CreateWindowExA(WS_EX_NOPARENTNOTIFY, windowClassName, "", WS_CHILD | WS_VISIBLE | WS_DISABLED,
                                 0, 0, shownWidth, shownHeight, parent, nullptr, windowClass.module(), this));
    if (!window)
        throw win32Failure("could not create the preview window in window " + std::to_string(request.id));
}

Win32DrawingWindow::~Win32DrawingWindow() {
    // The window outlives this object by a few messages while it is destroyed.
    if (window)
        SetWindowLongPtrA(window.get(), GWLP_USERDATA, 0);
}

LRESULT CALLBACK Win32DrawingWindow::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32DrawingWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self)
        return self->handleMessage(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT Win32DrawingWindow::handleMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        const PaintScope paint(handle);
        const RECT& area = paint.area();
        draw(paint.dc(), Rect{area.left, area.top, area.right - area.left, area.bottom - area.top});
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_CLOSE:
    case WM_DESTROY:
        gone = true;
        break;
    case WM_NCDESTROY:
        // Destroyed from outside, with the parent: nothing left to destroy.
        SetWindowLongPtrA(handle, GWLP_USERDATA, 0);
        (void)window.release();
        gone = true;
        break;
    default:
        break;
    }
    return DefWindowProcA(handle, message, wParam, lParam);
}

bool Win32DrawingWindow::handleEvents() {
    MSG message;
    while (!gone && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT)
            gone = true;
        else
            DispatchMessageA(&message);
    }
    if (gone || !window || !IsWindow(parent) || !followParentSize())
        gone = true;
    return !gone;
}

bool Win32DrawingWindow::followParentSize() {
    RECT client{};
    if (!GetClientRect(parent, &client))
        return false;
    if (client.right == shownWidth && client.bottom == shownHeight)
        return true;
    resizeShown(client.right, client.bottom);
    SetWindowPos(window.get(), nullptr, 0, 0, shownWidth, shownHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(window.get(), nullptr, FALSE);
    return true;
}

void Win32DrawingWindow::resizeShown(int width, int height) {
    shownWidth = std::max(width, 0);
    shownHeight = std::max(height, 0);
    shown.assign(static_cast<std::size_t>(shownWidth) * shownHeight, 0);
}

void Win32DrawingWindow::present(BITMAP* buffer, const std::vector<Rect>& rects) {
    // A 32-bit DIB is 0x00RRGGBB; window mode sets Allegro's channels so.
    if (bitmap_color_depth(buffer) != 32 || _rgb_r_shift_32 != 16 || _rgb_g_shift_32 != 8 || _rgb_b_shift_32 != 0)
        throw std::runtime_error("the preview window shows 32-bit 0x00RRGGBB bitmaps only");
    if (gone || rects.empty())
        return;
    const WindowDC dc(window.get());
    if (!dc.get())
        return;  // the window is being destroyed; handleEvents() will say so
    for (const Rect& rect : rects) {
        // Clipped to both: during a resize the buffer may not match yet.
        const int left = std::max(rect.x, 0);
        const int top = std::max(rect.y, 0);
        const int right = std::min({rect.x + rect.width, buffer->w, shownWidth});
        const int bottom = std::min({rect.y + rect.height, buffer->h, shownHeight});
        if (right <= left || bottom <= top)
            continue;
        const Rect clipped{left, top, right - left, bottom - top};
        copyFromBuffer(buffer, clipped);
        draw(dc.get(), clipped);
    }
}

void Win32DrawingWindow::copyFromBuffer(BITMAP* buffer, const Rect& rect) {
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        const auto* source = reinterpret_cast<const std::uint32_t*>(buffer->line[y]) + rect.x;
        std::memcpy(&shown[static_cast<std::size_t>(y) * shownWidth + rect.x], source,
                    static_cast<std::size_t>(rect.width) * sizeof(std::uint32_t));
    }
}

// The rows of the rectangle as a top-down DIB of the window's width, so the
// first row handed over is the rectangle's top row.
void Win32DrawingWindow::draw(HDC dc, const Rect& rect) const {
    const int left = std::max(rect.x, 0);
    const int top = std::max(rect.y, 0);
    const int right = std::min(rect.x + rect.width, shownWidth);
    const int bottom = std::min(rect.y + rect.height, shownHeight);
    if (right <= left || bottom <= top)
        return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = shownWidth;
    info.bmiHeader.biHeight = -(bottom - top);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // A failed copy (the window going away) leaves only a stale picture.
    SetDIBitsToDevice(dc, left, top, right - left, bottom - top, left, 0, 0, bottom - top,
                      &shown[static_cast<std::size_t>(top) * shownWidth], &info, DIB_RGB_COLORS);
}

}  // namespace

std::unique_ptr<DrawingWindow> openDrawingWindow(const WindowRequest& request) {
    return std::make_unique<Win32DrawingWindow>(request);
}

}  // namespace platform
