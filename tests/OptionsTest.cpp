// The picture options as screensaver daemons pass them: the real program in
// window mode on a virtual display, its settings file read back afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <tuple>

#include "ScreensaverBase.h"
#include "support/TestSupport.h"
#include "support/XClient.h"

using namespace testsupport;

namespace {

using Clock = std::chrono::steady_clock;

const char* const busySettings =
    "xRes=800\nyRes=600\nbpp=0\nlaptopmode=0\ndoClearEveryFrame=0\nnr_of_thunders=6\nchance_of_new_thunder=5\n";
const char* const clearingSettings =
    "xRes=800\nyRes=600\nbpp=0\nlaptopmode=0\ndoClearEveryFrame=1\nnr_of_thunders=6\nchance_of_new_thunder=5\n";
const char* const sevenDefaultKeys =
    "bpp=0\nchance_of_new_thunder=2\ndoClearEveryFrame=0\nlaptopmode=0\nnr_of_thunders=6\nxRes=800\nyRes=600\n";

// The lowest lit row, -1 on a black screen. Bolts grow one row per step, so
// this is how far the oldest one has come.
int lowestLitRow(const Image& screen) {
    for (int y = screen.height - 1; y >= 0; --y)
        for (int x = 0; x < screen.width; ++x)
            if (screen.lit(x, y))
                return y;
    return -1;
}

int litRows(const Image& screen) {
    int rows = 0;
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x)
            if (screen.lit(x, y)) {
                ++rows;
                break;
            }
    return rows;
}

// Separate runs of lit pixels in the top rows: one per young bolt.
int boltsStartingAtTheTop(const Image& screen) {
    int runs = 0;
    for (int x = 0; x < screen.width; ++x) {
        bool lit = false;
        for (int y = 0; y < 3 && !lit; ++y)
            lit = screen.lit(x, y);
        bool litBefore = false;
        for (int y = 0; y < 3 && x > 0 && !litBefore; ++y)
            litBefore = screen.lit(x - 1, y);
        if (lit && !litBefore)
            ++runs;
    }
    return runs;
}

class Options : public ::testing::Test {
protected:
    Options() : Options(800, 600) {}
    Options(int width, int height) : display(width, height), x(display.display()) {
        std::filesystem::create_directories(xdg.file("fulmeno"));
    }

    std::string settingsFile() const { return xdg.file("fulmeno/fulmeno.ini"); }

    std::map<std::string, std::string> env() const {
        return {{"DISPLAY", display.display()}, {"XDG_CONFIG_HOME", xdg.path()}, {"XSCREENSAVER_WINDOW", unset}};
    }

    std::unique_ptr<Process> start(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{builtProgram("fulmeno")};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return std::make_unique<Process>(command, env(), xdg.path());
    }

    // A screen every 50 ms or so, while the program runs.
    std::vector<Image> watch(Process& saver, int count) {
        std::vector<Image> screens;
        while (static_cast<int>(screens.size()) < count && saver.running()) {
            screens.push_back(x.captureScreen());
            sleepMs(50);
        }
        return screens;
    }

    // Waits up to the timeout for a screen that passes the check.
    bool waitForScreen(Process& saver, const std::function<bool(const Image&)>& check, int timeoutMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end && saver.running()) {
            if (check(x.captureScreen()))
                return true;
            sleepMs(20);
        }
        return false;
    }

    // A signal that comes before the program catches it ends the program
    // the default way; a daemon would not send one that early.
    static void waitUntilCatching(Process& saver, int signalNumber) {
        for (int attempt = 0; attempt < 250 && saver.running(); ++attempt) {
            std::ifstream status("/proc/" + std::to_string(saver.processId()) + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (signalNumber - 1)) & 1)
                    return;
            sleepMs(20);
        }
    }

    static void expectCleanEnd(Process& saver, const std::string& what = std::string()) {
        waitUntilCatching(saver, SIGTERM);
        saver.sendSignal(SIGTERM);
        const ProcessResult result = saver.wait(5000);
        EXPECT_EQ(result.exitCode, 0) << what << " signal " << result.signal << ": " << result.err;
        EXPECT_EQ(result.err, "") << what;
    }

    // The fastest growth between two screens, in rows a second. A restarted
    // bolt only grows less, so the fastest pair shows the pace.
    double rowsPerSecond(const std::vector<std::string>& arguments) {
        auto saver = start(arguments);
        double fastest = 0;
        int lastRow = -1;
        Clock::time_point lastTime;
        const auto end = Clock::now() + std::chrono::seconds(4);
        while (Clock::now() < end && saver->running()) {
            // The server copies the pixels when asked; reading them takes long.
            const auto now = Clock::now();
            const int row = lowestLitRow(x.captureScreen());
            if (row >= 0 && lastRow >= 0 && row > lastRow) {
                const double seconds = std::chrono::duration<double>(now - lastTime).count();
                fastest = std::max(fastest, (row - lastRow) / seconds);
            }
            lastRow = row;
            lastTime = now;
            sleepMs(100);
        }
        expectCleanEnd(*saver);
        return fastest;
    }

    Xvfb display;
    XClient x;
    TempDir xdg;
};

