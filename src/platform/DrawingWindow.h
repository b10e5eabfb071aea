#ifndef FULMENO_PLATFORM_DRAWINGWINDOW_H
#define FULMENO_PLATFORM_DRAWINGWINDOW_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Presenter.h"

namespace platform {

// The window that window mode draws into, as the command line names it.
struct WindowRequest {
    enum class Kind { Root, Id };
    Kind kind = Kind::Id;
    std::uint64_t id = 0;  // X window id or HWND
};

// Window mode's switches (Linux: -root, --root, -window-id ID, --window-id ID,
// anywhere among the options; Windows: /p HWND, /p:HWND), or nothing when the
// arguments ask for another mode. Throws std::runtime_error when the switch's
// window id is missing or not a number.
std::optional<WindowRequest> windowRequestFrom(int argc, char* argv[]);

// How many values follow the argument when it is one of window mode's
// switches among the options (-window-id: 1, -root: 0); -1 when it is not.
int windowSwitchValues(const std::string& argument);

// An existing window that window mode draws into. It is never grabbed and
// its input is never read.
class DrawingWindow : public Presenter {
public:
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Handles what happened to the window since the last call; false once it
    // is gone. A new size shows in width() and height() afterwards.
    virtual bool handleEvents() = 0;
};

// Throws std::runtime_error with a clear message when the request names no
// window.
std::unique_ptr<DrawingWindow> openDrawingWindow(const WindowRequest& request);

}  // namespace platform

#endif
