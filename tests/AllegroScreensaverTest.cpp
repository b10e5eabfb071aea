/*
 * Drives the Allegro saver shell on a virtual display and checks how it sets up its screen mode,
 * runs its frame loop, clears pictures and fills in settings. A test first writes fulmeno.ini into
 * its own folder and then builds a saver, because the constructor reads that file and sets the
 * mode. The test subclass ends the loop by itself through Allegro's global key array and records
 * what the drawing areas held when a frame began. After run() returns, the tests compare those
 * records with the pixels left on the screen and with the settings in memory and on disk.
 */
#include <allegro.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "AllegroScreensaver.h"
#include "support/TestSupport.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Registered while statics are initialised, so the display is in place before the first test.
// GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto* const virtualDisplay =
    ::testing::AddGlobalTestEnvironment(new testsupport::VirtualDisplayEnvironment(800, 600));

// Packed for 32-bit pixels, so comparing it with getpixel needs bitmaps of that depth. It is not
// 0, the value a cleared pixel has, so a mark cannot be mistaken for empty background.
const int frameMark = makecol32(10, 200, 30);

// Stops after a set number of frames by holding Escape for Allegro, and
// records what each frame found in the back buffer when it began.
class FrameCountingSaver : public AllegroScreensaver {
public:
    // A count of 1 or less still gives one frame, because the loop draws once more after the check
    // that sees Escape.
    FrameCountingSaver(int argc, char* argv[], const std::string& name, int framesToRun)
        : AllegroScreensaver(argc, argv, name), framesToRun(framesToRun) {}

    using AllegroScreensaver::resetConfiguration;
    using AllegroScreensaver::drawingAreaCount;
    using AllegroScreensaver::runScreensaver;

    int frames = 0;
    std::vector<std::string> calls;
    // Filled from the second frame on, so a run of n frames leaves n - 1 entries.
    std::vector<bool> previousMarkAtFrameStart;
    // True where at least one area other than area 0 still had the previous mark; with a single
    // area the entry is false.
    std::vector<bool> previousMarkOnOtherMonitors;
    bool configured = false;

protected:
    void configure() override { configured = true; }
    void checkQuit() override {
        calls.push_back("checkQuit");
        // The check comes before the draw, hence the + 1. With framesToRun 3, Escape goes down at
        // the third check, when frames is 2, and the third frame is still drawn.
        if (frames + 1 >= framesToRun)
            key[KEY_ESC] = 1;
        AllegroScreensaver::checkQuit();
        // The key array is global to the process, so a key left down would also end the next saver
        // a test builds.
        key[KEY_ESC] = 0;
    }
    // Frame k marks pixel (k, 0) of every drawing area (every monitor); the
    // next frame looks whether it is still there.
    void drawFrame() override {
        calls.push_back("drawFrame");
        ++frames;
        // The first frame has no earlier mark to look for. The counter has already gone up, so
        // column frames - 1 is the previous frame's: frame 3 looks at x = 2.
        if (frames > 1) {
            previousMarkAtFrameStart.push_back(getpixel(drawingArea(0), frames - 1, 0) == frameMark);
            bool elsewhere = false;
            for (int area = 1; area < drawingAreaCount(); ++area)
                elsewhere = elsewhere || getpixel(drawingArea(area), frames - 1, 0) == frameMark;
            previousMarkOnOtherMonitors.push_back(elsewhere);
        }
        // Drawn after the look back, and on every area, so the next frame can tell a cleared
        // monitor from a forgotten one.
        for (int area = 0; area < drawingAreaCount(); ++area) {
            putpixel(drawingArea(area), frames, 0, frameMark);
            // Marked, as every drawing must be: the copy and the clear after
            // the frame both go by what was marked.
            markDrawn(area, frames, frames, 0);
        }
    }

private:
    const int framesToRun;
};