struct PictureCase {
    std::string name;
    std::vector<std::string> arguments;
    const char* settings;  // nullptr: no settings file
    // Checks the screens; returns what is wrong, empty when all is well.
    std::function<std::string(const std::vector<Image>&)> check;
};

void PrintTo(const PictureCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.arguments);
}

class PictureOptions : public Options, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PictureOptions, ChangeThePictureForThisRunOnly) {
    const PictureCase& c = GetParam();
    if (c.settings)
        writeFile(settingsFile(), c.settings);
    auto saver = start(c.arguments);
    sleepMs(300);
    const std::vector<Image> screens = watch(*saver, 20);
    ASSERT_EQ(screens.size(), 20u) << "ended early: " << saver->wait(1000).err;
    EXPECT_EQ(c.check(screens), "");
    expectCleanEnd(*saver);
    EXPECT_EQ(readFile(settingsFile()), c.settings ? c.settings : sevenDefaultKeys)
        << "options must never reach the settings file";
}

std::string nothingDrawn(const std::vector<Image>& screens) {
    for (const Image& screen : screens)
        if (screen.litCount() > 0)
            return "a bolt was drawn";
    return "";
}

std::string atMostOneBolt(const std::vector<Image>& screens) {
    for (const Image& screen : screens)
        if (boltsStartingAtTheTop(screen) > 1)
            return std::to_string(boltsStartingAtTheTop(screen)) + " bolts at once";
    return "";
}

std::string severalBolts(const std::vector<Image>& screens) {
    int most = 0;
    for (const Image& screen : screens)
        most = std::max(most, boltsStartingAtTheTop(screen));
    return most >= 3 ? "" : "never more than " + std::to_string(most) + " bolts at once";
}

// Six bolts show at most six rows, one each. A screen may show more: the
// update whose last step replayed the bolts whole, or one caught while the
// window was being updated, which a loaded machine makes common. Whole bolts
// without the option show on every screen, so a few thin ones tell.
std::string onlyNewestRows(const std::vector<Image>& screens) {
    int withBolts = 0;
    int thin = 0;
    std::string rows;
    for (const Image& screen : screens) {
        if (screen.litCount() == 0)
            continue;
        ++withBolts;
        rows += " " + std::to_string(litRows(screen));
        if (litRows(screen) <= 6)
            ++thin;
    }
    if (withBolts < 5)
        return "only " + std::to_string(withBolts) + " screens with bolts";
    return thin >= 5 ? "" : "only " + std::to_string(thin) + " screens show the newest rows alone; lit rows:" + rows;
}

std::string wholeBolts(const std::vector<Image>& screens) {
    for (const Image& screen : screens)
        if (litRows(screen) > 30)
            return "";
    return "no bolt grew beyond 30 rows";
}

