// The X server's monitors and the full-screen saver on them: at the
// desktop's size every monitor has bolts of its own, from its own top row to
// its own bottom row, and nothing is drawn where no monitor shows it; a
// picture of another size lies on the primary monitor. Xvfb split by
// xrandr, Xephyr's Xinerama heads, and sway's Xwayland on two outputs.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "platform/Monitors.h"
#include "support/Sway.h"
#include "support/TestSupport.h"

using namespace testsupport;
using platform::Rect;

namespace {

std::string describe(const std::vector<Rect>& areas) {
    std::ostringstream text;
    for (const Rect& r : areas)
        text << r.width << "x" << r.height << "+" << r.x << "+" << r.y << " ";
    return text.str();
}

struct ClipCase {
    const char* name;
    std::vector<Rect> monitors;
    std::vector<Rect> expected;
};

void PrintTo(const ClipCase& c, std::ostream* out) {
    *out << c.name;
}

class ClipToPicture : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipToPicture, GivesTheAreasInsideThePicture) {
    EXPECT_EQ(describe(platform::clipToPicture(GetParam().monitors, 1824, 768)), describe(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, ClipToPicture,
    ::testing::Values(
        ClipCase{"SideBySide", {{0, 0, 1024, 768}, {1024, 0, 800, 600}}, {{0, 0, 1024, 768}, {1024, 0, 800, 600}}},
        ClipCase{"PrimaryKeepsItsPlaceFirst", {{1024, 168, 800, 600}, {0, 0, 1024, 768}},
                 {{1024, 168, 800, 600}, {0, 0, 1024, 768}}},
        ClipCase{"ReachingPastThePicture", {{-10, -20, 1034, 788}, {1024, 0, 1000, 900}},
                 {{0, 0, 1024, 768}, {1024, 0, 800, 768}}},
        ClipCase{"ClonesShareOneArea", {{0, 0, 1024, 768}, {0, 0, 1024, 768}}, {{0, 0, 1024, 768}}},
        ClipCase{"OutsideThePictureLeftOut", {{0, 0, 1024, 768}, {1824, 0, 800, 600}}, {{0, 0, 1024, 768}}},
        ClipCase{"NoneGivesTheWholePicture", {}, {{0, 0, 1824, 768}}},
        ClipCase{"OnlyEmptyOnesGiveTheWholePicture", {{0, 0, 0, 768}, {2000, 0, 10, 10}}, {{0, 0, 1824, 768}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Monitors as xrandr --setmonitor names them, on a screen of 1824x768.
struct Layout {
    const char* name;
    std::vector<Rect> monitors;  // the primary first
};

void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

const Layout sideBySide{"SideBySide", {{0, 0, 1024, 768}, {1024, 0, 800, 600}}};
// The smaller one is the primary and sits lower: its fade starts at its own top.
const Layout smallerLowerAndPrimary{"SmallerLowerAndPrimary", {{1024, 168, 800, 600}, {0, 0, 1024, 768}}};

void setMonitors(const std::string& display, const std::vector<Rect>& monitors) {
    const std::map<std::string, std::string> env{{"DISPLAY", display}};
    runProcess({"xrandr", "--delmonitor", "screen"}, env);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Rect& m = monitors[i];
        std::ostringstream geometry;
        geometry << m.width << "/" << m.width / 4 << "x" << m.height << "/" << m.height / 4 << "+" << m.x << "+" << m.y;
        const std::string name = (i == 0 ? "*" : "") + std::string("monitor") + std::to_string(i);
        const ProcessResult result =
            runProcess({"xrandr", "--setmonitor", name, geometry.str(), i == 0 ? "screen" : "none"}, env);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
}

// The areas the program reads through its own connection to DISPLAY.
std::vector<Rect> areasOn(const std::string& display, int width, int height) {
    const std::string previous = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", display.c_str(), 1);
    std::vector<Rect> areas = platform::monitorAreas(width, height);
    setenv("DISPLAY", previous.c_str(), 1);
    return areas;
}

TEST(Monitors, RandrMonitorsSetWithXrandrPrimaryFirst) {
    Xvfb display(1824, 768);
    EXPECT_EQ(describe(areasOn(display.display(), 1824, 768)), "1824x768+0+0 ");
    setMonitors(display.display(), smallerLowerAndPrimary.monitors);
    EXPECT_EQ(describe(areasOn(display.display(), 1824, 768)), describe(smallerLowerAndPrimary.monitors));
}

// Xephyr's RandR names only its first screen; Xinerama names both.
TEST(Monitors, XineramaHeadsOfTwoScreens) {
    Xvfb host(1824, 768);
    Xephyr twoHeads(host.display(), {"+xinerama", "-origin", "800,0", "-screen", "1024x768", "-origin", "0,0",
                                     "-screen", "800x600"});
    EXPECT_EQ(describe(areasOn(twoHeads.display(), 1824, 768)), "1024x768+800+0 800x600+0+0 ");
}

// What a screenshot shows on one monitor.
struct Seen {
    int wrongPixels = 0;
    std::string firstWrong;
    int deepest = -1;
    int bolts = 0;
    int leftmost = -1;   // the lit columns furthest left and right
    int rightmost = -1;
};

// Every lit pixel has the colour of its row counted from the monitor's top;
// bolts are counted where they cross a row near the top.
Seen look(const Image& image, const Rect& area) {
    const int countRow = 16;
    Seen seen;
    for (int row = 0; row < area.height; ++row) {
        const int level = std::max(0, 255 - row);
        bool wasLit = false;
        for (int col = 0; col < area.width; ++col) {
            const int x = area.x + col;
            const int y = area.y + row;
            const bool lit = image.lit(x, y);
            if (row == countRow && lit && !wasLit)
                ++seen.bolts;
            wasLit = lit;
            if (!lit)
                continue;
            seen.deepest = row;
            seen.leftmost = seen.leftmost < 0 ? col : std::min(seen.leftmost, col);
            seen.rightmost = std::max(seen.rightmost, col);
            const unsigned char* p = image.at(x, y);
            if (p[0] != level || p[1] != level || p[2] != 255) {
                if (seen.wrongPixels++ == 0)
                    seen.firstWrong = std::to_string(x) + "," + std::to_string(y) + " is " + std::to_string(p[0]) + "," +
                                      std::to_string(p[1]) + "," + std::to_string(p[2]);
            }
        }
    }
    return seen;
}

bool inside(const std::vector<Rect>& areas, int x, int y) {
    return std::any_of(areas.begin(), areas.end(), [x, y](const Rect& r) {
        return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    });
}

int litOutside(const Image& image, const std::vector<Rect>& areas) {
    int lit = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            lit += image.lit(x, y) && !inside(areas, x, y) ? 1 : 0;
    return lit;
}

std::string settings(int xRes, int yRes, int chance) {
    return "xRes=" + std::to_string(xRes) + "\nyRes=" + std::to_string(yRes) +
           "\nbpp=0\nlaptopmode=1\nchance_of_new_thunder=" + std::to_string(chance) + "\n";
}

// Random bolts off: A starts them.
const std::string spanningSettings = settings(0, 0, -1);
// A new bolt every fifty frames or so: six at once grow a few hundred rows.
const int steadyChance = 20;

// The built program's full screen with the given settings on an X display.
class FullScreenSaver {
public:
    FullScreenSaver(const std::string& display, const TempDir& work, const std::string& settings) : display(display) {
        std::filesystem::create_directories(work.file("config/fulmeno"));
        writeFile(work.file("config/fulmeno/fulmeno.ini"), settings);
        const std::map<std::string, std::string> env{{"DISPLAY", display},
                                                     {"XDG_CONFIG_HOME", work.file("config")},
                                                     {"XDG_CURRENT_DESKTOP", unset},
                                                     {"WAYLAND_DISPLAY", unset}};
        saver = std::make_unique<Process>(std::vector<std::string>{builtProgram("fulmeno"), "/s"}, env, work.path());
        for (int attempt = 0; attempt < 200 && saver->running(); ++attempt) {
            if (runProcess({"xdotool", "search", "--name", "^fulmeno$"}, env).exitCode == 0)
                break;
            sleepMs(50);
        }
    }
    // Escape is only seen once the keyboard is installed.
    ProcessResult endWithEscape() {
        for (int attempt = 0; attempt < 40 && saver->running(); ++attempt)
            holdKey(display, "Escape", 250);
        return saver->wait(5000);
    }
    ProcessResult endWithSignal(int signalNumber) {
        saver->sendSignal(signalNumber);
        return saver->wait(10000);
    }
    bool running() { return saver->running(); }

private:
    std::string display;
    std::unique_ptr<Process> saver;
};

// Takes a screenshot (the attempt's number given) and tells what each area
// shows.
using Looker = std::function<std::vector<Seen>(int attempt)>;

// Looks until every area has shown several bolts grown well down and, where
// asked, lit columns near both of its sides. Every look must be right.
void expectBoltsGrowOnEveryArea(const std::vector<Rect>& areas, const Looker& lookOnce, bool reachSides,
                                int attempts) {
    std::vector<Seen> most(areas.size());
    const auto grown = [&](std::size_t m) {
        const int band = areas[m].width / 8;
        const bool sides = most[m].leftmost >= 0 && most[m].leftmost < band &&
                           most[m].rightmost >= areas[m].width - band;
        return most[m].deepest >= 100 && most[m].bolts >= 3 && (sides || !reachSides);
    };
    bool allGrown = false;
    for (int attempt = 0; attempt < attempts && !allGrown && !::testing::Test::HasFailure(); ++attempt) {
        const std::vector<Seen> seen = lookOnce(attempt);
        allGrown = true;
        for (std::size_t m = 0; m < areas.size(); ++m) {
            EXPECT_EQ(seen[m].wrongPixels, 0) << "monitor " << m << ": " << seen[m].firstWrong;
            Seen& best = most[m];
            best.deepest = std::max(best.deepest, seen[m].deepest);
            best.bolts = std::max(best.bolts, seen[m].bolts);
            if (seen[m].leftmost >= 0)
                best.leftmost = best.leftmost < 0 ? seen[m].leftmost : std::min(best.leftmost, seen[m].leftmost);
            best.rightmost = std::max(best.rightmost, seen[m].rightmost);
            allGrown = allGrown && grown(m);
        }
        if (!allGrown)
            sleepMs(100);
    }
    for (std::size_t m = 0; m < areas.size(); ++m)
        EXPECT_TRUE(grown(m)) << "monitor " << m << ": bolts down to row " << most[m].deepest << ", at most "
                              << most[m].bolts << " bolts at once, lit from column " << most[m].leftmost << " to "
                              << most[m].rightmost << " of " << areas[m].width;
}

// Screenshots of the whole X screen, holding A at the start and again,
// longer each time, every 15 screenshots: the keyboard may not be installed
// yet, and a loaded machine draws few frames while the key is down.
Looker xScreenLooker(const std::string& display, const TempDir& work, const std::vector<Rect>& areas,
                     bool judgeOutside) {
    return [&display, &work, areas, judgeOutside](int attempt) {
        if (attempt % 15 == 0)
            holdKey(display, "a", 600 * (1 + attempt / 15));
        const Image image = screenshot(display, work.file("shot.ppm"));
        if (judgeOutside) {
            EXPECT_EQ(litOutside(image, areas), 0) << "drawn where no monitor shows it";
        }
        std::vector<Seen> seen;
        for (const Rect& area : areas)
            seen.push_back(look(image, area));
        return seen;
    };
}

void expectBoltsOnEveryMonitor(const std::string& display, const TempDir& work, const std::vector<Rect>& monitors,
                               bool judgeOutside, const std::string& settings = spanningSettings) {
    FullScreenSaver saver(display, work, settings);
    ASSERT_TRUE(saver.running());
    expectBoltsGrowOnEveryArea(monitors, xScreenLooker(display, work, monitors, judgeOutside), false, 100);
    const ProcessResult result = saver.endWithEscape();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

class SetMonitors : public ::testing::TestWithParam<Layout> {};

TEST_P(SetMonitors, FullScreenAtTheDesktopsSizeHasBoltsOnEveryMonitor) {
    Xvfb display(1824, 768);
    setMonitors(display.display(), GetParam().monitors);
    TempDir work;
    expectBoltsOnEveryMonitor(display.display(), work, GetParam().monitors, true);
}

INSTANTIATE_TEST_SUITE_P(Monitors, SetMonitors, ::testing::Values(sideBySide, smallerLowerAndPrimary),
                         [](const auto& info) { return std::string(info.param.name); });

// Xephyr shows no real pixels below its smaller screen, so only the
// monitors themselves are judged there.
TEST(Monitors, FullScreenOnTwoXineramaHeadsHasBoltsOnBoth) {
    Xvfb host(1824, 768);
    Xephyr twoHeads(host.display(), {"+xinerama", "-screen", "1024x768", "-screen", "800x600"});
    TempDir work;
    expectBoltsOnEveryMonitor(twoHeads.display(), work, sideBySide.monitors, false);
}

// A picture of another size than the desktop, on a 2560x800 screen: where
// the server cannot switch to it, it lies in the middle of the primary
// monitor and everything else stays black.
struct ExplicitSizeCase {
    const char* name;
    std::vector<Rect> monitors;  // the primary first; none leaves the screen one monitor
    Rect picture;
};

void PrintTo(const ExplicitSizeCase& c, std::ostream* out) {
    *out << c.name;
}

class ExplicitSize : public ::testing::TestWithParam<ExplicitSizeCase> {};

TEST_P(ExplicitSize, PictureInTheMiddleOfThePrimaryMonitor) {
    Xvfb display(2560, 800);
    if (!GetParam().monitors.empty())
        setMonitors(display.display(), GetParam().monitors);
    TempDir work;
    expectBoltsOnEveryMonitor(display.display(), work, {GetParam().picture}, true, settings(800, 600, -1));
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, ExplicitSize,
    ::testing::Values(
        ExplicitSizeCase{"OneScreen", {}, {880, 100, 800, 600}},
        ExplicitSizeCase{"PrimaryLeft", {{0, 0, 1280, 800}, {1280, 0, 1280, 800}}, {240, 100, 800, 600}},
        ExplicitSizeCase{"PrimaryRight", {{1280, 0, 1280, 800}, {0, 0, 1280, 800}}, {1520, 100, 800, 600}}),
    [](const auto& info) { return std::string(info.param.name); });

// Under Xwayland the X screen spans the outputs while XF86VidMode reports
// only the first one's size: the picture must still start at the screen's
// corner, so that every output shows its own monitor's bolts, fading from
// its own top row and reaching both of its sides.
TEST(Monitors, FullScreenUnderXwaylandHasBoltsOnEveryOutput) {
    const std::vector<Output> outputs{{0, 0, 1280, 720}, {1280, 0, 1024, 768}};
    Sway sway(outputs);
    TempDir work;
    FullScreenSaver saver(sway.xDisplay(), work, settings(0, 0, steadyChance));
    ASSERT_TRUE(saver.running());
    std::vector<Rect> areas;
    for (const Output& output : outputs)
        areas.push_back(Rect{0, 0, output.width, output.height});
    const Looker lookAtOutputs = [&](int) {
        std::vector<Seen> seen;
        for (std::size_t i = 0; i < outputs.size(); ++i)
            seen.push_back(look(sway.screenshot(static_cast<int>(i), work.file("shot.ppm")), areas[i]));
        return seen;
    };
    expectBoltsGrowOnEveryArea(areas, lookAtOutputs, true, 400);
    const ProcessResult result = saver.endWithSignal(SIGTERM);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

int firstLitRow(const Image& image) {
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.lit(x, y))
                return y;
    return -1;
}

// Xwayland switches the first output to another size by scaling the
// picture up to it: the bolts start at the output's top row (the scaling
// may dim the very first), and the other output stays black. Centred as on
// a plain server, the picture would start 60 rows down, scaled to 72.
TEST(Monitors, ExplicitSizeUnderXwaylandIsAModeOfTheFirstOutput) {
    Sway sway({{0, 0, 1280, 720}, {1280, 0, 1024, 768}});
    TempDir work;
    FullScreenSaver saver(sway.xDisplay(), work, settings(800, 600, steadyChance));
    ASSERT_TRUE(saver.running());
    int topRow = -1;
    int litShots = 0;
    for (int attempt = 0; attempt < 400 && litShots < 3; ++attempt) {
        const int row = firstLitRow(sway.screenshot(0, work.file("shot.ppm")));
        EXPECT_EQ(sway.screenshot(1, work.file("shot.ppm")).litCount(), 0) << "the second output shows bolts";
        if (row >= 0) {
            topRow = topRow < 0 ? row : std::min(topRow, row);
            ++litShots;
        }
        sleepMs(100);
    }
    EXPECT_GE(topRow, 0) << "no bolts on the first output";
    EXPECT_LE(topRow, 2);
    const ProcessResult result = saver.endWithSignal(SIGTERM);
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

}  // namespace