class AllegroShell : public ::testing::Test {
protected:
    // The argument pointers lead into words, so words is filled first and both are members that
    // outlive this call. A second call replaces them, so the tests that loop let the earlier saver
    // go first.
    std::unique_ptr<FrameCountingSaver> make(const std::string& switchArg, int frames = 3) {
        words = {"prog.scr", switchArg};
        argv = {words[0].data(), words[1].data(), nullptr};
        return std::make_unique<FrameCountingSaver>(2, argv.data(), dir.file("fulmeno.ini"), frames);
    }
    // Leaves doClearEveryFrame out unless extra brings it, which lets a test start from a file
    // without that key.
    void writeConfig(const std::string& extra, const std::string& display = "xRes=800\nyRes=600\n") {
        writeFile(dir.file("fulmeno.ini"), display + "bpp=0\nlaptopmode=0\n" + extra);
    }

    TempDir dir;
    std::vector<std::string> words;
    std::vector<char*> argv;
};

TEST_F(AllegroShell, SaverModeSetsUpAClearedBackBufferOfTheScreenSize) {
    // Smaller than the 800x600 display, so the size can only have come from the file.
    writeConfig("", "xRes=640\nyRes=480\n");
    auto saver = make("/s");
    ASSERT_NE(saver->getBackBuffer(), nullptr);
    EXPECT_EQ(SCREEN_W, 640);
    EXPECT_EQ(SCREEN_H, 480);
    EXPECT_EQ(saver->getBackBuffer()->w, 640);
    EXPECT_EQ(saver->getBackBuffer()->h, 480);
    EXPECT_TRUE(saver->isRunning());
    // A grid with steps of 7 samples 92 by 69 points, 6348 in all, instead of reading all 307200
    // pixels.
    for (int y = 0; y < 480; y += 7)
        for (int x = 0; x < 640; x += 7)
            ASSERT_EQ(getpixel(saver->getBackBuffer(), x, y), 0) << x << "," << y;
}

TEST_F(AllegroShell, ModeFollowsTheDesktopDepthNotTheBppSetting) {
    writeFile(dir.file("fulmeno.ini"), "xRes=800\nyRes=600\nbpp=8\nlaptopmode=0\n");
    auto saver = make("/s");
    EXPECT_EQ(bitmap_color_depth(screen), desktop_color_depth());
    EXPECT_EQ(bitmap_color_depth(saver->getBackBuffer()), desktop_color_depth());
    // Without this check the test would prove nothing on a desktop that is itself 8 bits deep.
    EXPECT_NE(desktop_color_depth(), 8);
}

TEST_F(AllegroShell, MissingClearKeyIsPutInMemoryButNotSaved) {
    writeConfig("");
    {
        // The saver dies at the end of this block, so the file is read after run() and the
        // destructor have both had their chance to save.
        auto saver = make("/s");
        EXPECT_FALSE(saver->getDoClearEveryFrame());
        std::string value;
        EXPECT_TRUE(saver->getConfig().get("doClearEveryFrame", value));
        EXPECT_EQ(value, "0");
        saver->run();
    }
    EXPECT_EQ(readFile(dir.file("fulmeno.ini")).find("doClearEveryFrame"), std::string::npos);
}

TEST_F(AllegroShell, EachFrameChecksQuitThenDrawsAndTheLastFrameIsStillShown) {
    writeConfig("doClearEveryFrame=0\n");
    auto saver = make("/s", 3);
    saver->run();
    EXPECT_EQ(saver->calls,
              (std::vector<std::string>{"checkQuit", "drawFrame", "checkQuit", "drawFrame", "checkQuit", "drawFrame"}));
    EXPECT_FALSE(saver->isRunning());
    // Nothing is cleared here, so the marks of all three frames must be on the screen. Mark 3
    // shows that the frame drawn after Escape was copied too.
    for (int frame = 1; frame <= 3; ++frame)
        EXPECT_EQ(getpixel(screen, frame, 0), frameMark) << "frame " << frame << " reached the screen";
}