INSTANTIATE_TEST_SUITE_P(
    WindowMode, PictureOptions,
    ::testing::Values(
        PictureCase{"ChanceMinusOneDrawsNothing", {"--root", "--chance", "-1"}, busySettings, nothingDrawn},
        PictureCase{"CountOneAtMostOneBolt", {"--root", "--chance", "999", "--count", "1"}, busySettings,
                    atMostOneBolt},
        PictureCase{"OneDashBeforeTheSwitch", {"-count", "1", "-chance", "999", "-root"}, busySettings,
                    atMostOneBolt},
        PictureCase{"CountSixSeveralBolts", {"--root", "--chance", "999", "--count", "6"}, nullptr, severalBolts},
        PictureCase{"ClearShowsOnlyTheNewestRows", {"--root", "--clear"}, busySettings, onlyNewestRows},
        PictureCase{"OneDashClear", {"-clear", "-root"}, busySettings, onlyNewestRows},
        PictureCase{"NoClearOverridesTheFile", {"--root", "--no-clear"}, clearingSettings, wholeBolts},
        PictureCase{"LastOfTwoWins", {"--root", "--no-clear", "--clear"}, busySettings, onlyNewestRows},
        PictureCase{"NoFileGetsTheDefaultsNotTheOptions",
                    {"--root", "--count", "3", "--chance", "40", "--clear", "--delay", "500"}, nullptr,
                    onlyNewestRows}),
    [](const auto& info) { return info.param.name; });

TEST_F(Options, DelaySetsHowFastBoltsGrow) {
    const std::vector<std::string> base{"--root", "--count", "1", "--chance", "2"};
    auto with = [&](const char* delay) {
        std::vector<std::string> arguments = base;
        arguments.insert(arguments.end(), {"--delay", delay});
        return rowsPerSecond(arguments);
    };
    const double quick = with("1000");
    const double slow = with("4000");
    RecordProperty("rows_per_second_at_1000", std::to_string(quick));
    RecordProperty("rows_per_second_at_4000", std::to_string(slow));
    ASSERT_GT(slow, 0) << "no bolt grew at --delay 4000";
    // Four times as fast; a heavily loaded machine drops stalls of the quick
    // run (measured 2.3 at a load of 12 on two cores), an ignored delay gives 1.
    EXPECT_GT(quick / slow, 2) << quick << " rows/s at 1000 us, " << slow << " at 4000 us";
    EXPECT_LT(quick / slow, 6.5) << quick << " rows/s at 1000 us, " << slow << " at 4000 us";
}

// xsecurelock sends SIGUSR1 when its password prompt closes: the window
// turns black and stays so until new bolts grow from the top. One bolt at
// a time and few new ones, so the black window shows on two screens in a
// row before the next bolt starts; a new bolt that came first (it clears
// the window too, and its first frame is black) means another try.
TEST_F(Options, SigusrOneClearsTheWindowAndKeepsRunning) {
    writeFile(settingsFile(), busySettings);
    auto saver = start({"--root", "--delay", "2000", "--count", "1", "--chance", "0"});
    const auto deep = [](const Image& s) { return lowestLitRow(s) >= 400; };
    bool staysBlack = false;
    for (int attempt = 0; attempt < 6 && !staysBlack; ++attempt) {
        ASSERT_TRUE(waitForScreen(*saver, deep, 30000)) << "no bolt grew to row 400 (try " << attempt << ")";
        saver->sendSignal(SIGUSR1);
        int blackInARow = 0;
        int lowest = -1;
        const bool changed = waitForScreen(
            *saver,
            [&](const Image& s) {
                lowest = lowestLitRow(s);
                blackInARow = lowest < 0 ? blackInARow + 1 : 0;
                return blackInARow >= 2 || (lowest >= 0 && lowest < 300);
            },
            10000);
        ASSERT_TRUE(changed) << "the window still shows the old bolts, down to row " << lowest;
        staysBlack = blackInARow >= 2;
    }
    EXPECT_TRUE(staysBlack) << "the window never stayed black: the old bolts stayed until a new one started";
    // A reset that keeps going on would never let a bolt grow.
    EXPECT_TRUE(waitForScreen(*saver, [](const Image& s) { return lowestLitRow(s) >= 100; }, 30000))
        << "no bolt grew past row 100 after the reset";
    EXPECT_TRUE(saver->running());
    expectCleanEnd(*saver);
    EXPECT_EQ(readFile(settingsFile()), busySettings);
}

