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
#include "platform/Monitors.h"
#include "platform/StopSignals.h"

namespace {

const int largestWindowSide = 32767;

// Window mode grows the bolts one row per step (a millisecond unless the
// command line says otherwise) and shows the result at most this often,
// several rows at a time.
const auto updateInterval = std::chrono::microseconds(1000000 / 60);
// A late update catches up on this much time; a longer stall (a stopped
// process, a suspended machine) is skipped, and the bolts go on from where
// they were at their usual pace instead of racing.
const auto longestCatchUp = std::chrono::milliseconds(100);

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
    areas.clear();  // before the bitmap they are parts of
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
    // 0 by 0 asks for the desktop's own size: every monitor, without a mode
    // switch, each with bolts of its own.
    const bool spanDesktop = xRes == 0 && yRes == 0;
    if (spanDesktop && !platform::desktopSize(width, height))
        width = height = 0;
    if (!isPossibleScreenSize(width, height)) {
        std::fprintf(stderr, "x: %d, y: %d, bpp: %d\n", xRes, yRes, bpp);
        throw VideoModeError("");
    }
    if (platform::setFullScreenMode(width, height, spanDesktop) != 0) {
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
    if (spanDesktop)
        divideIntoAreas(platform::monitorAreas(SCREEN_W, SCREEN_H));
    else
        otherMonitorsCover = platform::coverOtherMonitors(SCREEN_W, SCREEN_H);
    screenPresenter = std::make_unique<platform::AllegroScreenPresenter>();
}

// Another program owns the window and its input: no graphics mode, no
// keyboard or mouse, only Allegro's drawing into memory.
void AllegroScreensaver::setUpWindowMode(const platform::WindowRequest& request) {
    platform::catchStopSignals();
    platform::catchResetSignal();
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
    // Missing, the member keeps its false (or the command line's value).
    if (!getSetting("doClearEveryFrame", doClearEveryFrame))
        config->set("doClearEveryFrame", "0");
}

void AllegroScreensaver::BitmapDestroyer::operator()(BITMAP* bitmap) const {
    destroy_bitmap(bitmap);
}

void AllegroScreensaver::createBackBuffer(int width, int height) {
    areas.clear();
    if (backBuffer) {
        destroy_bitmap(backBuffer);
        backBuffer = nullptr;
    }
    // A window can shrink to nothing; frames wait until it has a size again.
    if (width < 1 || height < 1)
        return;
    backBuffer = window ? create_bitmap_ex(32, width, height) : create_bitmap(width, height);
    if (!backBuffer)
        throw std::runtime_error("could not create the back buffer");
    // New bitmaps hold whatever memory held; what no area covers stays black.
    clear_bitmap(backBuffer);
    divideIntoAreas({platform::Rect{0, 0, width, height}});
}

// Sub-bitmaps share the back buffer's pixels and clip to their own area, so
// bolts drawn into one never reach another monitor.
void AllegroScreensaver::divideIntoAreas(const std::vector<platform::Rect>& places) {
    areas.clear();
    for (const platform::Rect& place : places) {
        DrawingArea area{place, nullptr, std::make_unique<platform::ChangeTracker>()};
        area.view.reset(create_sub_bitmap(backBuffer, place.x, place.y, place.width, place.height));
        if (!area.view)
            throw std::runtime_error("could not create a drawing area");
        area.changes->resize(place.width, place.height);
        areas.push_back(std::move(area));
    }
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
void AllegroScreensaver::clearArea(int area) {
    DrawingArea& target = areas[area];
    if (const auto drawn = target.changes->drawnSinceLastClear()) {
        for (const platform::Rect& rect : *drawn)
            rectfill(target.view.get(), rect.x, rect.y, rect.x + rect.width - 1, rect.y + rect.height - 1, 0);
    } else {
        clear_bitmap(target.view.get());
    }
    target.changes->bufferCleared();
}

void AllegroScreensaver::clearWholeArea(int area) {
    clear_bitmap(areas[area].view.get());
    areas[area].changes->bufferCleared();
}

void AllegroScreensaver::markDrawn(int area, int left, int right, int y) {
    areas[area].changes->markRun(left, right, y);
}

void AllegroScreensaver::useChangeTracker(std::unique_ptr<platform::ChangeTracker> tracker) {
    DrawingArea& first = areas.front();
    tracker->resize(first.place.width, first.place.height);
    first.changes = std::move(tracker);
}

// Every area's changes, placed in the back buffer.
std::vector<platform::Rect> AllegroScreensaver::takeChanges() {
    std::vector<platform::Rect> changed;
    for (DrawingArea& area : areas) {
        for (platform::Rect rect : area.changes->takeChanges()) {
            rect.x += area.place.x;
            rect.y += area.place.y;
            changed.push_back(rect);
        }
    }
    return changed;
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
    const std::vector<platform::Rect> changed = takeChanges();
    // Laptop mode is there to spare the processor, so it copies only what
    // changed. Without it the speed of the loop is the speed of the effect:
    // a cheaper copy would only make the bolts race and flicker more.
    if (laptopMode)
        screenPresenter->present(backBuffer, changed);
    else
        blit(backBuffer, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
}

// Erases only what the frame drew, as the trackers know it: blanking every
// pixel after every frame cost twenty times what the frame did, and made
// the next copy to the screen a whole one.
void AllegroScreensaver::clearAfterFrame() {
    for (int area = 0; area < drawingAreaCount(); ++area)
        clearArea(area);
}

void AllegroScreensaver::runInWindow() {
    using Clock = std::chrono::steady_clock;
    const std::chrono::microseconds rowStep = *rowPace();
    const long mostStepsPerUpdate = std::max<long>(1, longestCatchUp / rowStep);
    const long stepsPerUpdate = std::max<long>(1, updateInterval / rowStep);
    auto lastStep = Clock::now();
    auto nextUpdate = lastStep;
    while (running && !platform::stopRequested() && window->handleEvents()) {
        if (platform::takeResetRequest())
            startOver();
        followWindowSize();
        const auto now = Clock::now();
        const long due = static_cast<long>((now - lastStep) / rowStep);
        const bool stalled = due > mostStepsPerUpdate;
        const int steps = static_cast<int>(stalled ? std::min(due, stepsPerUpdate) : due);
        lastStep = stalled ? now : lastStep + steps * rowStep;
        if (backBuffer) {
            stepFrames(steps);
            window->present(backBuffer, takeChanges());
        }
        nextUpdate = std::max(nextUpdate + updateInterval, now);
        std::this_thread::sleep_until(nextUpdate);
    }
}

std::optional<std::chrono::microseconds> AllegroScreensaver::rowPace() const {
    if (!window)
        return std::nullopt;
    return std::chrono::microseconds(
        commandLineOptions().delayMicroseconds.value_or(platform::defaultDelayMicroseconds));
}

// A black window and a new pool of bolts, as xsecurelock asks for.
void AllegroScreensaver::startOver() {
    createBackBuffer(window->width(), window->height());
    drawingAreasChanged();
}

// Every step is one frame of the full-screen loop; only the last one's
// picture is shown. The clear after a frame waits for the next step: an
// update that comes before it, with no step due, must show the last frame
// again, not a black window.
void AllegroScreensaver::stepFrames(int steps) {
    for (int step = 0; step < steps && running; ++step) {
        if (doClearEveryFrame)
            clearAfterFrame();
        checkQuit();
        drawFrame();
    }
}

void AllegroScreensaver::followWindowSize() {
    if (window->width() == drawingWidth() && window->height() == drawingHeight())
        return;
    createBackBuffer(window->width(), window->height());
    drawingAreasChanged();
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