TEST_F(AllegroShell, PictureAccumulatesUnlessClearedEveryFrame) {
    for (const bool clearEveryFrame : {false, true}) {
        writeConfig(clearEveryFrame ? "doClearEveryFrame=1\n" : "doClearEveryFrame=0\n");
        auto saver = make("/s", 4);
        EXPECT_EQ(saver->getDoClearEveryFrame(), clearEveryFrame);
        saver->run();
        // Four frames look back three times: each look finds the mark when the picture accumulates
        // and misses it when it is cleared.
        EXPECT_EQ(saver->previousMarkAtFrameStart, std::vector<bool>(3, !clearEveryFrame)) << clearEveryFrame;
        EXPECT_EQ(getpixel(screen, 4, 0), frameMark);
        // Column 3 belongs to the frame before the last. With clearing on it must be gone, while
        // column 4 stays because the last picture is still shown.
        EXPECT_EQ(getpixel(screen, 3, 0) == frameMark, !clearEveryFrame);
    }
}

// Two monitors side by side, the full screen spanning both: the clear after
// each frame erases each one's drawing, in the laptop's copy of what
// changed and in the whole copy.
TEST_F(AllegroShell, ClearAfterEveryFrameErasesEveryMonitor) {
    const std::map<std::string, std::string> env{{"DISPLAY", getenv("DISPLAY")}};
    // The result is not checked, so the test goes on where no monitor of that name exists.
    testsupport::runProcess({"xrandr", "--delmonitor", "screen"}, env);
    // The geometry reads width in pixels/millimetres x height in pixels/millimetres + offset, and
    // the star makes this monitor the primary one. Two halves of 400 pixels fill the 800-pixel
    // screen.
    ASSERT_EQ(testsupport::runProcess({"xrandr", "--setmonitor", "*left", "400/100x600/150+0+0", "screen"}, env).exitCode, 0);
    ASSERT_EQ(testsupport::runProcess({"xrandr", "--setmonitor", "right", "400/100x600/150+400+0", "none"}, env).exitCode, 0);
    for (const char* laptopMode : {"0", "1"}) {
        writeFile(dir.file("fulmeno.ini"),
                  std::string("xRes=0\nyRes=0\nbpp=0\nlaptopmode=") + laptopMode + "\ndoClearEveryFrame=1\n");
        auto saver = make("/s", 4);
        ASSERT_EQ(saver->drawingAreaCount(), 2) << "laptop mode " << laptopMode;
        saver->run();
        EXPECT_EQ(saver->previousMarkAtFrameStart, std::vector<bool>(3, false)) << "laptop mode " << laptopMode;
        EXPECT_EQ(saver->previousMarkOnOtherMonitors, std::vector<bool>(3, false)) << "laptop mode " << laptopMode;
        // The right monitor begins at x = 400, so the fourth frame's mark at its own x = 4 is
        // screen column 404. Column 403 holds the third frame's mark, which the clear must have
        // erased.
        EXPECT_EQ(getpixel(screen, 404, 0), frameMark) << "laptop mode " << laptopMode;
        EXPECT_NE(getpixel(screen, 403, 0), frameMark) << "laptop mode " << laptopMode;
    }
    // The display is shared by the tests that follow, which expect it undivided.
    testsupport::runProcess({"xrandr", "--delmonitor", "left"}, env);
    testsupport::runProcess({"xrandr", "--delmonitor", "right"}, env);
}

TEST_F(AllegroShell, LaptopModePausesAtLeastAMillisecondPerFrame) {
    writeFile(dir.file("fulmeno.ini"), "xRes=800\nyRes=600\nbpp=0\nlaptopmode=1\n");
    auto saver = make("/s", 100);
    // steady_clock does not jump when the system time is set. Only a lower bound is tested, 100
    // frames of at least 1 ms, so a slow machine cannot fail it.
    const auto start = std::chrono::steady_clock::now();
    saver->run();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(saver->frames, 100);
    EXPECT_GE(elapsed, std::chrono::milliseconds(100));
}