// A stopped saver (a daemon's unlock dialog is up) goes on at its pace once
// continued, without racing through the rows it missed.
struct StopCase {
    const char* name;
    int delayMicroseconds;
    std::vector<std::string> pool;  // count and chance: one bolt growing for a while
    int stoppedMs;
    int watchedMs;  // how long after SIGCONT the growth is measured
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class ContinuedAfterAStop : public Options, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ContinuedAfterAStop, GrowsAtItsPaceWithoutABurstOfRows) {
    const StopCase& c = GetParam();
    writeFile(settingsFile(), busySettings);
    std::vector<std::string> arguments{"--root", "--delay", std::to_string(c.delayMicroseconds)};
    arguments.insert(arguments.end(), c.pool.begin(), c.pool.end());
    auto saver = start(arguments);
    const double rowsPerMs = 1000.0 / c.delayMicroseconds;
    const double rowsPerUpdate = std::max(1.0, rowsPerMs * 1000 / 60);
    int checked = 0;
    for (int attempt = 0; attempt < 6 && checked < 2; ++attempt) {
        if (!waitForScreen(*saver, [](const Image& s) { const int row = lowestLitRow(s); return row >= 40 && row < 300; },
                           60000))
            break;
        saver->sendSignal(SIGSTOP);
        sleepMs(c.stoppedMs);
        const int stopped = lowestLitRow(x.captureScreen());
        const auto continued = Clock::now();
        saver->sendSignal(SIGCONT);
        sleepMs(c.watchedMs);
        // The server copies the pixels when asked; reading them takes long.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - continued).count();
        const int after = lowestLitRow(x.captureScreen());
        if (after < stopped)
            continue;  // a new bolt started meanwhile
        ++checked;
        // Up to one update shown late and one more taken at once, plus the
        // pace since the signal.
        EXPECT_LE(after - stopped, 2 * rowsPerUpdate + ms * rowsPerMs + 4)
            << "rows " << stopped << " to " << after << " in " << ms << " ms";
    }
    EXPECT_GE(checked, 1) << "no bolt was caught growing";
    expectCleanEnd(*saver);
}

// Quick: a burst would add 50 rows at once. Slow: one row an update, so
// racing shows as three times the pace for as long as the stall lasted;
// many bolts allowed, so none is dropped while it is watched.
INSTANTIATE_TEST_SUITE_P(WindowMode, ContinuedAfterAStop,
                         ::testing::Values(StopCase{"Quick", 2000, {"--count", "1", "--chance", "0"}, 700, 10},
                                           StopCase{"Slow", 50000, {"--count", "100", "--chance", "49"}, 1500, 700}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    std::vector<std::string> arguments;
    std::string named;  // what the message must name
};

TEST_F(Options, BadValuesAndUnknownOptionsEndAtOnceLeavingTheFileAlone) {
    const std::vector<BadCase> cases{
        {{"--count"}, "--count"},
        {{"--root", "--count"}, "--count"},
        {{"--count", "0"}, "--count"},
        {{"--count", "101"}, "--count"},
        {{"-count", "abc"}, "-count"},
        {{"--root", "--count", "3x"}, "--count"},
        {{"--count", "99999999999"}, "--count"},
        {{"--chance", "-2"}, "--chance"},
        {{"-chance", "1000"}, "-chance"},
        {{"--root", "--chance", ""}, "--chance"},
        {{"--delay", "99"}, "--delay"},
        {{"--root", "--delay", "100001"}, "--delay"},
        {{"--delay", "1e3", "--root"}, "--delay"},
        {{"--root", "--foo", "3"}, "--foo"},
        // An option's name is taken only with its dashes.
        {{"--root", "count", "3"}, "count"},
        {{"--foo"}, "--foo"},
        {{"-clear", "yes", "-root"}, "yes"},
        {{"/s", "--speed"}, "--speed"},
    };
    for (const bool withFile : {true, false}) {
        for (const BadCase& c : cases) {
            std::filesystem::remove(settingsFile());
            if (withFile)
                writeFile(settingsFile(), "xRes=800\n# no other keys: a good run would rewrite this\n");
            std::vector<std::string> command{builtProgram("fulmeno")};
            command.insert(command.end(), c.arguments.begin(), c.arguments.end());
            const ProcessResult result = runProcess(command, env(), xdg.path(), 10000);
            const std::string what = ::testing::PrintToString(c.arguments);
            EXPECT_EQ(result.exitCode, 1) << what;
            EXPECT_NE(result.err.find(c.named), std::string::npos) << what << ": " << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << what << ": " << result.err;
            if (withFile)
                EXPECT_EQ(readFile(settingsFile()), "xRes=800\n# no other keys: a good run would rewrite this\n")
                    << what;
            else
                EXPECT_FALSE(fileExists(settingsFile())) << what;
        }
    }
    EXPECT_EQ(x.captureScreen().litCount(), 0) << "something was drawn";
}

// What the command line sets, each option's value or "-" where it sets
// nothing; "error naming X" where it cannot be run.
std::string parsed(std::vector<std::string> arguments) {
    std::vector<char*> argv{const_cast<char*>("fulmeno")};
    for (std::string& word : arguments)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    try {
        const platform::PictureOptions o = platform::pictureOptionsFrom(static_cast<int>(argv.size()) - 1, argv.data());
        const auto text = [](const auto& value) {
            std::ostringstream out;
            if (value)
                out << *value;
            else
                out << "-";
            return out.str();
        };
        return "count " + text(o.count) + " chance " + text(o.chance) + " new " + text(o.newBoltsPerThousand) +
               " delay " + text(o.delayMicroseconds) + " clear " + text(o.clear);
    } catch (const platform::OptionError& error) {
        const std::string message = error.what();
        return "error: " + message.substr(0, message.find(' '));
    }
}

struct ParseCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string sets;
};

