// Window mode as a screensaver daemon uses it: the real program drawing into
// a window that the test made on a virtual display.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/TestSupport.h"
#include "support/XClient.h"

using namespace testsupport;

namespace {

// The text ends in a newline because the clearing test appends another setting to it. WindowNaming
// compares the settings file with it byte for byte after a run.
const char* const busySettings =
    "xRes=800\nyRes=600\nbpp=0\nlaptopmode=0\nnr_of_thunders=6\nchance_of_new_thunder=5\n";

// The lowercase form also has to match the id in the program's error messages. The "0x" prefix
// holds none of the letters a to f, so a search for hex letters sees only the digits.
std::string hex(XWindowId window) {
    std::ostringstream text;
    text << "0x" << std::hex << window;
    return text.str();
}

// std::uppercase changes only the digits here, so the capital X is written out: 0xa00001 becomes
// 0XA00001.
std::string upperHex(XWindowId window) {
    std::ostringstream text;
    text << "0X" << std::hex << std::uppercase << window;
    return text.str();
}

// A rectangle in screen coordinates, half open: 120, 90, 400, 300 covers columns 120 to 519 and
// rows 90 to 389. One of zero size contains no pixel.
struct Region {
    int x;
    int y;
    int width;
    int height;
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// Lit pixels inside the region, each checked against the fade of its row
// counted from the region's top: white at row 0, pure blue from row 255.
int checkedBoltPixels(const Image& screen, const Region& region) {
    // The count stops at the first wrong pixel, so a bad screen gives one failure instead of
    // thousands. That pixel is already counted, so callers still see that something was drawn and
    // stop waiting.
    int lit = 0;
    for (int y = region.y; y < region.y + region.height; ++y) {
        // With the region's top at 90, screen row 190 is row 100 of the fade, and its lit pixels
        // must be 155,155,255.
        const int fade = std::max(0, 255 - (y - region.y));
        for (int x = region.x; x < region.x + region.width; ++x) {
            if (!screen.lit(x, y))
                continue;
            ++lit;
            const unsigned char* p = screen.at(x, y);
            if (p[0] != fade || p[1] != fade || p[2] != 255) {
                ADD_FAILURE() << "pixel " << x - region.x << "," << y - region.y << " is " << int(p[0]) << ","
                              << int(p[1]) << "," << int(p[2]);
                return lit;
            }
        }
    }
    return lit;
}

// The row is counted from the region's top, not from the screen's.
bool rowLit(const Image& screen, const Region& region, int row) {
    for (int x = region.x; x < region.x + region.width; ++x)
        if (screen.lit(x, region.y + row))
            return true;
    return false;
}

// Lit pixels of the region that lie outside the part of it given.
int litOutside(const Image& screen, const Region& region, const Region& part) {
    // Both rectangles are in screen coordinates. An empty part excludes nothing, so the result is
    // then every lit pixel of the region.
    int lit = 0;
    for (int y = region.y; y < region.y + region.height; ++y)
        for (int x = region.x; x < region.x + region.width; ++x)
            lit += screen.lit(x, y) && !part.contains(x, y) ? 1 : 0;
    return lit;
}

int pixelsOfColour(const Image& screen, const Region& region, unsigned long rgb) {
    // The colour is split into the red, green, blue order of the image's bytes: 0x806020 becomes
    // 128, 96, 32.
    const unsigned char colour[3] = {static_cast<unsigned char>(rgb >> 16), static_cast<unsigned char>(rgb >> 8),
                                     static_cast<unsigned char>(rgb)};
    int count = 0;
    for (int y = region.y; y < region.y + region.height; ++y)
        for (int x = region.x; x < region.x + region.width; ++x)
            count += std::equal(colour, colour + 3, screen.at(x, y)) ? 1 : 0;
    return count;
}

// Gives each test its own X server, a client to look at the screen with and a fresh settings
// folder. A test writes settings, makes a window, calls start(), watches the screen through x,
// then ends the program and checks how it went.
class WindowMode : public ::testing::Test {
protected:
    WindowMode() : display(800, 600), x(display.display()) {
        // The folder must exist before start(), which uses it as the program's working folder, and
        // before a test writes the settings file.
        std::filesystem::create_directories(settingsFolder());
    }

