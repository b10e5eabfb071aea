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
#include "platform/InputSource.h"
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
const auto manualStartPause = std::chrono::milliseconds(100);

std::runtime_error allegroFailure(const std::string& what) {
    const std::string detail = allegro_error[0] ? std::string(": ") + allegro_error : std::string();
    return std::runtime_error(what + detail);
}

}  // namespace

AllegroScreensaver::AllegroScreensaver(int argc, char* argv[], const std::string& configFileName)
    : ScreensaverBase(argc, argv, configFileName),
      allegroKeysAndMouse(platform::allegroInput()),
      input(allegroKeysAndMouse.get()) {
    if (const auto request = platform::windowRequestFrom(argc, argv)) {
        setUpWindowMode(*request);
    } else if (mode == SaverMode) {
        const bool spanDesktop = xRes == 0 && yRes == 0;
        if (!spanDesktop && !isPossibleScreenSize(xRes, yRes)) {
            std::fprintf(stderr, "x: %d, y: %d, bpp: %d\n", xRes, yRes, bpp);
            throw VideoModeError("");
        }
        const auto picture = spanDesktop ? std::nullopt : std::optional<platform::PictureSize>({xRes, yRes});
        std::string whyNoOutputScreen;
        if (auto screen = platform::openOutputScreen(*this, picture, whyNoOutputScreen))
            setUpOutputScreen(std::move(screen));
        else
            setUpDisplay(whyNoOutputScreen);
    } else {
        return;
    }
    readDoClearEveryFrame();
}

AllegroScreensaver::~AllegroScreensaver() {
    clear_keybuf();
}

bool AllegroScreensaver::isPossibleScreenSize(int width, int height) {
    return width >= 1 && width <= largestWindowSide && height >= 1 && height <= largestWindowSide;
}

void AllegroScreensaver::setUpDisplay(const std::string& whyNoOutputScreen) {
    platform::catchStopSignals();
    platform::endAtOnceWhenTheDisplayIsLost();
    // Allegro's threads start in here; they must not take the stop signals,
    // and Allegro's own handlers for them are replaced at the end.
    const platform::StopSignalsBlocked signalsBlocked;
    // Allegro's X system cannot be started twice in one process: a second
    // start fails and leaves Allegro unusable. Going on after a failed start
    // would crash in the next Allegro call.
    if (!system_driver && allegro_init() != 0)
        throw std::runtime_error(platform::noDisplayReason(whyNoOutputScreen));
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
        canvas.divideIntoAreas(platform::monitorAreas(SCREEN_W, SCREEN_H));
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
    startAllegroInMemory();
    createBackBuffer(window->width(), window->height());
}

// The compositor's outputs and seat: no X server, no graphics mode, and no
// Allegro timer (it cannot run without a system driver).
void AllegroScreensaver::setUpOutputScreen(std::unique_ptr<platform::OutputScreen> screen) {
    platform::catchStopSignals();
    startAllegroInMemory();
    outputScreen = std::move(screen);
    input = &outputScreen->input();
}