void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.name;
}

class ParsedOptions : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsedOptions, SetWhatTheyNameWithinTheirRangesTheLastOneWinning) {
    EXPECT_EQ(parsed(GetParam().arguments), GetParam().sets) << ::testing::PrintToString(GetParam().arguments);
}

// Both ends of every range are taken and the number past each is not; of
// two options that set the same thing the last one given wins.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, ParsedOptions,
    ::testing::Values(
        ParseCase{"CountLowest", {"--root", "--count", "1"}, "count 1 chance - new - delay - clear -"},
        ParseCase{"CountHighest", {"--root", "--count", "100"}, "count 100 chance - new - delay - clear -"},
        ParseCase{"CountBelow", {"--root", "--count", "0"}, "error: --count"},
        ParseCase{"CountAbove", {"--root", "--count", "101"}, "error: --count"},
        ParseCase{"ChanceLowest", {"--root", "--chance", "-1"}, "count - chance -1 new - delay - clear -"},
        ParseCase{"ChanceHighest", {"--root", "--chance", "999"}, "count - chance 999 new - delay - clear -"},
        ParseCase{"ChanceBelow", {"--root", "--chance", "-2"}, "error: --chance"},
        ParseCase{"ChanceAbove", {"--root", "--chance", "1000"}, "error: --chance"},
        ParseCase{"DelayLowest", {"--root", "--delay", "100"}, "count - chance - new - delay 100 clear -"},
        ParseCase{"DelayHighest", {"--root", "--delay", "100000"}, "count - chance - new - delay 100000 clear -"},
        ParseCase{"DelayBelow", {"--root", "--delay", "99"}, "error: --delay"},
        ParseCase{"DelayAbove", {"--root", "--delay", "100001"}, "error: --delay"},
        ParseCase{"SpeedSlowest", {"--root", "--speed", "1"}, "count - chance - new - delay 10000 clear -"},
        ParseCase{"SpeedDefault", {"--root", "--speed", "5"}, "count - chance - new - delay 1000 clear -"},
        ParseCase{"SpeedFastest", {"--root", "--speed", "9"}, "count - chance - new - delay 100 clear -"},
        ParseCase{"SpeedBelow", {"--root", "--speed", "0"}, "error: --speed"},
        ParseCase{"SpeedAbove", {"--root", "--speed", "10"}, "error: --speed"},
        ParseCase{"NewBoltsFewest", {"--root", "--new-bolts", "1"}, "count - chance - new 0.3 delay - clear -"},
        ParseCase{"NewBoltsDefault", {"--root", "--new-bolts", "3"}, "count - chance - new 3 delay - clear -"},
        ParseCase{"NewBoltsMost", {"--root", "--new-bolts", "8"}, "count - chance - new 1000 delay - clear -"},
        ParseCase{"NewBoltsBelow", {"--root", "--new-bolts", "0"}, "error: --new-bolts"},
        ParseCase{"NewBoltsAbove", {"--root", "--new-bolts", "9"}, "error: --new-bolts"},
        ParseCase{"SecondCountWins", {"--root", "--count", "3", "--count", "4"}, "count 4 chance - new - delay - clear -"},
        ParseCase{"ChanceAfterNewBoltsWins", {"--root", "--new-bolts", "2", "--chance", "5"},
                  "count - chance 5 new - delay - clear -"},
        ParseCase{"NewBoltsAfterChanceWins", {"--root", "--chance", "5", "--new-bolts", "2"},
                  "count - chance - new 1 delay - clear -"},
        ParseCase{"DelayAfterSpeedWins", {"--root", "--speed", "9", "--delay", "2000"},
                  "count - chance - new - delay 2000 clear -"},
        ParseCase{"SpeedAfterDelayWins", {"--root", "--delay", "2000", "--speed", "1"},
                  "count - chance - new - delay 10000 clear -"},
        ParseCase{"NoClearAfterClearWins", {"--root", "--clear", "--no-clear"}, "count - chance - new - delay - clear 0"},
        ParseCase{"AfterTheSaverSwitch", {"/s", "-count", "7", "-clear"}, "count 7 chance - new - delay - clear 1"},
        ParseCase{"AfterThePreviewHandle", {"/p", "1234", "--delay", "300"}, "count - chance - new - delay 300 clear -"},
        ParseCase{"MissingValueAfterTheSwitch", {"/s", "--count"}, "error: --count"}),
    [](const auto& info) { return std::string(info.param.name); });

