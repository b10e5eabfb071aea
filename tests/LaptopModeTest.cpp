// Laptop mode copies only what changed to the screen. After every frame of
// the real loop the screen, read back from the X server, must equal what the
// frame drew into the back buffer, pixel for pixel.
#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "FulmenoScreensaver.h"
#include "support/AllegroScreenSync.h"
#include "support/TestSupport.h"
#include "support/XClient.h"

using namespace testsupport;

// Allegro's rest(), wrapped at link time: the pauses a frame takes are
// counted, not timed.
namespace {
int pausesOf100Ms = 0;
}  // namespace

extern "C" void __real_rest(unsigned int milliseconds);
extern "C" void __wrap_rest(unsigned int milliseconds) {
    if (milliseconds == 100)
        ++pausesOf100Ms;
    __real_rest(milliseconds);
}

namespace {

const int screenWidth = 320;
const int screenHeight = 200;

// The display's colour depth comes from the environment, so that the same
// tests run on every depth the virtual display offers.
int displayDepth() {
    const char* depth = std::getenv("FULMENO_TEST_DEPTH");
    return depth ? std::atoi(depth) : 24;
}

Xvfb& oneMonitor() {
    static Xvfb display(screenWidth, screenHeight, displayDepth());
    return display;
}

// The same screen as two monitors of different sizes, the smaller one
// lower: at the desktop's size each has its own bolts, clears and changes.
// Allegro keeps the display it started on for the whole process, so a
// process runs cases of one display only (ctest runs each case alone).
Xvfb& twoMonitors() {
    static Xvfb display(screenWidth, screenHeight, displayDepth());
    static const bool split = [] {
        const std::map<std::string, std::string> env{{"DISPLAY", display.display()}};
        runProcess({"xrandr", "--delmonitor", "screen"}, env);
        return runProcess({"xrandr", "--setmonitor", "left", "200/50x200/50+0+0", "screen"}, env).exitCode == 0 &&
               runProcess({"xrandr", "--setmonitor", "right", "120/30x150/40+200+50", "none"}, env).exitCode == 0;
    }();
    EXPECT_TRUE(split) << "xrandr --setmonitor failed";
    return display;
}

Xvfb& virtualDisplay(bool split) {
    return split ? twoMonitors() : oneMonitor();
}

struct LoopCase {
    bool clearEveryFrame;
    int pool;
    int chance;
    bool split = false;
    bool randomOnly = false;  // no A: bolts only start at random
};

std::string describe(const LoopCase& c) {
    std::ostringstream text;
    text << "clear" << c.clearEveryFrame << "_pool" << c.pool << "_chance" << c.chance
         << (c.split ? "_twoMonitors" : "") << (c.randomOnly ? "_randomOnly" : "");
    return text.str();
}

// Runs the inherited loop for a number of frames, starting the pool's bolts
// with the A key in the first frames, and compares the screen with the
// frame's picture at the start of the next frame and after the last.
class CheckedFulmeno : public FulmenoScreensaver {
public:
    CheckedFulmeno(int argc, char* argv[], const std::string& settings, int frames, const std::string& display,
                   bool holdA, bool clearsEveryFrame)
        : FulmenoScreensaver(argc, argv, settings),
          frames(frames),
          holdA(holdA),
          clearsEveryFrame(clearsEveryFrame),
          picture(create_bitmap(SCREEN_W, SCREEN_H)),
          depth(bitmap_color_depth(picture)),
          x(display) {}
    ~CheckedFulmeno() override { destroy_bitmap(picture); }

    using FulmenoScreensaver::runScreensaver;
    using FulmenoScreensaver::useChangeTracker;