void AllegroScreensaver::startAllegroInMemory() {
    if (!system_driver && install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        throw allegroFailure("could not start Allegro");
    // Presenters take 0x00RRGGBB pixels and convert them to the window's
    // format; without a graphics driver Allegro's own default order differs.
    set_color_depth(32);
    _rgb_r_shift_32 = 16;
    _rgb_g_shift_32 = 8;
    _rgb_b_shift_32 = 0;
}

void AllegroScreensaver::addArea(int width, int height) {
    canvas.addSeparateArea(width, height);
    drawingAreaAdded();
}

void AllegroScreensaver::removeArea(int area) {
    canvas.removeArea(area);
    drawingAreaRemoved(area);
}

void AllegroScreensaver::readDoClearEveryFrame() {
    // Missing, the member keeps its false (or the command line's value).
    if (!getSetting("doClearEveryFrame", doClearEveryFrame))
        config->set("doClearEveryFrame", "0");
}

void AllegroScreensaver::createBackBuffer(int width, int height) {
    canvas.createBackBuffer(width, height, window != nullptr);
    backBuffer = canvas.backBuffer();
}

int AllegroScreensaver::drawingWidth() const {
    return backBuffer ? backBuffer->w : 0;
}

int AllegroScreensaver::drawingHeight() const {
    return backBuffer ? backBuffer->h : 0;
}

void AllegroScreensaver::useChangeTracker(std::unique_ptr<platform::ChangeTracker> tracker) {
    canvas.useChangeTracker(0, std::move(tracker));
}

void AllegroScreensaver::runScreensaver() {
    if (window)
        runInWindow();
    else if (outputScreen)
        runOnOutputs();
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
    const std::vector<platform::Rect> changed = canvas.takeChanges();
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

void AllegroScreensaver::pauseAfterManualStart() {
    if (!rowClock) {
        rest(manualStartPause.count());
        return;
    }
    rowClock->hold(std::chrono::steady_clock::now(), manualStartPause);
    pauseRequested = true;
}

platform::RowClock& AllegroScreensaver::startRowClock() {
    const std::chrono::microseconds rowStep(
        commandLineOptions().delayMicroseconds.value_or(platform::defaultDelayMicroseconds));
    rowClock = std::make_unique<platform::RowClock>(rowStep, longestCatchUp, updateInterval);
    return *rowClock;
}

void AllegroScreensaver::runInWindow() {
    platform::RowClock& clock = startRowClock();
    auto nextUpdate = std::chrono::steady_clock::now();
    while (running && !platform::stopRequested() && window->handleEvents()) {
        if (platform::takeResetRequest())
            startOver();
        followWindowSize();
        const auto now = std::chrono::steady_clock::now();
        const int steps = clock.stepsDue(now);
        if (backBuffer) {
            stepFrames(steps);
            window->present(backBuffer, canvas.takeChanges());
        }
        nextUpdate = std::max(nextUpdate + updateInterval, now);
        std::this_thread::sleep_until(nextUpdate);
    }
}

// Paced as window mode, but the rows grow only when an output can show
// them: when the compositor asks for an output's next frame, all the rows
// due since the last time in one go. In between the program sleeps; input
// and the stop signals wake it.
void AllegroScreensaver::runOnOutputs() {
    platform::RowClock& clock = startRowClock();
    // Let through only while the screen waits, so none is missed before it.
    const platform::StopSignalsBlocked signalsBlocked;
    auto nextUpdate = std::chrono::steady_clock::now();
    while (running && !platform::stopRequested()) {
        const bool pictureWanted = outputScreen->handleEvents(nextUpdate);
        checkQuit();
        if (!pictureWanted)
            continue;
        const auto now = std::chrono::steady_clock::now();
        stepFrames(clock.stepsDue(now));
        outputScreen->present(canvas);
        nextUpdate = now + updateInterval;
    }
}

// Paced loops try for a random bolt once a millisecond, whatever the pace.
std::optional<std::chrono::microseconds> AllegroScreensaver::rowPace() const {
    if (!rowClock)
        return std::nullopt;
    return rowClock->step();
}

// A black window and a new pool of bolts, as xsecurelock asks for.
void AllegroScreensaver::startOver() {
    createBackBuffer(window->width(), window->height());
    drawingAreasChanged();
}

// Every step is one frame of the full-screen loop; only the last one's
// picture is shown. A bolt started by hand ends the steps for its pause.
// The clear after a frame waits for the next step: an update that comes
// before it, with no step due, must show the last frame again, not a black
// window.
void AllegroScreensaver::stepFrames(int steps) {
    pauseRequested = false;
    for (int step = 0; step < steps && running && !pauseRequested; ++step) {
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
    if (input->escapePressed())
        running = false;
}

void AllegroScreensaver::resetConfiguration() {
    ScreensaverBase::resetConfiguration();
    config->set("doClearEveryFrame", "1");
    std::fputs("AllegroScreensaver::resetConfiguration()\n", stderr);
}