// -count, -chance and -clear start with -c, the configuration switch.
TEST(OptionsFirst, MeanTheSaverNotTheConfiguration) {
    struct Case {
        std::vector<std::string> words;
        int mode;
    };
    for (const Case& c : std::vector<Case>{{{"-count", "3"}, 0},
                                           {{"-chance", "5"}, 0},
                                           {{"-clear"}, 0},
                                           {{"--clear"}, 0},
                                           {{"-c"}, 1},
                                           {{"-c:1234"}, 1},
                                           {{"-config"}, 1},
                                           {{"/c", "--count", "3"}, 1},
                                           {{"-p", "1234"}, 2}}) {
        std::vector<char*> argv{const_cast<char*>("fulmeno")};
        for (const std::string& word : c.words)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(ScreensaverBase::modeFromArguments(static_cast<int>(argv.size()) - 1, argv.data()), c.mode)
            << ::testing::PrintToString(c.words);
    }
}

// The full-screen saver takes them too: -chance as the first argument is
// not /c, and -1 keeps the screen black until Escape.
TEST_F(Options, FullScreenSaverTakesThemWithOneDashFirst) {
    writeFile(settingsFile(), busySettings);
    auto saver = start({"-chance", "-1"});
    const std::vector<Image> screens = watch(*saver, 15);
    ASSERT_EQ(screens.size(), 15u) << "ended early: " << saver->wait(1000).err;
    EXPECT_EQ(nothingDrawn(screens), "");
    for (int attempt = 0; attempt < 40 && saver->running(); ++attempt)
        holdKey(display.display(), "Escape", 250);
    const ProcessResult result = saver->wait(5000);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile(settingsFile()), busySettings);
}

struct Control {
    std::string id;
    std::string arg;  // with % for the value
    std::map<std::string, std::string> attributes;
};

std::map<std::string, std::string> attributesOf(const std::string& text) {
    std::map<std::string, std::string> attributes;
    const std::regex attribute("([a-z-]+)=\"([^\"]*)\"");
    for (std::sregex_iterator a(text.begin(), text.end(), attribute), end; a != end; ++a)
        attributes[(*a)[1]] = (*a)[2];
    return attributes;
}

