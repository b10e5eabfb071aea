// The X server's monitors and the full-screen saver on them: at the
// desktop's size every monitor has bolts of its own, from its own top row to
// its own bottom row, and nothing is drawn where no monitor shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/Monitors.h"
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

// The built program at the desktop's size on a display of several monitors.
class SpanningSaver {
public:
    SpanningSaver(const std::string& display, const TempDir& work) : display(display) {
        std::filesystem::create_directories(work.file("config/fulmeno"));
        writeFile(work.file("config/fulmeno/fulmeno.ini"),
                  "xRes=0\nyRes=0\nbpp=0\nlaptopmode=1\nchance_of_new_thunder=-1\n");
        const std::map<std::string, std::string> env{
            {"DISPLAY", display}, {"XDG_CONFIG_HOME", work.file("config")}, {"XDG_CURRENT_DESKTOP", unset}};
        saver = std::make_unique<Process>(std::vector<std::string>{builtProgram("fulmeno"), "/s"}, env, work.path());
        for (int attempt = 0; attempt < 200 && saver->running(); ++attempt) {
            if (runProcess({"xdotool", "search", "--name", "^fulmeno$"}, env).exitCode == 0)
                break;
            sleepMs(50);
        }
    }
    // Escape is only seen once the keyboard is installed.
    ProcessResult end() {
        for (int attempt = 0; attempt < 40 && saver->running(); ++attempt)
            holdKey(display, "Escape", 250);
        return saver->wait(5000);
    }
    bool running() { return saver->running(); }

private:
    std::string display;
    std::unique_ptr<Process> saver;
};

// Watches screenshots until every monitor has shown several bolts grown well
// down, holding A at the start and again, longer each time, every 15
// screenshots: the keyboard may not be installed yet, and a loaded machine
// draws few frames while the key is down. Every screenshot must be right.
void expectBoltsOnEveryMonitor(const std::string& display, const TempDir& work, const std::vector<Rect>& monitors,
                               bool judgeOutside) {
    SpanningSaver saver(display, work);
    ASSERT_TRUE(saver.running());
    std::vector<int> deepest(monitors.size(), -1);
    std::vector<int> mostBolts(monitors.size(), 0);
    const auto grown = [&](std::size_t m) { return deepest[m] >= 100 && mostBolts[m] >= 3; };
    bool allGrown = false;
    for (int attempt = 0; attempt < 100 && !allGrown && !::testing::Test::HasFailure(); ++attempt) {
        if (attempt % 15 == 0)
            holdKey(display, "a", 600 * (1 + attempt / 15));
        const Image image = screenshot(display, work.file("shot.ppm"));
        allGrown = true;
        for (std::size_t m = 0; m < monitors.size(); ++m) {
            const Seen seen = look(image, monitors[m]);
            EXPECT_EQ(seen.wrongPixels, 0) << "monitor " << m << ": " << seen.firstWrong;
            deepest[m] = std::max(deepest[m], seen.deepest);
            mostBolts[m] = std::max(mostBolts[m], seen.bolts);
            allGrown = allGrown && grown(m);
        }
        if (judgeOutside) {
            EXPECT_EQ(litOutside(image, monitors), 0) << "drawn where no monitor shows it";
        }
        if (!allGrown)
            sleepMs(100);
    }
    for (std::size_t m = 0; m < monitors.size(); ++m)
        EXPECT_TRUE(grown(m)) << "monitor " << m << ": bolts down to row " << deepest[m] << ", at most "
                              << mostBolts[m] << " bolts at once";
    const ProcessResult result = saver.end();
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

}  // namespace
