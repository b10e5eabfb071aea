#include "AllegroScreensaver.h"

#include <allegro.h>

#include <cstdio>
#include <stdexcept>

#include "platform/LostDisplay.h"
#include "platform/StopSignals.h"

namespace {

const int largestWindowSide = 32767;

std::runtime_error allegroFailure(const std::string& what) {
    const std::string detail = allegro_error[0] ? std::string(": ") + allegro_error : std::string();
    return std::runtime_error(what + detail);
}

}  // namespace

AllegroScreensaver::AllegroScreensaver(int argc, char* argv[], const std::string& configFileName)
    : ScreensaverBase(argc, argv, configFileName) {
    if (mode != SaverMode)
        return;
    setUpDisplay();
    if (!config->get("doClearEveryFrame", doClearEveryFrame)) {
        config->set("doClearEveryFrame", "0");
        doClearEveryFrame = false;
    }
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
    if (!isPossibleScreenSize(xRes, yRes)) {
        std::fprintf(stderr, "x: %d, y: %d, bpp: %d\n", xRes, yRes, bpp);
        throw VideoModeError("");
    }
    if (set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, xRes, yRes, 0, 0) != 0) {
        std::fprintf(stderr, "x: %d, y: %d, bpp: %d\n", xRes, yRes, bpp);
        throw VideoModeError(allegro_error);
    }
    // Without the timer rest() returns at once instead of pausing.
    if (install_timer() != 0)
        throw allegroFailure("could not install the timer");
    // A screensaver that Escape cannot end must not start.
    if (install_keyboard() != 0)
        throw allegroFailure("could not install the keyboard");
    install_mouse();  // without a mouse the button trigger simply never fires
    backBuffer = create_bitmap(SCREEN_W, SCREEN_H);
    if (!backBuffer)
        throw std::runtime_error("could not create the back buffer");
    clear_bitmap(backBuffer);  // new bitmaps hold whatever memory held
}

void AllegroScreensaver::runScreensaver() {
    // Preview mode sets up no display: nothing to draw into, no key to wait for.
    if (!backBuffer)
        return;
    while (running && !platform::stopRequested()) {
        checkQuit();
        drawFrame();
        blit(backBuffer, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
        if (doClearEveryFrame)
            clear_bitmap(backBuffer);
        if (laptopMode)
            rest(1);
    }
}

void AllegroScreensaver::checkQuit() {
    if (key[KEY_ESC])
        running = false;
}

void AllegroScreensaver::resetConfiguration() {
    ScreensaverBase::resetConfiguration();
    config->set("doClearEveryFrame", "1");
    std::fputs("AllegroScreensaver::resetConfiguration()\n", stderr);
}