    std::string settingsFolder() const { return xdg.file("fulmeno"); }

    // The server gives each client its own range of ids; from the fifth
    // client on they hold hex letters (0xa00000), as they do on any server
    // that has run a while.
    XWindowId createWindowWithHexLetters(const Region& region) {
        for (int client = 0; client < 16; ++client) {
            // Clients that got an unsuitable range stay connected too, so that the next one is
            // given a different range. The client that owns the returned window must also live on,
            // as the server destroys a client's windows when its connection closes.
            otherClients.push_back(std::make_unique<XClient>(display.display()));
            const XWindowId window = otherClients.back()->createWindow(region.x, region.y, region.width, region.height);
            if (hex(window).find_first_of("abcdef") != std::string::npos)
                return window;
            otherClients.back()->destroy(window);
        }
        throw std::runtime_error("no window id with hex letters");
    }
    std::string settingsFile() const { return xdg.file("fulmeno/fulmeno.ini"); }

    // The settings file is looked for in the working folder or under
    // XDG_CONFIG_HOME: both name the same folder here.
    std::unique_ptr<Process> start(const std::vector<std::string>& arguments,
                                   std::map<std::string, std::string> env = {}) {
        std::vector<std::string> command{builtProgram("fulmeno")};
        command.insert(command.end(), arguments.begin(), arguments.end());
        // The display and the settings folder are forced, whatever the caller passed, so the
        // program cannot reach a real desktop or the user's own settings.
        env["DISPLAY"] = display.display();
        env["XDG_CONFIG_HOME"] = xdg.path();
        // emplace adds the entry only if the caller gave none. An assignment would overwrite the
        // window id that the -root cases pass in.
        env.emplace("XSCREENSAVER_WINDOW", unset);
        return std::make_unique<Process>(command, env, settingsFolder());
    }

    // Screens taken until one shows bolts in the region.
    Image waitForBolts(Process& saver, const Region& region) {
        // Waits about five seconds at most, and less if the program ends. The last screen is
        // returned even when it shows no bolt, so a caller that depends on bolts must count them
        // itself. Every screen looked at also has its fade checked.
        Image screen = x.captureScreen();
        for (int attempt = 0; attempt < 100 && saver.running(); ++attempt) {
            if (checkedBoltPixels(screen, region) > 0)
                break;
            sleepMs(50);
            screen = x.captureScreen();
        }
        return screen;
    }

    void expectBoltsOnlyIn(Process& saver, const Region& region, const Image& before) {
        // The result is not needed: this only lets the start-up pass, so that the ten shots below
        // are taken while the saver draws.
        waitForBolts(saver, region);
        int withBolts = 0;
        for (int shot = 0; shot < 10; ++shot) {
            const Image screen = x.captureScreen();
            if (checkedBoltPixels(screen, region) > 0) {
                ++withBolts;
                // A bolt that started during a replay shows its first row
                // only from the next replay on.
                EXPECT_TRUE(rowLit(screen, region, 0) || rowLit(screen, region, 1))
                    << "bolts start in the window's top row";
            }
            // The earlier screen was taken before the window existed, so the region has to cover
            // the whole window, or the window itself would count as a difference.
            EXPECT_EQ(differencesOutside(screen, before, region), 0) << "drawn outside the window";
            sleepMs(30);
        }
        // Up to five shots may show no bolt. Without this limit, a saver that draws nothing would
        // pass the checks above.
        EXPECT_GE(withBolts, 5);
    }