    void compareScreen() {
        waitForAllegroScreen();
        const Image shown = x.capture(0, 0, SCREEN_W, SCREEN_H);
        // Neighbours mostly share a colour (black above all): each is split
        // into its channels once per run of it, not per pixel.
        int lastExpected = -1;
        Channels want{};
        for (int y = 0; y < SCREEN_H; ++y) {
            for (int px = 0; px < SCREEN_W; ++px) {
                const int expected = pictureAt(px, y);
                if (expected != lastExpected) {
                    lastExpected = expected;
                    want = channelsOf(expected);
                }
                if (!sameColour(shown.at(px, y), want)) {
                    ++framesWithDifferences;
                    return;
                }
            }
        }
    }

    int framesWithDifferences = 0;
    int framesWithStrayPixels = 0;
    int framesWithPointsOutside = 0;
    int framesWithUnlitPoints = 0;
    int framesWithOtherThanOnePause = 0;
    int framesWithABoltOnOneMonitorAlone = 0;
    int areas() const { return drawingAreaCount(); }

protected:
    // Every frame reads all of the picture twice: straight from its rows, as
    // a call per pixel would make the check, not the saver, the slow part
    // (minutes on a loaded machine).
    int pictureAt(int px, int y) const {
        switch (depth) {
        case 16:
            return _getpixel16(picture, px, y);
        case 24:
            return _getpixel24(picture, px, y);
        default:
            return _getpixel32(picture, px, y);
        }
    }

    // Allegro and the reading client widen channels of fewer than 8 bits
    // differently, so colours are compared at the display's precision.
    using Channels = std::array<int, 3>;
    int redBlueLoss() const { return depth == 16 ? 3 : 0; }
    int greenLoss() const { return depth == 16 ? 2 : 0; }

    Channels channelsOf(int colour) const {
        return {getr_depth(depth, colour) >> redBlueLoss(), getg_depth(depth, colour) >> greenLoss(),
                getb_depth(depth, colour) >> redBlueLoss()};
    }

    bool sameColour(const unsigned char* shown, const Channels& expected) const {
        return shown[0] >> redBlueLoss() == expected[0] && shown[1] >> greenLoss() == expected[1] &&
               shown[2] >> redBlueLoss() == expected[2];
    }

    void checkQuit() override {
        if (frame > 0)
            compareScreen();
        key[KEY_ESC] = frame + 1 >= frames;
        FulmenoScreensaver::checkQuit();
        key[KEY_ESC] = 0;
    }

