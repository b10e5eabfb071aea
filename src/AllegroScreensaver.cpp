#include "AllegroScreensaver.h"

#include <allegro.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/AllegroScreenPresenter.h"
#include "platform/EscapeLatch.h"
#include "platform/LostDisplay.h"
#include "platform/StopSignals.h"

namespace {

const int largestWindowSide = 32767;

// Window mode grows the bolts one row per millisecond and shows the result
// at most this often, several rows at a time.
const auto rowStep = std::chrono::milliseconds(1);
const auto updateInterval = std::chrono::microseconds(1000000 / 60);
// After a stall (a stopped process, a suspended machine) the bolts go on
// from where they were instead of racing to catch up.
const int mostStepsPerUpdate = 100;

std::runtime_error allegroFailure(const std::string& what) {
    const std::string detail = allegro_error[0] ? std::string(": ") + allegro_error : std::string();
    return std::runtime_error(what + detail);
}

}  // namespace

AllegroScreensaver::AllegroScreensaver(int argc, char* argv[], const std::string& configFileName)
    : ScreensaverBase(argc, argv, configFileName) {
    if (const auto request = platform::windowRequestFrom(argc, argv)) {
        setUpWindowMode(*request);
    } else if (mode == SaverMode) {
        setUpDisplay();
    } else {
        return;
    }
    readDoClearEveryFrame();
}

AllegroScreensaver::~AllegroScreensaver() {
    clear_keybuf();
    if (backBuffer) {
        release_bitmap(backBuffer);
        destroy_bitmap(backBuffer);
    }
}

bool AllegroScreensaver::isPossibleScreenSize(int width, int height) {
    return width >= 1 && width <= largestWindowSide && height >= 1 && height <= largestWindowSide;
}

void AllegroScreensaver::setUpDisplay() {
    platform::catchStopSignals();
    platform::endAtOnceWhenTheDisplayIsLost();
    // Allegro's threads start in here; they must not take the stop signals,
    // and Allegro's own handlers for them are replaced at the end.
    const platform::StopSignalsBlocked signalsBlocked;
    // Allegro's X system cannot be started twice in one process: a second
    // start fails and leaves Allegro unusable. Going on after a failed start
    // would crash in the next Allegro call.
    if (!system_driver && allegro_init() != 0)
        throw allegroFailure("could not start Allegro (is an X display reachable?)");
    set_color_depth(desktop_color_depth());
    int width = xRes;
    int height = yRes;
    // 0 by 0 asks for the desktop's own size: full screen without a mode switch.
    if (xRes == 0 && yRes == 0 && get_desktop_resolution(&width, &height) != 0)
        width = height = 0;
    if (!isPossibleScreenSize(width, height)) {
        std::fprintf(stderr, "x: %d, y: %d, bpp: %d\n", xRes, yRes, bpp);
        throw VideoModeError("");
    }
    if (set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, width, height, 0, 0) != 0) {
        std::fprintf(stderr, "x: %d, y: %d, bpp: %d\n", xRes, yRes, bpp);
        throw VideoModeError(allegro_error);
    }
    // Without the timer rest() returns at once instead of pausing.
    if (install_timer() != 0)
        throw allegroFailure("could not install the timer");
    // A screensaver that Escape cannot end must not start.
    if (install_keyboard() != 0)
        throw allegroFailure("could not install the keyboard");
    platform::latchEscapePresses();
    install_mouse();  // without a mouse the button trigger simply never fires
    createBackBuffer(SCREEN_W, SCREEN_H);
    screenPresenter = std::make_unique<platform::AllegroScreenPresenter>();
}

