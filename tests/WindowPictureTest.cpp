// Window mode copies only what changed into the window. After every update
// of the real loop, the window, read back from the X server, must equal the
// picture of the last frame drawn, pixel for pixel, with the clear after
// every frame and without it.
#include <allegro.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "FulmenoScreensaver.h"
#include "platform/ChangeTracker.h"
#include "support/TestSupport.h"
#include "support/XClient.h"

using namespace testsupport;

namespace {

const int windowWidth = 160;
const int windowHeight = 64;

struct WindowCase {
    bool clearEveryFrame;
    int chance;
};

std::string describe(const WindowCase& c) {
    std::ostringstream text;
    text << "clear" << c.clearEveryFrame << "_chance" << c.chance;
    return text.str();
}

void PrintTo(const WindowCase& c, std::ostream* out) {
    *out << describe(c);
}

// Counts the copies to the window: the window loop takes the changes once
// for each.
class CountingTracker : public platform::ChangeTracker {
public:
    explicit CountingTracker(int& copies) : copies(copies) {}
    void takeChanges(std::vector<platform::Rect>& changes) override {
        ++copies;
        ChangeTracker::takeChanges(changes);
    }

private:
    int& copies;
};

// Runs the inherited window loop for a number of frames. Each update steps
// a frame or two and shows the last; a frame that begins after a copy to the
// window is compared with the frame before it, the one the copy showed.
class CheckedWindowSaver : public FulmenoScreensaver {
public:
    CheckedWindowSaver(int argc, char* argv[], const std::string& settings, int frames, XClient& x)
        : FulmenoScreensaver(argc, argv, settings),
          frames(frames),
          picture(create_bitmap_ex(32, drawingWidth(), drawingHeight())),
          x(x) {
        useChangeTracker(std::make_unique<CountingTracker>(copies));
    }
    ~CheckedWindowSaver() override { destroy_bitmap(picture); }

    using FulmenoScreensaver::runScreensaver;

    int framesCompared = 0;
    int framesWithDifferences = 0;
    std::string firstDifference;

protected:
    void checkQuit() override {
        if (frame > 0 && copies != copiesAtLastFrame)
            compareWindow();
        key[KEY_ESC] = frame + 1 >= frames;
        FulmenoScreensaver::checkQuit();
        key[KEY_ESC] = 0;
    }

    void drawFrame() override {
        FulmenoScreensaver::drawFrame();
        blit(backBuffer, picture, 0, 0, 0, 0, picture->w, picture->h);
        copiesAtLastFrame = copies;
        ++frame;
    }

private:
    void compareWindow() {
        ++framesCompared;
        const Image shown = x.capture(0, 0, picture->w, picture->h);
        for (int y = 0; y < picture->h; ++y) {
            for (int px = 0; px < picture->w; ++px) {
                const int expected = _getpixel32(picture, px, y);
                const unsigned char* p = shown.at(px, y);
                if (p[0] != ((expected >> 16) & 0xff) || p[1] != ((expected >> 8) & 0xff) || p[2] != (expected & 0xff)) {
                    if (framesWithDifferences++ == 0)
                        firstDifference = "frame " + std::to_string(frame) + ", pixel " + std::to_string(px) + "," +
                                          std::to_string(y) + ": shown " + std::to_string(p[0]) + "," +
                                          std::to_string(p[1]) + "," + std::to_string(p[2]) + ", drawn " +
                                          std::to_string(expected);
                    return;
                }
            }
        }
    }

    const int frames;
    int frame = 0;
    BITMAP* const picture;
    XClient& x;
    int copies = 0;
    int copiesAtLastFrame = 0;
};

class WindowPixelExact : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowPixelExact, WindowEqualsTheFrameAfterEveryUpdate) {
    const WindowCase& c = GetParam();
    static Xvfb display(windowWidth, windowHeight);
    XClient x(display.display());
    const XWindowId window = x.createWindow(0, 0, windowWidth, windowHeight);
    TempDir dir;
    writeFile(dir.file("fulmeno.ini"), std::string("xRes=800\nyRes=600\nbpp=0\nlaptopmode=0\ndoClearEveryFrame=") +
                                           (c.clearEveryFrame ? "1" : "0") + "\nnr_of_thunders=6\nchance_of_new_thunder=" +
                                           std::to_string(c.chance) + "\n");
    std::string program = "fulmeno";
    std::string windowSwitch = "-window-id";
    std::string id = std::to_string(window);
    // 100 rows a second: no update of the window goes without a frame.
    std::string delaySwitch = "--delay";
    std::string delay = "10000";
    char* argv[] = {program.data(), windowSwitch.data(), id.data(), delaySwitch.data(), delay.data(), nullptr};
    setenv("DISPLAY", display.display().c_str(), 1);
    const int frames = 300;
    CheckedWindowSaver saver(5, argv, dir.file("fulmeno.ini"), frames, x);
    saver.runScreensaver();
    EXPECT_GE(saver.framesCompared, frames / 3) << "too few updates were compared";
    EXPECT_EQ(saver.framesWithDifferences, 0)
        << "of " << saver.framesCompared << " frames compared; first: " << saver.firstDifference;
}