    void drawFrame() override {
        // Allegro's input thread may rewrite key[] at any event.
        const bool aHeld = holdA && frame < 6 * boltSpacing && frame % boltSpacing == 0;
        key[KEY_A] = aHeld;
        const std::vector<std::size_t> stepsBefore = newestBoltSteps();
        pausesOf100Ms = 0;
        FulmenoScreensaver::drawFrame();
        key[KEY_A] = 0;
        // One pause for all monitors.
        if (pausesOf100Ms != (aHeld ? 1 : 0))
            ++framesWithOtherThanOnePause;
        const std::vector<std::size_t> stepsAfter = newestBoltSteps();
        int started = 0;
        for (std::size_t area = 0; area < stepsAfter.size(); ++area)
            started += stepsAfter[area] <= stepsBefore[area] ? 1 : 0;
        if (started == 1)
            ++framesWithABoltOnOneMonitorAlone;
        blit(backBuffer, picture, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
        if (!onlyBoltsDrawn())
            ++framesWithStrayPixels;
        if (!everyPoolInsideItsArea())
            ++framesWithPointsOutside;
        if (!clearsEveryFrame && !passedPointsLit())
            ++framesWithUnlitPoints;
        ++frame;
        // Shown if the test runs out of time: how far it got.
        if (frame % 500 == 0)
            std::fprintf(stderr, "frame %d of %d drawn\n", frame, frames);
    }

    // Every lit pixel lies on a run, inside its own area, of a point that a
    // bolt in that area's pool has passed: what a clear should have erased
    // is gone.
    bool onlyBoltsDrawn() const {
        std::vector<std::vector<std::pair<int, int>>> runsByRow(SCREEN_H);
        const int reach = Thunder::thickness - 1;
        for (int area = 0; area < drawingAreaCount(); ++area) {
            const BITMAP* const bitmap = drawingArea(area);
            for (const Thunder* thunder : getThunderList(area).getThunders()) {
                auto point = thunder->getPoints().begin();
                for (std::size_t step = thunder->stepsTaken(); step > 0; --step, ++point)
                    if (point->y >= 0 && point->y < bitmap->h)
                        runsByRow[bitmap->y_ofs + point->y].emplace_back(
                            bitmap->x_ofs + std::max(point->x - reach, 0),
                            bitmap->x_ofs + std::min(point->x + reach, bitmap->w - 1));
            }
        }
        for (int y = 0; y < SCREEN_H; ++y) {
            for (int px = 0; px < SCREEN_W; ++px) {
                if (pictureAt(px, y) == 0)
                    continue;
                const auto& runs = runsByRow[y];
                if (std::none_of(runs.begin(), runs.end(), [px](auto run) { return px >= run.first && px <= run.second; }))
                    return false;
            }
        }
        return true;
    }

    // Bolts are made for their own monitor: each starts in one of its
    // columns and ends in its bottom row. Only the walk left and right may
    // leave it, and drawing clips that.
    bool everyPoolInsideItsArea() const {
        for (int area = 0; area < drawingAreaCount(); ++area) {
            const BITMAP* const bitmap = drawingArea(area);
            for (const Thunder* thunder : getThunderList(area).getThunders()) {
                const auto& points = thunder->getPoints();
                if (points.empty())
                    continue;
                if (points.front().x < 0 || points.front().x >= bitmap->w || points.back().y != bitmap->h - 1)
                    return false;
            }
        }
        return true;
    }

    // Where no replay is due, the points each bolt has passed are still lit:
    // nothing cleared another pool's bolts. Each replay leaves out the point
    // it steps over, so a bolt may lack a few.
    bool passedPointsLit() const {
        for (int area = 0; area < drawingAreaCount(); ++area) {
            const BITMAP* const bitmap = drawingArea(area);
            if (getThunderList(area).getRedraw())
                continue;
            for (const Thunder* thunder : getThunderList(area).getThunders()) {
                int passed = 0;
                int lit = 0;
                auto point = thunder->getPoints().begin();
                for (std::size_t step = thunder->stepsTaken(); step > 0; --step, ++point) {
                    if (point->x < 0 || point->x >= bitmap->w || point->y < 0 || point->y >= bitmap->h)
                        continue;
                    ++passed;
                    lit += pictureAt(bitmap->x_ofs + point->x, bitmap->y_ofs + point->y) != 0 ? 1 : 0;
                }
                if (passed >= 20 && lit * 2 < passed)
                    return false;
            }
        }
        return true;
    }

    // How far each monitor's newest bolt has come; a bolt that goes on
    // takes one step a frame, so fewer steps after a frame mean a new one.
    std::vector<std::size_t> newestBoltSteps() const {
        std::vector<std::size_t> steps;
        for (int area = 0; area < drawingAreaCount(); ++area) {
            const auto& thunders = getThunderList(area).getThunders();
            steps.push_back(thunders.empty() ? 0 : thunders.back()->stepsTaken());
        }
        return steps;
    }

private:
    static const int boltSpacing = 40;

    const int frames;
    const bool holdA;
    const bool clearsEveryFrame;  // then only the newest rows show
    int frame = 0;
    BITMAP* const picture;
    const int depth;
    XClient x;
};

int framesShownWrongly(const LoopCase& c, int frames, std::unique_ptr<platform::ChangeTracker> tracker = nullptr) {
    TempDir dir;
    // At the desktop's size (0 by 0) the saver finds the monitors.
    const int width = c.split ? 0 : screenWidth;
    const int height = c.split ? 0 : screenHeight;
    writeFile(dir.file("fulmeno.ini"), "xRes=" + std::to_string(width) + "\nyRes=" +
                                           std::to_string(height) + "\nbpp=0\nlaptopmode=1\ndoClearEveryFrame=" +
                                           (c.clearEveryFrame ? "1" : "0") + "\nnr_of_thunders=" +
                                           std::to_string(c.pool) + "\nchance_of_new_thunder=" +
                                           std::to_string(c.chance) + "\n");
    std::string program = "fulmeno";
    std::string saverSwitch = "/s";
    char* argv[] = {program.data(), saverSwitch.data(), nullptr};
    const std::string display = virtualDisplay(c.split).display();
    setenv("DISPLAY", display.c_str(), 1);
    CheckedFulmeno saver(2, argv, dir.file("fulmeno.ini"), frames, display, !c.randomOnly,
                         c.clearEveryFrame);
    EXPECT_EQ(saver.areas(), c.split ? 2 : 1);
    if (tracker)
        saver.useChangeTracker(std::move(tracker));
    saver.runScreensaver();
    saver.compareScreen();
    EXPECT_EQ(saver.framesWithStrayPixels, 0) << "a clear left pixels behind";
    EXPECT_EQ(saver.framesWithPointsOutside, 0) << "a pool made bolts beyond its monitor";
    EXPECT_EQ(saver.framesWithUnlitPoints, 0) << "a bolt lost points it had passed";
    EXPECT_EQ(saver.framesWithOtherThanOnePause, 0) << "a frame with A held did not pause once";
    // One in ten frames, at five in a hundred on each monitor, when each
    // monitor draws its own chance.
    if (c.split && c.randomOnly) {
        EXPECT_GE(saver.framesWithABoltOnOneMonitorAlone, frames / 100) << "bolts start on every monitor together";
    }
    return saver.framesWithDifferences;
}

void PrintTo(const LoopCase& c, std::ostream* out) {
    *out << describe(c);
}

class PixelExact : public ::testing::TestWithParam<LoopCase> {};

TEST_P(PixelExact, ScreenEqualsTheFrameAfterEveryFrame) {
    EXPECT_EQ(framesShownWrongly(GetParam(), 2000), 0);
}

INSTANTIATE_TEST_SUITE_P(LaptopMode, PixelExact,
                         ::testing::Values(LoopCase{false, 6, 0}, LoopCase{false, 6, 50}, LoopCase{false, 1, 0},
                                           LoopCase{false, 1, 50}, LoopCase{true, 6, 0}, LoopCase{true, 6, 50},
                                           LoopCase{true, 1, 0}, LoopCase{true, 1, 50},
                                           LoopCase{false, 6, 50, true}, LoopCase{true, 6, 50, true},
                                           // Bolts that live shorter than the monitors are high.
                                           LoopCase{false, 1, 49, true, true}),
                         [](const auto& info) { return describe(info.param); });

// Trackers with one mistake each, to show that the comparison sees it.
class ForgetsWhatAClearErases : public platform::ChangeTracker {
public:
    void bufferCleared() override {}
};

class KeepsOnlyTheLatestRun : public platform::ChangeTracker {
public:
    void markRun(int left, int right, int y) override {
        takeChanges();
        ChangeTracker::markRun(left, right, y);
    }
};

TEST_F(PixelExact, WrongTrackersShowWrongFrames) {
    // The previous frame's runs, cleared after it was shown, stay on the screen.
    EXPECT_GT(framesShownWrongly(LoopCase{true, 6, 0}, 500, std::make_unique<ForgetsWhatAClearErases>()), 0);
    // A trigger's or a finished bolt's clear never reaches the screen.
    EXPECT_GT(framesShownWrongly(LoopCase{false, 6, 50}, 500, std::make_unique<ForgetsWhatAClearErases>()), 0);
    // The replay after a clear, or all but one bolt's run, is missing.
    EXPECT_GT(framesShownWrongly(LoopCase{false, 6, 50}, 500, std::make_unique<KeepsOnlyTheLatestRun>()), 0);
}

}  // namespace