// The number controls of the settings dialog's description, and each check
// box as a control without a value.
std::vector<Control> controlsOf(const std::string& xml) {
    std::vector<Control> controls;
    const std::regex number("<number([^>]*)/>");
    for (std::sregex_iterator it(xml.begin(), xml.end(), number), end; it != end; ++it) {
        const auto attributes = attributesOf((*it)[1]);
        controls.push_back({attributes.at("id"), attributes.at("arg"), attributes});
    }
    const std::regex boolean("<boolean([^>]*)/>");
    for (std::sregex_iterator it(xml.begin(), xml.end(), boolean), end; it != end; ++it) {
        const auto attributes = attributesOf((*it)[1]);
        controls.push_back({attributes.at("id"), attributes.at("arg-set"), attributes});
    }
    return controls;
}

bool isNumber(const Control& control) {
    return control.attributes.count("low") > 0;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// How a host turns the dialog's positions into a command line.
// xscreensaver: honours convert="invert" and leaves out a number at its
// default. xfce4-screensaver: passes every number as it stands, without
// inverting it, and drops a number whose value is 0.
enum class Host { XScreenSaver, Xfce };

std::vector<std::string> hostArguments(Host host, const std::vector<Control>& controls,
                                       const std::map<std::string, int>& positions) {
    std::vector<std::string> arguments{"--root"};
    for (const Control& control : controls) {
        const auto position = positions.find(control.id);
        if (!isNumber(control)) {
            if (position != positions.end() && position->second)
                for (const std::string& word : split(control.arg))
                    arguments.push_back(word);
            continue;
        }
        const int low = std::stoi(control.attributes.at("low"));
        const int high = std::stoi(control.attributes.at("high"));
        const int byDefault = std::stoi(control.attributes.at("default"));
        int value = position == positions.end() ? byDefault : position->second;
        if (host == Host::XScreenSaver) {
            if (value == byDefault)
                continue;
            if (control.attributes.count("convert") && control.attributes.at("convert") == "invert")
                value = low + high - value;
        } else if (value == 0) {
            continue;
        }
        std::string arg = control.arg;
        arg.replace(arg.find('%'), 1, std::to_string(value));
        for (const std::string& word : split(arg))
            arguments.push_back(word);
    }
    return arguments;
}

std::string describe(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& word : arguments)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

const std::string descriptionFile = FULMENO_SOURCE_DIR "/data/fulmeno.xml";

// Hosts that ignore convert="invert" or drop a 0 would run such a control
// the wrong way, or at another value than the dialog shows.
TEST(Description, NoControlDependsOnInversionOrOnAZeroBeingPassed) {
    const std::vector<Control> controls = controlsOf(readFile(descriptionFile));
    ASSERT_EQ(controls.size(), 4u);
    for (const Control& control : controls) {
        if (!isNumber(control))
            continue;
        EXPECT_EQ(control.attributes.count("convert"), 0u) << control.id;
        const int low = std::stoi(control.attributes.at("low"));
        const int high = std::stoi(control.attributes.at("high"));
        const int byDefault = std::stoi(control.attributes.at("default"));
        EXPECT_FALSE(low <= 0 && high >= 0) << control.id << ": 0 is in the range";
        // Well inside: a fifth of the travel or more from either end.
        EXPECT_GE((byDefault - low) * 5, high - low) << control.id;
        EXPECT_GE((high - byDefault) * 5, high - low) << control.id;
    }
}

class HostControls : public Options {
protected:
    // Tall, so that a bolt at the fastest speed is still caught growing.
    HostControls() : Options(160, 3000) { writeFile(settingsFile(), sevenDefaultKeys); }

    // Rows a second of one command line, measured once: the median growth
    // of the oldest bolt between screens taken every few tens of
    // milliseconds, each timed at the middle of its capture. A capture that
    // a loaded machine delays skews one pair, not the median.
    double speedOf(const std::vector<std::string>& arguments) {
        const auto known = speeds.find(arguments);
        if (known != speeds.end())
            return known->second;
        auto saver = start(arguments);
        std::vector<double> rates;
        int lastRow = -1;
        Clock::time_point lastTime;
        const auto end = Clock::now() + std::chrono::seconds(4);
        while (Clock::now() < end && saver->running()) {
            const auto before = Clock::now();
            const int row = lowestLitRow(x.captureScreen());
            const auto now = before + (Clock::now() - before) / 2;
            if (row > lastRow && lastRow >= 0)
                rates.push_back((row - lastRow) / std::chrono::duration<double>(now - lastTime).count());
            lastRow = row;
            lastTime = now;
            sleepMs(30);
        }
        expectCleanEnd(*saver, describe(arguments));
        if (rates.size() < 5)
            return speeds[arguments] = 0;
        std::nth_element(rates.begin(), rates.begin() + rates.size() / 2, rates.end());
        return speeds[arguments] = rates[rates.size() / 2];
    }

    std::map<std::vector<std::string>, double> speeds;
};

// What a command line sets, over the settings file's defaults (the
// fixture's file holds them): count, new bolts in thousandths, the pause
// between rows and the clear.
std::tuple<int, double, int, bool> effectiveOptions(std::vector<std::string> arguments) {
    std::vector<char*> argv{const_cast<char*>("fulmeno")};
    for (std::string& word : arguments)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const platform::PictureOptions options = platform::pictureOptionsFrom(static_cast<int>(argv.size()) - 1, argv.data());
    const double newBolts = options.newBoltsPerThousand ? *options.newBoltsPerThousand
                            : options.chance            ? std::clamp(*options.chance + 1, 0, 1000)
                                                        : 3;
    return {options.count.value_or(6), newBolts, options.delayMicroseconds.value_or(1000), options.clear.value_or(false)};
}

// Each control at its low, default and high position, the others at their
// defaults, as each host passes them: the same options in both, every
// command line runs, and the real program grows bolts faster towards
// "Fast". Speeds are measured once a position: a loaded machine slows the
// fastest runs too much to compare two of them closely, not tenfold.
TEST_F(HostControls, EveryPositionMeansTheSameInEveryHost) {
    const std::vector<Control> controls = controlsOf(readFile(descriptionFile));
    std::map<std::string, std::string> defaults;
    for (const Control& control : controls)
        if (isNumber(control))
            defaults[control.id] = control.attributes.at("default");
    EXPECT_EQ(defaults, (std::map<std::string, std::string>{{"count", "6"}, {"newbolts", "3"}, {"speed", "5"}}))
        << "the dialog's defaults must be the program's";
    for (const Control& control : controls) {
        const std::vector<std::string> places = isNumber(control) ? std::vector<std::string>{"low", "default", "high"}
                                                                  : std::vector<std::string>{"set"};
        std::vector<double> speedsByPlace;
        for (const std::string& place : places) {
            const int value = place == "set" ? 1 : std::stoi(control.attributes.at(place));
            const auto xscreensaver = hostArguments(Host::XScreenSaver, controls, {{control.id, value}});
            const auto xfce = hostArguments(Host::Xfce, controls, {{control.id, value}});
            EXPECT_EQ(effectiveOptions(xscreensaver), effectiveOptions(xfce))
                << control.id << " " << place << ": fulmeno " << describe(xscreensaver) << " against fulmeno "
                << describe(xfce);
            for (const auto& arguments : {xscreensaver, xfce}) {
                auto saver = start(arguments);
                sleepMs(300);
                if (!saver->running()) {
                    ADD_FAILURE() << "fulmeno " << describe(arguments) << ": " << saver->wait(1000).err;
                    continue;
                }
                expectCleanEnd(*saver, describe(arguments));
            }
            if (control.id != "speed")
                continue;
            speedsByPlace.push_back(speedOf(xfce));
            RecordProperty("rows_per_second_" + place, std::to_string(speedsByPlace.back()));
            ASSERT_GT(speedsByPlace.back(), 0) << "speed " << place << ": no bolt grew";
        }
        // Each position ten times the one before.
        for (std::size_t i = 1; i < speedsByPlace.size(); ++i)
            EXPECT_GT(speedsByPlace[i], 2 * speedsByPlace[i - 1])
                << "speed " << places[i] << " is not faster than " << places[i - 1];
    }
    EXPECT_EQ(readFile(settingsFile()), sevenDefaultKeys);
}

}  // namespace