INSTANTIATE_TEST_SUITE_P(WindowMode, WindowPixelExact,
                         ::testing::Values(WindowCase{false, 2}, WindowCase{false, 20}, WindowCase{true, 2},
                                           WindowCase{true, 20}),
                         [](const auto& info) { return describe(info.param); });

// Counts frames and stops after the last; the random generator starts from
// a known seed, so the bolts started in those frames are always the same.
class CountedWindowSaver : public FulmenoScreensaver {
public:
    CountedWindowSaver(int argc, char* argv[], const std::string& settings, int frames)
        : FulmenoScreensaver(argc, argv, settings), frames(frames) {
        std::srand(7);
    }

    using FulmenoScreensaver::runScreensaver;

protected:
    void checkQuit() override {
        key[KEY_ESC] = frame + 1 >= frames;
        FulmenoScreensaver::checkQuit();
        key[KEY_ESC] = 0;
    }

    void drawFrame() override {
        FulmenoScreensaver::drawFrame();
        ++frame;
    }

private:
    const int frames;
    int frame = 0;
};

// The slowest speed, 100 rows a second, still tries for a random bolt every
// millisecond: three seconds at the default chance (3 in 1000) start about
// nine bolts, not about one, and the pool of six fills.
TEST(WindowModeSpeed, SlowestSpeedStillStartsBoltsEveryFewHundredMilliseconds) {
    static Xvfb display(windowWidth, windowHeight);
    XClient x(display.display());
    const XWindowId window = x.createWindow(0, 0, windowWidth, windowHeight);
    TempDir dir;
    writeFile(dir.file("fulmeno.ini"), "xRes=800\nyRes=600\nbpp=0\nlaptopmode=0\ndoClearEveryFrame=0\n"
                                       "nr_of_thunders=6\nchance_of_new_thunder=2\n");
    std::string program = "fulmeno";
    std::string windowSwitch = "-window-id";
    std::string id = std::to_string(window);
    std::string speedSwitch = "--speed";
    std::string speed = "1";
    char* argv[] = {program.data(), windowSwitch.data(), id.data(), speedSwitch.data(), speed.data(), nullptr};
    setenv("DISPLAY", display.display().c_str(), 1);
    CountedWindowSaver saver(5, argv, dir.file("fulmeno.ini"), 300);
    saver.runScreensaver();
    EXPECT_GE(saver.getThunderList().getThunders().size(), 4u);
}

// Holds A through every frame for a while: each frame starts a bolt by hand.
class HeldStartSaver : public FulmenoScreensaver {
public:
    HeldStartSaver(int argc, char* argv[], const std::string& settings, std::chrono::milliseconds heldFor)
        : FulmenoScreensaver(argc, argv, settings), heldFor(heldFor) {}

    using FulmenoScreensaver::runScreensaver;

    int frames = 0;
    std::chrono::steady_clock::duration held{};

protected:
    void checkQuit() override {
        if (frames > 0)
            held = std::chrono::steady_clock::now() - firstFrame;
        key[KEY_ESC] = frames > 0 && held >= heldFor;
        FulmenoScreensaver::checkQuit();
        key[KEY_ESC] = 0;
    }

    void drawFrame() override {
        if (frames++ == 0)
            firstFrame = std::chrono::steady_clock::now();
        key[KEY_A] = 1;
        FulmenoScreensaver::drawFrame();
        key[KEY_A] = 0;
    }

private:
    const std::chrono::milliseconds heldFor;
    std::chrono::steady_clock::time_point firstFrame;
};

// A bolt started by hand pauses the rows for a tenth of a second, so a held
// A starts about ten bolts a second at any speed, not one every row or
// every update. A loaded machine only makes them fewer.
TEST(WindowModeSpeed, HeldKeyStartsAboutTenBoltsASecond) {
    static Xvfb display(windowWidth, windowHeight);
    XClient x(display.display());
    const XWindowId window = x.createWindow(0, 0, windowWidth, windowHeight);
    TempDir dir;
    writeFile(dir.file("fulmeno.ini"), "xRes=800\nyRes=600\nbpp=0\nlaptopmode=0\ndoClearEveryFrame=0\n"
                                       "nr_of_thunders=6\nchance_of_new_thunder=-1\n");
    for (const char* speed : {"5", "9"}) {
        std::string program = "fulmeno";
        std::string windowSwitch = "-window-id";
        std::string id = std::to_string(window);
        std::string speedSwitch = "--speed";
        std::string speedValue = speed;
        char* argv[] = {program.data(), windowSwitch.data(), id.data(), speedSwitch.data(), speedValue.data(), nullptr};
        setenv("DISPLAY", display.display().c_str(), 1);
        HeldStartSaver saver(5, argv, dir.file("fulmeno.ini"), std::chrono::milliseconds(1000));
        saver.runScreensaver();
        const auto heldMs = std::chrono::duration_cast<std::chrono::milliseconds>(saver.held).count();
        EXPECT_GE(heldMs, 1000) << "speed " << speed;
        // Each frame after the first waited out a pause.
        EXPECT_LE(saver.frames, heldMs / 100 + 2) << "bolts started by hand in " << heldMs << " ms at speed " << speed;
        EXPECT_GE(saver.frames, 2) << "speed " << speed;
    }
}

}  // namespace