// Another program owns the window and its input: no graphics mode, no
// keyboard or mouse, only Allegro's drawing into memory.
void AllegroScreensaver::setUpWindowMode(const platform::WindowRequest& request) {
    platform::catchStopSignals();
    platform::endAtOnceWhenTheDisplayIsLost();
    window = platform::openDrawingWindow(request);
    if (!system_driver && install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        throw allegroFailure("could not start Allegro");
    // Presenters take 0x00RRGGBB pixels and convert them to the window's
    // format; without a graphics driver Allegro's own default order differs.
    set_color_depth(32);
    _rgb_r_shift_32 = 16;
    _rgb_g_shift_32 = 8;
    _rgb_b_shift_32 = 0;
    createBackBuffer(window->width(), window->height());
}

void AllegroScreensaver::readDoClearEveryFrame() {
    if (!config->get("doClearEveryFrame", doClearEveryFrame)) {
        config->set("doClearEveryFrame", "0");
        doClearEveryFrame = false;
    }
}

void AllegroScreensaver::createBackBuffer(int width, int height) {
    if (backBuffer) {
        destroy_bitmap(backBuffer);
        backBuffer = nullptr;
    }
    changes->resize(std::max(width, 0), std::max(height, 0));
    // A window can shrink to nothing; frames wait until it has a size again.
    if (width < 1 || height < 1)
        return;
    backBuffer = window ? create_bitmap_ex(32, width, height) : create_bitmap(width, height);
    if (!backBuffer)
        throw std::runtime_error("could not create the back buffer");
    clear_bitmap(backBuffer);  // new bitmaps hold whatever memory held
}

int AllegroScreensaver::drawingWidth() const {
    return backBuffer ? backBuffer->w : 0;
}

int AllegroScreensaver::drawingHeight() const {
    return backBuffer ? backBuffer->h : 0;
}

// Where the tracker knows what was drawn, only that is blacked out: on a
// large screen clearing every pixel costs more than everything else a frame
// does.
void AllegroScreensaver::clearBackBuffer() {
    if (const auto drawn = changes->drawnSinceLastClear()) {
        for (const platform::Rect& rect : *drawn)
            rectfill(backBuffer, rect.x, rect.y, rect.x + rect.width - 1, rect.y + rect.height - 1, 0);
    } else {
        clear_bitmap(backBuffer);
    }
    changes->bufferCleared();
}

void AllegroScreensaver::clearWholeBackBuffer() {
    clear_bitmap(backBuffer);
    changes->bufferCleared();
}

void AllegroScreensaver::markDrawn(int left, int right, int y) {
    changes->markRun(left, right, y);
}

void AllegroScreensaver::useChangeTracker(std::unique_ptr<platform::ChangeTracker> tracker) {
    tracker->resize(drawingWidth(), drawingHeight());
    changes = std::move(tracker);
}

void AllegroScreensaver::runScreensaver() {
    if (window)
        runInWindow();
    else if (backBuffer)
        runFullScreen();
    // Otherwise (preview mode on Linux) there is nothing to draw into and no
    // key to wait for.
}

void AllegroScreensaver::runFullScreen() {
    while (running && !platform::stopRequested()) {
        checkQuit();
        drawFrame();
        showFrame();
        if (doClearEveryFrame)
            clearAfterFrame();
        if (laptopMode)
            rest(1);
    }
}

void AllegroScreensaver::showFrame() {
    const std::vector<platform::Rect> changed = changes->takeChanges();
    // Laptop mode is there to spare the processor, so it copies only what
    // changed. Without it the speed of the loop is the speed of the effect:
    // a cheaper copy would only make the bolts race and flicker more.
    if (laptopMode)
        screenPresenter->present(backBuffer, changed);
    else
        blit(backBuffer, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
}

void AllegroScreensaver::clearAfterFrame() {
    clear_bitmap(backBuffer);
    changes->bufferCleared();
}

void AllegroScreensaver::runInWindow() {
    using Clock = std::chrono::steady_clock;
    auto lastStep = Clock::now();
    auto nextUpdate = lastStep;
    while (running && !platform::stopRequested() && window->handleEvents()) {
        followWindowSize();
        const auto now = Clock::now();
        const long due = static_cast<long>((now - lastStep) / rowStep);
        const int steps = static_cast<int>(std::min<long>(due, mostStepsPerUpdate));
        lastStep = due > mostStepsPerUpdate ? now : lastStep + steps * rowStep;
        if (backBuffer) {
            stepFrames(steps);
            window->present(backBuffer, changes->takeChanges());
            if (doClearEveryFrame && steps > 0)
                clearAfterFrame();
        }
        nextUpdate = std::max(nextUpdate + updateInterval, now);
        std::this_thread::sleep_until(nextUpdate);
    }
}

// Every step is one frame of the full-screen loop; only the last one's
// picture is shown.
void AllegroScreensaver::stepFrames(int steps) {
    for (int step = 0; step < steps && running; ++step) {
        checkQuit();
        drawFrame();
        if (doClearEveryFrame && step + 1 < steps)
            clearAfterFrame();
    }
}

void AllegroScreensaver::followWindowSize() {
    if (window->width() == drawingWidth() && window->height() == drawingHeight())
        return;
    createBackBuffer(window->width(), window->height());
    drawingAreaResized();
}

// A tap of Escape shorter than a frame counts too.
void AllegroScreensaver::checkQuit() {
    if (key[KEY_ESC] || platform::takeEscapePress())
        running = false;
}

void AllegroScreensaver::resetConfiguration() {
    ScreensaverBase::resetConfiguration();
    config->set("doClearEveryFrame", "1");
    std::fputs("AllegroScreensaver::resetConfiguration()\n", stderr);
}
