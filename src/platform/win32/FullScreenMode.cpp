// Every monitor on Windows. DirectDraw's exclusive full-screen mode holds the
// primary monitor only, so the desktop's size is reached with Allegro's
// windowed GDI driver instead: its window, made borderless before the mode
// is set, is then moved over the whole virtual screen, left and top edges
// included. Allegro keeps its keyboard, mouse and window thread; the GDI
// driver copies its screen into the window's client area wherever the
// window stands, where the DirectDraw windowed driver would have to track
// the window's place on one primary surface. It must keep drawing when
// another window is in front for a moment: a screensaver has no other work.
//
// A mode of another size stays DirectDraw's full screen on the primary
// monitor; black topmost windows on a thread of their own cover the others.
#include <allegro.h>
#include <winalleg.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/FullScreenMode.h"
#include "platform/Monitors.h"

namespace platform {

namespace {

const char* const coverClassName = "FulmenoCover";

int spanVirtualScreen(int width, int height) {
    HWND const window = win_get_window();
    const LONG visible = GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE;
    SetWindowLongA(window, GWL_STYLE, WS_POPUP | visible);
    if (set_gfx_mode(GFX_GDI, width, height, 0, 0) != 0)
        return -1;
    set_display_switch_mode(SWITCH_BACKGROUND);
    SetWindowPos(window, HWND_TOPMOST, GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), width,
                 height, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    SetForegroundWindow(window);
    return 0;
}

LRESULT CALLBACK coverProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Clicks on a cover must not take the focus from the saver's window.
    if (message == WM_MOUSEACTIVATE)
        return MA_NOACTIVATE;
    return DefWindowProcA(window, message, wParam, lParam);
}

// The windows live and die on their own thread, which answers their messages
// while the frame loop runs.
class Win32Cover : public OtherMonitorsCover {
public:
    explicit Win32Cover(std::vector<RECT> monitors) : thread([this, monitors] { run(monitors); }) {}
    ~Win32Cover() override {
        // The thread takes its message queue first thing; wait for it.
        while (queueThread == 0)
            Sleep(1);
        PostThreadMessageA(queueThread, WM_QUIT, 0, 0);
        thread.join();
    }
    Win32Cover(const Win32Cover&) = delete;
    Win32Cover& operator=(const Win32Cover&) = delete;

private:
    void run(const std::vector<RECT>& monitors) {
        MSG message;
        PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        queueThread = GetCurrentThreadId();
        HINSTANCE const instance = GetModuleHandleA(nullptr);
        WNDCLASSA description{};
        description.lpfnWndProc = coverProcedure;
        description.hInstance = instance;
        description.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        description.lpszClassName = coverClassName;
        RegisterClassA(&description);
        std::vector<HWND> windows;
        for (const RECT& r : monitors) {
            HWND const window =
                CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, coverClassName, "", WS_POPUP,
                                r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr, instance, nullptr);
            if (window) {
                ShowWindow(window, SW_SHOWNOACTIVATE);
                windows.push_back(window);
            }
        }
        while (GetMessageA(&message, nullptr, 0, 0) > 0)
            DispatchMessageA(&message);
        for (HWND window : windows)
            DestroyWindow(window);
        UnregisterClassA(coverClassName, instance);
    }

    std::atomic<DWORD> queueThread{0};
    std::thread thread;
};

BOOL CALLBACK addOtherMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoA(monitor, &info) && !(info.dwFlags & MONITORINFOF_PRIMARY))
        reinterpret_cast<std::vector<RECT>*>(data)->push_back(info.rcMonitor);
    return TRUE;
}

}  // namespace

int setFullScreenMode(int width, int height, bool spanDesktop) {
    if (spanDesktop)
        return spanVirtualScreen(width, height);
    return set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, width, height, 0, 0);
}

// The primary monitor shows the mode, whatever its size.
std::unique_ptr<OtherMonitorsCover> coverOtherMonitors(int, int) {
    std::vector<RECT> others;
    EnumDisplayMonitors(nullptr, nullptr, addOtherMonitor, reinterpret_cast<LPARAM>(&others));
    if (others.empty())
        return nullptr;
    return std::make_unique<Win32Cover>(others);
}

// Windows has no compositor to try first.
std::string noDisplayReason(const std::string&) {
    return std::string("could not start Allegro") + (allegro_error[0] ? std::string(": ") + allegro_error : std::string());
}

}  // namespace platform