TEST_F(AllegroShell, RestPausesOnceTheShellIsSetUp) {
    writeConfig("");
    auto saver = make("/s");
    const auto start = std::chrono::steady_clock::now();
    // run() is not called here: building the saver must be enough for Allegro's rest to wait.
    rest(100);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST_F(AllegroShell, ConfigurationAndPreviewModesSetUpNothing) {
    for (const char* sw : {"/c", "/p"}) {
        writeConfig("");
        auto saver = make(sw);
        EXPECT_TRUE(saver->isRunning());
        EXPECT_EQ(saver->getBackBuffer(), nullptr);
        std::string value;
        // The default that "/s" puts in memory must be absent in these two modes.
        EXPECT_FALSE(saver->getConfig().get("doClearEveryFrame", value)) << sw;
        saver->run();
        EXPECT_EQ(saver->frames, 0) << "the frame loop must not draw without a back buffer";
        // Both modes pass through run(), but "/c" alone reaches configure().
        EXPECT_EQ(saver->configured, std::string(sw) == "/c");
    }
}

TEST_F(AllegroShell, ResetConfigurationWritesShellDefaultsAndSaysSo) {
    // Size and clear setting differ from the defaults, so the reset has something to change.
    // Comparing the whole map afterwards also catches a key too many.
    writeConfig("doClearEveryFrame=0\n", "xRes=1024\nyRes=768\n");
    auto saver = make("/c");
    testing::internal::CaptureStderr();
    saver->resetConfiguration();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "AllegroScreensaver::resetConfiguration()\n");
    EXPECT_EQ(saver->getConfig().getEntries(),
              (std::map<std::string, std::string>{{"bpp", "0"}, {"doClearEveryFrame", "1"}, {"laptopmode", "0"},
                                                  {"xRes", "800"}, {"yRes", "600"}}));
    EXPECT_TRUE(saver->isConfigModified());
}

struct BadSize {
    int width;
    int height;
};

// GoogleTest takes only letters, digits and underscores in a parameter name, so a size such as -5
// has to be spelled out.
std::string sizeName(const BadSize& size) {
    return "Width" + testsupport::spelledOut(std::to_string(size.width)) + "Height" +
           testsupport::spelledOut(std::to_string(size.height));
}

void PrintTo(const BadSize& size, std::ostream* out) {
    *out << size.width << "x" << size.height;
}

class ImpossibleModes : public AllegroShell, public ::testing::WithParamInterface<BadSize> {};

TEST_P(ImpossibleModes, ReportTheSizeAndFail) {
    const auto [width, height] = GetParam();
    writeFile(dir.file("fulmeno.ini"), "xRes=" + std::to_string(width) + "\nyRes=" + std::to_string(height) +
                                           "\nbpp=16\nlaptopmode=0\n");
    // The capture is ended below whether or not the constructor throws, so a failure here does not
    // swallow later messages.
    testing::internal::CaptureStderr();
    try {
        make("/s");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "could not set up the video device");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "x: " + std::to_string(width) + ", y: " + std::to_string(height) + ", bpp: 16\n");
}

// Each side is tried at zero and just or far beyond 32767, and the width also below zero. INT_MIN
// and INT_MAX would expose size arithmetic that overflows before the range is checked.
INSTANTIATE_TEST_SUITE_P(AllegroShell, ImpossibleModes,
                         ::testing::Values(BadSize{0, 600}, BadSize{-5, 600}, BadSize{800, 0}, BadSize{INT_MIN, 600},
                                           BadSize{800, INT_MAX}, BadSize{32768, 600}, BadSize{800, 40000}),
                         [](const auto& info) { return sizeName(info.param); });

// The accepted range for a side is 1 to 32767, the largest signed 16-bit number, and one bad side
// is enough to refuse the size.
TEST(AllegroShellSizes, LargestPossibleWindowSide) {
    EXPECT_TRUE(AllegroScreensaver::isPossibleScreenSize(1, 1));
    EXPECT_TRUE(AllegroScreensaver::isPossibleScreenSize(32767, 32767));
    EXPECT_FALSE(AllegroScreensaver::isPossibleScreenSize(32768, 1));
    EXPECT_FALSE(AllegroScreensaver::isPossibleScreenSize(1, 0));
}

}  // namespace