    static int differencesOutside(const Image& screen, const Image& before, const Region& region) {
        int differences = 0;
        // Both images are read at the same coordinates, so they must be captures of the same
        // screen size.
        for (int py = 0; py < screen.height; ++py)
            for (int px = 0; px < screen.width; ++px)
                if (!region.contains(px, py) && !std::equal(screen.at(px, py), screen.at(px, py) + 3, before.at(px, py)))
                    ++differences;
        return differences;
    }

    static void expectQuickCleanEnd(Process& saver) {
        // Call this once the program has been told to end, by a signal or by the loss of its
        // window. Signal 0 with exit code 0 means that it caught the signal and returned by
        // itself; the default action of SIGTERM would show up as the signal.
        const ProcessResult result = saver.wait(1000);
        EXPECT_FALSE(result.timedOut) << "still running a second later";
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
    }

    // The order matters: x connects to this server, so the server is constructed first and, as
    // members are destroyed in reverse, goes only after the clients have closed.
    Xvfb display;
    XClient x;
    std::vector<std::unique_ptr<XClient>> otherClients;
    TempDir xdg;
};

enum class IdText { Decimal, Hex, UpperHex };

// One way of telling the program its window. The name becomes part of the test's name, so
// GoogleTest needs it unique and made of letters, digits or underscores.
struct Naming {
    std::string name;
    std::string option;    // the switch
    bool idInEnvironment;  // XSCREENSAVER_WINDOW instead of an argument
    IdText idText;
};

// GoogleTest finds this overload by the argument's type and prints the name in place of the raw
// bytes.
void PrintTo(const Naming& c, std::ostream* out) {
    *out << c.name;
}

class WindowNaming : public WindowMode, public ::testing::WithParamInterface<Naming> {};

TEST_P(WindowNaming, BoltsFadeDownTheGivenWindowAndNothingElseIsDrawn) {
    writeFile(settingsFile(), busySettings);
    // Taken before the window and the saver exist, as the reference for everything outside the
    // window.
    const Image before = x.captureScreen();
    // The window lies away from the screen's corner, so drawing placed by screen coordinates would
    // land outside it or show the wrong fade for its row.
    const Region region{120, 90, 400, 300};
    // An id of plain digits would look the same in both hex cases apart from the prefix, and would
    // not test how letters are read.
    const XWindowId window = createWindowWithHexLetters(region);
    const IdText idText = GetParam().idText;
    const std::string id =
        idText == IdText::Decimal ? std::to_string(window) : idText == IdText::Hex ? hex(window) : upperHex(window);
    auto saver = GetParam().idInEnvironment ? start({GetParam().option}, {{"XSCREENSAVER_WINDOW", id}})
                                            : start({GetParam().option, id});
    expectBoltsOnlyIn(*saver, region, before);
    // This must come before the signal, since an ended saver holds no keyboard anyway.
    EXPECT_TRUE(x.canGrabKeyboard()) << "the saver must not hold the keyboard";
    saver->sendSignal(SIGTERM);
    expectQuickCleanEnd(*saver);
    EXPECT_EQ(readFile(settingsFile()), busySettings) << "complete settings are not rewritten";
}

INSTANTIATE_TEST_SUITE_P(WindowMode, WindowNaming,
                         ::testing::Values(Naming{"WindowIdHex", "-window-id", false, IdText::Hex},
                                           Naming{"WindowIdUpperHex", "-window-id", false, IdText::UpperHex},
                                           Naming{"WindowIdDecimal", "--window-id", false, IdText::Decimal},
                                           Naming{"RootWithDaemonWindowHex", "-root", true, IdText::Hex},
                                           Naming{"RootWithDaemonWindowUpperHex", "-root", true, IdText::UpperHex},
                                           Naming{"RootWithDaemonWindowDecimal", "--root", true, IdText::Decimal}),
                         [](const auto& info) { return info.param.name; });

struct DaemonWindow {
    const char* name;
    std::string value;
};

void PrintTo(const DaemonWindow& c, std::ostream* out) {
    *out << c.name;
}

class RootWithoutDaemonWindow : public WindowMode, public ::testing::WithParamInterface<DaemonWindow> {};

TEST_P(RootWithoutDaemonWindow, DrawsOnTheDesktopAndSavesDefaults) {
    auto saver = start({"-root"}, {{"XSCREENSAVER_WINDOW", GetParam().value}});
    // The region is the whole screen, so here the fade counts from screen row 0.
    const Region all{0, 0, 800, 600};
    EXPECT_GT(checkedBoltPixels(waitForBolts(*saver, all), all), 0);
    saver->sendSignal(SIGINT);
    expectQuickCleanEnd(*saver);
    // No settings file was written beforehand, so this is what the program creates. The keys are
    // in alphabetical order, unlike in busySettings, so a rewrite in this form would be noticed by
    // WindowNaming.
    EXPECT_EQ(readFile(settingsFile()), "bpp=0\nchance_of_new_thunder=2\ndoClearEveryFrame=0\nlaptopmode=0\n"
                                        "nr_of_thunders=6\nxRes=800\nyRes=600\n");
}

INSTANTIATE_TEST_SUITE_P(WindowMode, RootWithoutDaemonWindow,
                         ::testing::Values(DaemonWindow{"Unset", unset}, DaemonWindow{"Empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both regions need the same corner: the test passes only the new width and height to the server,
// and the fade is counted from the same top row before and after.
struct Resize {
    const char* name;
    Region from;
    Region to;
};

void PrintTo(const Resize& c, std::ostream* out) {
    *out << c.name;
}

class Resized : public WindowMode, public ::testing::WithParamInterface<Resize> {};

TEST_P(Resized, BoltsFillTheNewSizeAndTheSaverEndsWithTheWindow) {
    writeFile(settingsFile(), busySettings);
    const Region from = GetParam().from;
    const Region to = GetParam().to;
    const XWindowId window = x.createWindow(from.x, from.y, from.width, from.height);
    auto saver = start({"-window-id", hex(window)});
    // The saver must have drawn at the old size first, or it might start up with the new size and
    // never handle a change.
    waitForBolts(*saver, from);
    x.resize(window, to.width, to.height);
    int beyond = 0;
    for (int attempt = 0; attempt < 100 && beyond == 0; ++attempt) {
        const Image screen = x.captureScreen();
        // Called only for its check of the fade over the new area; the count is not used.
        checkedBoltPixels(screen, to);
        // For Wider this counts columns 200 to 699, for Taller rows 300 to 499, where the fade has
        // already reached pure blue.
        beyond = litOutside(screen, to, from);
        sleepMs(50);
    }
    EXPECT_GT(beyond, 0) << "bolts still confined to the old size";
    // No signal is sent here: losing its window alone must make the saver end, without an error
    // message.
    x.destroy(window);
    expectQuickCleanEnd(*saver);
}

INSTANTIATE_TEST_SUITE_P(WindowMode, Resized,
                         ::testing::Values(Resize{"Wider", Region{0, 0, 200, 300}, Region{0, 0, 700, 300}},
                                           Resize{"Taller", Region{0, 0, 400, 300}, Region{0, 0, 400, 500}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bolt takes 300 steps to cross a 300-row window: a third of a second at
// a step a millisecond, five seconds at a step an update.
TEST_F(WindowMode, BoltsGrowARowAMillisecond) {
    writeFile(settingsFile(), "nr_of_thunders=30\nchance_of_new_thunder=30\n");
    const Region region{0, 0, 400, 300};
    const Region bottomRows{0, 280, 400, 20};
    const XWindowId window = x.createWindow(region.x, region.y, region.width, region.height);
    auto saver = start({"-window-id", hex(window)});
    waitForBolts(*saver, region);
    // The clock starts at the first visible bolt, so a slow start-up does not count. The
    // two-second limit lies between the third of a second and the five seconds given above.
    const auto firstBolts = std::chrono::steady_clock::now();
    bool reachedTheBottom = false;
    while (!reachedTheBottom && std::chrono::steady_clock::now() - firstBolts < std::chrono::seconds(2)) {
        // The window sits at the screen's corner, so coordinates in this partial capture equal
        // those of the regions.
        const Image screen = x.capture(region.x, region.y, region.width, region.height);
        reachedTheBottom = litOutside(screen, bottomRows, Region{0, 0, 0, 0}) > 0;
    }
    EXPECT_TRUE(reachedTheBottom) << "no bolt reached the bottom rows within 2 seconds of the first";
    saver->sendSignal(SIGTERM);
    expectQuickCleanEnd(*saver);
}

// Each update shows only the rows its last step drew.
TEST_F(WindowMode, ClearingEveryFrameShowsTheLatestRows) {
    writeFile(settingsFile(), std::string(busySettings) + "doClearEveryFrame=1\n");
    const Region region{0, 0, 400, 300};
    const XWindowId window = x.createWindow(region.x, region.y, region.width, region.height);
    auto saver = start({"-window-id", hex(window)});
    // A pixel's colour depends only on its row, so the usual fade check holds even when just a few
    // rows of a bolt are visible.
    EXPECT_GT(checkedBoltPixels(waitForBolts(*saver, region), region), 0);
    saver->sendSignal(SIGTERM);
    expectQuickCleanEnd(*saver);
}

// Without backing store the server fills an uncovered part with the
// window's background and leaves the rest to the client.
TEST_F(WindowMode, UncoveredPartsAreDrawnAgain) {
    // With no random bolts, the uncovered part cannot be filled by a bolt that happens to cross
    // it.
    writeFile(settingsFile(), "chance_of_new_thunder=-1\n");
    // Red 128 and green 96 differ, while the fade keeps them equal, and black does not match
    // either.
    const unsigned long background = 0x806020;  // no colour of the fade
    const Region region{100, 100, 400, 300};
    const XWindowId window = x.createWindow(region.x, region.y, region.width, region.height, background);
    auto saver = start({"-window-id", hex(window)});
    auto backgroundShown = [&] { return pixelsOfColour(x.captureScreen(), region, background); };
    for (int attempt = 0; attempt < 100 && saver->running() && backgroundShown() > 0; ++attempt)
        sleepMs(50);
    // Stops the test here, because a background that never went away would make the check after
    // uncovering meaningless.
    ASSERT_EQ(backgroundShown(), 0) << "the saver never drew its window";
    // The second window covers columns 150 to 349 and rows 150 to 299, wholly inside the first.
    // Destroying it at once uncovers that part.
    x.destroy(x.createWindow(150, 150, 200, 150));
    int shown = backgroundShown();
    // The saver gets about two seconds to repair the window, as the capture may come before its
    // next update.
    for (int attempt = 0; attempt < 40 && shown > 0; ++attempt) {
        sleepMs(50);
        shown = backgroundShown();
    }
    EXPECT_EQ(shown, 0) << "the uncovered part shows the window's background";
    saver->sendSignal(SIGTERM);
    expectQuickCleanEnd(*saver);
}

// A window whose pixels are not 0x00RRGGBB gets the fade in its own format.
TEST(WindowModeFormats, SixteenBitDisplayShowsTheFadeAtItsPrecision) {
    Xvfb display(320, 240, 16);
    XClient x(display.display());
    TempDir xdg;
    Process saver({builtProgram("fulmeno"), "-root"},
                  {{"DISPLAY", display.display()}, {"XDG_CONFIG_HOME", xdg.path()}, {"XSCREENSAVER_WINDOW", unset}},
                  xdg.path());
    int lit = 0;
    for (int attempt = 0; attempt < 100 && lit == 0; ++attempt) {
        sleepMs(50);
        const Image screen = x.captureScreen();
        for (int y = 0; y < screen.height; ++y) {
            // The screen has 240 rows, so the fade ends at 16 in the last one and does not reach
            // pure blue.
            const int fade = std::max(0, 255 - y);
            for (int px = 0; px < screen.width; ++px) {
                if (!screen.lit(px, y))
                    continue;
                ++lit;
                const unsigned char* p = screen.at(px, y);
                // A 16-bit pixel keeps 5 bits of red, 6 of green and 5 of blue, so only those are
                // compared. Row 100 has fade 155 and must give 19, 38 and 31.
                ASSERT_EQ(std::vector<int>({p[0] >> 3, p[1] >> 2, p[2] >> 3}),
                          std::vector<int>({fade >> 3, fade >> 2, 31}))
                    << "pixel " << px << "," << y;
            }
        }
    }
    EXPECT_GT(lit, 0);
    saver.sendSignal(SIGTERM);
    EXPECT_EQ(saver.wait(1000).exitCode, 0);
}

// Xlib's own answer would print its own lines and end through exit() with
// Allegro's shutdown under it.
TEST(WindowModeLostDisplay, KilledServerUnderRootEndsWithOurMessage) {
    // The fixture is not used because its client stays connected throughout, and Xlib would end
    // the test process when the server is killed.
    Xvfb display(320, 240);
    TempDir xdg;
    Process saver({builtProgram("fulmeno"), "-root"},
                  {{"DISPLAY", display.display()}, {"XDG_CONFIG_HOME", xdg.path()}, {"XSCREENSAVER_WINDOW", unset}},
                  xdg.path());
    {
        // Closed before the server goes: a lost connection would end the test too.
        XClient x(display.display());
        for (int attempt = 0; attempt < 200 && saver.running() && x.captureScreen().litCount() == 0; ++attempt)
            sleepMs(50);
        ASSERT_GT(x.captureScreen().litCount(), 0) << "the saver never drew";
    }
    // SIGKILL cannot be caught, so the server vanishes without closing down in order.
    kill(display.serverPid(), SIGKILL);
    const ProcessResult result = saver.wait(5000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 1);
    // The whole output is compared, so an added line from Xlib would fail the test.
    EXPECT_EQ(result.err, "an error occured: lost the connection to the X display\n");
}

TEST_F(WindowMode, WindowsThatDoNotExistAreClearErrors) {
    // Creating and destroying a window yields a well-formed id that names nothing. The client
    // stays connected, so its id range is not given to another.
    const XWindowId gone = x.createWindow(0, 0, 10, 10);
    x.destroy(gone);
    struct Case {
        std::vector<std::string> arguments;
        std::string daemonWindow;
        std::string says;
    };
    // The message shows the id in hex even when it was given in decimal, and names -window-id with
    // one dash. "12abc" starts with digits but must be refused as a whole.
    const std::vector<Case> cases{
        {{"-window-id", hex(gone)}, "", "no window " + hex(gone)},
        {{"--window-id", std::to_string(gone)}, "", "no window " + hex(gone)},
        {{"-window-id"}, "", "-window-id needs a window id"},
        {{"-window-id", "12abc"}, "", "-window-id needs a window id"},
        {{"--root"}, "not-a-window", "XSCREENSAVER_WINDOW needs a window id"},
        {{"-root"}, hex(gone), "no window " + hex(gone)},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> env;
        // An empty value means that the variable is not passed, which leaves start() to put in its
        // own entry.
        if (!c.daemonWindow.empty())
            env["XSCREENSAVER_WINDOW"] = c.daemonWindow;
        auto saver = start(c.arguments, env);
        const ProcessResult result = saver->wait(5000);
        EXPECT_EQ(result.exitCode, 1) << c.says;
        // rfind with position 0 gives 0 only if the output begins with this text, so whatever
        // follows it is not checked.
        EXPECT_EQ(result.err.rfind("an error occured: " + c.says, 0), 0u) << result.err;
    }
}

}  // namespace
