/*
 * Drives the lightning saver one frame at a time on an 800 by 600 virtual display and checks its
 * settings, triggers, bolts and drawing areas. A test usually writes a configuration file,
 * constructs the saver from it, calls drawFrame() and then reads the bolt pool, the back buffer or
 * the file. Input goes in through Allegro's globals key[] and mouse_b, which outlive a test and so
 * are reset around each one. The C random generator is shared too: construction seeds it from the
 * time, so a test that needs known draws must call srand() after making the saver.
 */
#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iterator>
#include <vector>

#include "FulmenoScreensaver.h"
#include "support/TestSupport.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Initialising a namespace-scope constant registers the display before main() runs the tests.
// GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto* const virtualDisplay =
    ::testing::AddGlobalTestEnvironment(new testsupport::VirtualDisplayEnvironment(800, 600));

// Gives the tests the frame operation without the loop around it.
class TestableFulmeno : public FulmenoScreensaver {
public:
    using FulmenoScreensaver::FulmenoScreensaver;
    using FulmenoScreensaver::drawFrame;
    using FulmenoScreensaver::drawingArea;
    using FulmenoScreensaver::drawingAreaCount;
    using FulmenoScreensaver::resetConfiguration;
};

// writeConfig() puts these lines ahead of a test's own keys. They stand in the order the saver
// writes its keys, and one test compares the file with this string byte for byte.
const char* const displayKeys = "bpp=0\nlaptopmode=0\nxRes=800\nyRes=600\n";

bool bufferIsBlack(BITMAP* bitmap) {
    for (int y = 0; y < bitmap->h; ++y)
        for (int x = 0; x < bitmap->w; ++x)
            if (getpixel(bitmap, x, y) != 0)
                return false;
    return true;
}

// Rows of the bitmap that hold at least one lit pixel.
int litRows(BITMAP* bitmap) {
    int rows = 0;
    for (int y = 0; y < bitmap->h; ++y)
        for (int x = 0; x < bitmap->w; ++x)
            if (getpixel(bitmap, x, y) != 0) {
                // A row counts once however many pixels are lit, so bolts side by side add no
                // rows: the result is the number of rows they cover together.
                ++rows;
                break;
            }
    return rows;
}

// GoogleTest builds a new fixture for each test, so the directory starts fresh and a test that
// never calls writeConfig() runs without a configuration file.
class Lightning : public ::testing::Test {
protected:
    // Allegro's X input thread may rewrite key[] from the real keyboard at any
    // event, so a held key is set again right before each frame.
    static void frameWithKeyA(TestableFulmeno& saver) {
        key[KEY_A] = 1;
        saver.drawFrame();
        // Released at once, so that a plain drawFrame() afterwards does not trigger another bolt.
        key[KEY_A] = 0;
    }

    void SetUp() override {
        key[KEY_A] = 0;
        mouse_b = 0;
    }
    void TearDown() override { SetUp(); }

    std::unique_ptr<TestableFulmeno> make(const std::string& switchArg) {
        // argv points into the strings of words, so words must be filled first and left alone
        // while argv is in use. The closing nullptr follows the convention of main() and is not
        // part of the count of 2.
        words = {"prog.scr", switchArg};
        argv = {words[0].data(), words[1].data(), nullptr};
        return std::make_unique<TestableFulmeno>(2, argv.data(), ini());
    }
    std::string ini() const { return dir.file("fulmeno.ini"); }
    void writeConfig(const std::string& extra) { writeFile(ini(), displayKeys + extra); }

    TempDir dir;
    std::vector<std::string> words;
    std::vector<char*> argv;
};

TEST_F(Lightning, NoFileGivesDefaultsAndWritesAllSevenKeys) {
    {
        // The inner scope destroys the saver before the file is read, so the comparison sees what
        // a whole run leaves behind.
        auto saver = make("/s");
        EXPECT_EQ(saver->getThunderList().getMaxThunders(), 6);
        EXPECT_EQ(saver->getChanceOfNewThunder(), 2);
        EXPECT_TRUE(saver->getThunderList().getThunders().empty());
    }
    EXPECT_EQ(readFile(ini()),
              "bpp=0\nchance_of_new_thunder=2\ndoClearEveryFrame=0\nlaptopmode=0\nnr_of_thunders=6\nxRes=800\nyRes=600\n");
}

TEST_F(Lightning, ConfigurationModeWithoutFileWritesItsKeysButNoShellKey) {
    auto saver = make("/c");
    saver.reset();
    // Compared with the /s run above, only doClearEveryFrame is absent.
    EXPECT_EQ(readFile(ini()), "bpp=0\nchance_of_new_thunder=2\nlaptopmode=0\nnr_of_thunders=6\nxRes=800\nyRes=600\n");
}

TEST_F(Lightning, MissingKeysAreFilledInMemoryOnly) {
    // The file exists but holds only the display keys, which is a different case from having no
    // file: the defaults then appear in the configuration object while the file keeps its exact
    // text.
    writeConfig("");
    {
        auto saver = make("/c");
        std::string value;
        EXPECT_TRUE(saver->getConfig().get("nr_of_thunders", value));
        EXPECT_EQ(value, "6");
        EXPECT_TRUE(saver->getConfig().get("chance_of_new_thunder", value));
        EXPECT_EQ(value, "2");
    }
    EXPECT_EQ(readFile(ini()), displayKeys);
}

TEST_F(Lightning, ReadsItsSettings) {
    writeConfig("nr_of_thunders=3\nchance_of_new_thunder=10\n");
    auto saver = make("/s");
    EXPECT_EQ(saver->getThunderList().getMaxThunders(), 3);
    EXPECT_EQ(saver->getChanceOfNewThunder(), 10);
}

TEST_F(Lightning, UnconvertibleSettingsKeepDefaultsAndAreNotRewritten) {
    writeConfig("nr_of_thunders=lots\nchance_of_new_thunder=often\n");
    auto saver = make("/c");
    EXPECT_EQ(saver->getThunderList().getMaxThunders(), 6);
    EXPECT_EQ(saver->getChanceOfNewThunder(), 2);
    // The pool works with 6, yet the configuration still holds the text that could not be
    // converted, so the user's entry is not replaced by the default.
    std::string value;
    saver->getConfig().get("nr_of_thunders", value);
    EXPECT_EQ(value, "lots");
}

TEST_F(Lightning, ListIsSizedToTheScreen) {
    writeConfig("");
    auto saver = make("/s");
    EXPECT_EQ(Thunder::width, 800);
    EXPECT_EQ(Thunder::height, 600);
}

TEST_F(Lightning, ResetConfigurationWritesTheLightningDefaults) {
    writeConfig("nr_of_thunders=3\nchance_of_new_thunder=10\ndoClearEveryFrame=1\n");
    auto saver = make("/c");
    testing::internal::CaptureStderr();
    saver->resetConfiguration();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "AllegroScreensaver::resetConfiguration()\n");
    // A reset sets the chance to 6, whereas a missing key gives 2; the two defaults are separate
    // values. The reset also overwrites the 3, 10 and 1 from the file.
    EXPECT_EQ(saver->getConfig().getEntries(),
              (std::map<std::string, std::string>{{"bpp", "0"},
                                                  {"chance_of_new_thunder", "6"},
                                                  {"doClearEveryFrame", "0"},
                                                  {"laptopmode", "0"},
                                                  {"nr_of_thunders", "6"},
                                                  {"xRes", "800"},
                                                  {"yRes", "600"}}));
}

TEST_F(Lightning, NoBoltBeforeATriggerWhenTheRandomTriggerIsOff) {
    // rand() % 1000 is never below 0, so a chance of -1 is never reached and bolts come only from
    // the key or the button.
    writeConfig("chance_of_new_thunder=-1\n");
    auto saver = make("/s");
    for (int frame = 0; frame < 200; ++frame)
        saver->drawFrame();
    EXPECT_TRUE(saver->getThunderList().getThunders().empty());
    EXPECT_TRUE(bufferIsBlack(saver->getBackBuffer()));
}

TEST_F(Lightning, AlwaysFiringRandomTriggerAddsABoltEveryFrame) {
    // The largest draw is 999, so a chance of 1000 fires in each frame. The pool of 50 leaves room
    // for all five bolts, and none of them can finish its 600 rows in that time, so the size
    // equals the frame number.
    writeConfig("chance_of_new_thunder=1000\nnr_of_thunders=50\n");
    auto saver = make("/s");
    for (size_t frame = 1; frame <= 5; ++frame) {
        saver->drawFrame();
        EXPECT_EQ(saver->getThunderList().getThunders().size(), frame);
    }
}

TEST_F(Lightning, HeldKeyOrButtonTriggersOncePerFrameWithAPause) {
    writeConfig("chance_of_new_thunder=-1\nnr_of_thunders=50\n");
    auto saver = make("/s");
    const struct {
        bool keyA;
        bool button;
    } inputs[] = {{true, false}, {false, true}, {true, true}};
    // Counts one bolt per input, including the case with key and button together: after the three
    // inputs the pool must hold 3, not 4.
    size_t expectedBolts = 0;
    for (const auto& input : inputs) {
        key[KEY_A] = input.keyA;
        mouse_b = input.button ? 1 : 0;
        const auto start = std::chrono::steady_clock::now();
        saver->drawFrame();
        // Only a lower bound is checked, because a loaded machine may take longer than the pause
        // itself.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
        EXPECT_EQ(saver->getThunderList().getThunders().size(), ++expectedBolts)
            << "key " << input.keyA << " button " << input.button;
    }
    key[KEY_A] = 0;
    mouse_b = 2;  // the right button starts nothing
    saver->drawFrame();
    EXPECT_EQ(saver->getThunderList().getThunders().size(), expectedBolts);
}

TEST_F(Lightning, ManualAndRandomTriggerInOneFrameAddTwoBolts) {
    // A draw of 999 still counts as at most the chance, so the random trigger fires in the same
    // frame as the key. The default pool of 6 has room for both bolts.
    writeConfig("chance_of_new_thunder=999\n");
    auto saver = make("/s");
    frameWithKeyA(*saver);
    EXPECT_EQ(saver->getThunderList().getThunders().size(), 2u);
}

TEST_F(Lightning, TriggerOnAFullPoolRedrawsTheOthersAndShowsTheNewBoltNextFrame) {
    writeConfig("chance_of_new_thunder=-1\n");
    auto saver = make("/s");
    // This has to follow make(), since the constructor seeds the generator again. Paths that left
    // the screen would leave rows dark and upset the row count below.
    srand(1);  // a known set of paths, all well inside the screen for these rows
    for (int i = 0; i < 6; ++i)
        frameWithKeyA(*saver);
    for (int i = 0; i < 20; ++i)
        saver->drawFrame();
    const Thunder* oldest = saver->getThunderList().getThunders().front();
    // The sixth bolt takes its first step in the frame that starts it and one more in each of the
    // 20 plain frames, which makes 21. The second bolt started four frames earlier and stands at
    // 25.
    const size_t newestSteps = saver->getThunderList().getThunders().back()->stepsTaken();
    ASSERT_EQ(newestSteps, 21u);

    frameWithKeyA(*saver);
    const auto& bolts = saver->getThunderList().getThunders();
    ASSERT_EQ(bolts.size(), 6u);
    // Only the address is compared; the bolt that had to make room is not read again.
    EXPECT_NE(bolts.front(), oldest);
    EXPECT_EQ(bolts.back()->stepsTaken(), 1u);
    // The cleared frame shows the other five replayed, the new bolt not yet.
    // The second oldest has passed four rows more than the newest.
    EXPECT_EQ(litRows(saver->getBackBuffer()), static_cast<int>(newestSteps + 4));
    saver->drawFrame();
    // The list starts with the point of row 0, so its second point belongs to row 1. By then red
    // and green are one below the full white of the first row, while blue is unchanged.
    const Thunder::Point& second = *std::next(bolts.back()->getPoints().begin());
    EXPECT_EQ(getpixel(saver->getBackBuffer(), second.x, 1), makecol(254, 254, 255));
}

TEST_F(Lightning, FrameInWhichABoltFinishesIsBlackAndTheNextShowsAllAgain) {
    writeConfig("chance_of_new_thunder=-1\n");
    auto saver = make("/s");
    frameWithKeyA(*saver);
    // The trigger frame's redraw replays nothing, so rows grow from the next
    // frame on; a walk that wanders off the screen leaves its rows dark.
    const Thunder* bolt = saver->getThunderList().getThunders().front();
    // Copied, because the bolt is replaced once it finishes, and indexed by frame below: frame n
    // draws the point of row n.
    const std::vector<Thunder::Point> path(bolt->getPoints().begin(), bolt->getPoints().end());
    int visibleRows = 0;
    for (int frame = 1; frame < 600; ++frame) {
        saver->drawFrame();
        // A run reaches two columns to either side of its point, so x = -2 still lights column 0
        // and x = 801 still lights column 799. Beyond that the row stays dark and the count does
        // not grow.
        visibleRows += path[frame].x >= -2 && path[frame].x <= 801 ? 1 : 0;
        ASSERT_EQ(litRows(saver->getBackBuffer()), visibleRows) << frame;
    }
    // One step came from the trigger frame and 599 from the loop, so the bolt has used up its 600
    // points and the next frame ends it.
    EXPECT_EQ(bolt->stepsTaken(), 600u);
    saver->drawFrame();
    EXPECT_TRUE(bufferIsBlack(saver->getBackBuffer()));
    ASSERT_EQ(saver->getThunderList().getThunders().size(), 1u);
    // With the random trigger off and no key held, this new bolt can only be the successor of the
    // finished one. Its first row appears a frame later, when the pending redraw replays it.
    EXPECT_EQ(saver->getThunderList().getThunders().front()->stepsTaken(), 1u);
    EXPECT_TRUE(saver->getThunderList().getRedraw());
    saver->drawFrame();
    EXPECT_EQ(litRows(saver->getBackBuffer()), 1);
    const Thunder::Point& first = saver->getThunderList().getThunders().front()->getPoints().front();
    EXPECT_EQ(getpixel(saver->getBackBuffer(), first.x, 0), makecol(255, 255, 255));
}

// The random trigger draws rand() % 1000 once per frame and fires when that
// is at most the chance. A seed whose first draw is neither 0 nor 999 lets
// the chance sit on either side of it.
unsigned seedWithInnerFirstDraw(int& firstDraw) {
    // Only draws of 0 and 999 are turned away, so the search ends after very few seeds. The caller
    // must seed again with the result, as the draw has been used up here.
    for (unsigned seed = 1;; ++seed) {
        srand(seed);
        firstDraw = rand() % 1000;
        if (firstDraw > 0 && firstDraw < 999)
            return seed;
    }
}

TEST_F(Lightning, RandomTriggerFiresUpToAndAtItsChance) {
    int firstDraw = 0;
    const unsigned seed = seedWithInnerFirstDraw(firstDraw);
    const struct {
        int chance;
        bool fires;
    } cases[] = {{firstDraw - 1, false}, {firstDraw, true}, {firstDraw + 1, true}};
    for (const auto& [chance, fires] : cases) {
        writeConfig("chance_of_new_thunder=" + std::to_string(chance) + "\n");
        auto saver = make("/s");
        // Seeded after construction and right before the frame, so that the trigger gets the very
        // number the search found.
        srand(seed);
        saver->drawFrame();
        EXPECT_EQ(saver->getThunderList().getThunders().size(), fires ? 1u : 0u)
            << "draw " << firstDraw << ", chance " << chance;
    }
}

// Outputs of a compositor come and go while it runs: areas are added after
// the first (the 800x600 screen here) and one is removed. Every area left
// must be the same bitmap as before, and its pool must keep its bolts and
// make new ones of that area's size.
struct AreaSize {
    int width;
    int height;
};

struct OutputsComeAndGo {
    const char* name;
    std::vector<AreaSize> added;
    // An index that counts the first screen as 0, so 1 is the first added area. heightsLeft lists
    // the survivors in their order after the removal.
    int removed;  // -1 for none
    std::vector<int> heightsLeft;
};

class AreasOfOutputs : public Lightning, public ::testing::WithParamInterface<OutputsComeAndGo> {};

TEST_P(AreasOfOutputs, EachAreaKeepsItsBitmapAndItsPoolOfItsOwnSize) {
    const OutputsComeAndGo& change = GetParam();
    writeConfig("chance_of_new_thunder=-1\nnr_of_thunders=50\n");
    auto saver = make("/s");
    platform::AreaHost& host = *saver;
    for (const AreaSize& size : change.added)
        host.addArea(size.width, size.height);
    frameWithKeyA(*saver);  // one bolt on every area
    // Bitmaps and bolts are noted before the removal. Erasing the same index from both lists then
    // lines them up with the areas that move down to close the gap.
    std::vector<BITMAP*> bitmaps;
    for (int area = 0; area < saver->drawingAreaCount(); ++area)
        bitmaps.push_back(saver->drawingArea(area));
    std::vector<const Thunder*> bolts;
    for (int area = 0; area < saver->getThunderListCount(); ++area)
        bolts.push_back(saver->getThunderList(area).getThunders().front());
    if (change.removed >= 0) {
        host.removeArea(change.removed);
        bitmaps.erase(bitmaps.begin() + change.removed);
        bolts.erase(bolts.begin() + change.removed);
    }
    // This bolt is made after the change, so its number of points shows whether the pool still
    // uses the height of its own area.
    frameWithKeyA(*saver);  // and a second one

    // Asserted rather than expected, because the loop below indexes heightsLeft and bitmaps by
    // area.
    ASSERT_EQ(saver->drawingAreaCount(), static_cast<int>(change.heightsLeft.size()));
    ASSERT_EQ(saver->getThunderListCount(), saver->drawingAreaCount());
    for (int area = 0; area < saver->drawingAreaCount(); ++area) {
        const int height = change.heightsLeft[area];
        EXPECT_EQ(saver->drawingArea(area), bitmaps[area]) << "area " << area << " is another area's bitmap";
        EXPECT_EQ(saver->drawingArea(area)->h, height) << "area " << area;
        const auto& pool = saver->getThunderList(area).getThunders();
        ASSERT_EQ(pool.size(), 2u) << "area " << area;
        EXPECT_EQ(pool.front(), bolts[area]) << "area " << area << " lost its bolt";
        for (const Thunder* bolt : pool)
            EXPECT_EQ(bolt->getPoints().size(), static_cast<size_t>(height)) << "a bolt of area " << area;
    }
}

// The three heights differ, so a pool or bitmap taken from a neighbour cannot pass. Removing index
// 1 from 600, 480 and 200, for instance, must leave 600 and 200.
INSTANTIATE_TEST_SUITE_P(
    Lightning, AreasOfOutputs,
    ::testing::Values(OutputsComeAndGo{"OutputsAddedOfOtherSizes", {{640, 480}, {320, 200}}, -1, {600, 480, 200}},
                      OutputsComeAndGo{"MiddleOutputRemoved", {{640, 480}, {320, 200}}, 1, {600, 200}},
                      OutputsComeAndGo{"FirstOutputRemoved", {{640, 480}, {320, 200}}, 0, {480, 200}},
                      OutputsComeAndGo{"LastOutputRemoved", {{640, 480}, {320, 200}}, 2, {600, 480}}),
    [](const ::testing::TestParamInfo<OutputsComeAndGo>& info) { return std::string(info.param.name); });

// --new-bolts 1 is 0.3 in a thousand: a draw of rand() % 1000 below 0 never
// fires, so a draw of 0 takes a second one, which fires below 0.3.
struct SecondDrawCase {
    const char* name;
    int firstDraw;
    bool secondBelowTheFraction;
    bool fires;
};

// A seed whose first two numbers fit the case.
unsigned seedFor(const SecondDrawCase& c) {
    // Repeats the saver's two draws in their order for one seed after another. The rarest case, 0
    // followed by a number below 0.3, turns up about three times in ten thousand seeds, so this
    // takes longer than the search above.
    for (unsigned seed = 1;; ++seed) {
        srand(seed);
        const int first = rand() % 1000;
        // Adding 1.0 makes the sum a double, which avoids integer overflow where RAND_MAX is the
        // largest int and keeps the quotient below 1.
        const bool below = rand() / (RAND_MAX + 1.0) < 0.3;
        if (first == c.firstDraw && below == c.secondBelowTheFraction)
            return seed;
    }
}

TEST_F(Lightning, FractionOfAThousandthFiresOnASecondDraw) {
    // The command line has to win over this 2. With a chance of 2 in force, draws of 0 and 1 would
    // both fire at once, and the last two cases would each get a bolt they must not have.
    writeConfig("chance_of_new_thunder=2\n");
    const SecondDrawCase cases[] = {{"ZeroThenBelow", 0, true, true},
                                    {"ZeroThenAbove", 0, false, false},
                                    {"OneThenBelow", 1, true, false}};
    for (const SecondDrawCase& c : cases) {
        // Built by hand since make() passes only one switch. argv is taken again in each round
        // because assigning words may move the strings.
        words = {"prog.scr", "/s", "--new-bolts", "1"};
        argv = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), nullptr};
        TestableFulmeno saver(4, argv.data(), ini());
        srand(seedFor(c));
        saver.drawFrame();
        EXPECT_EQ(saver.getThunderList().getThunders().size(), c.fires ? 1u : 0u) << c.name;
    }
}

// Without a new seed every run would show the same bolts.
TEST_F(Lightning, ConstructionSeedsTheGeneratorWithTheTime) {
    writeConfig("");
    // A fixed state to start from: if construction did not seed, the numbers drawn below would
    // continue the sequence of seed 1.
    srand(1);
    const time_t before = time(nullptr);
    auto saver = make("/s");
    const time_t after = time(nullptr);
    // Drawn before the loop, whose srand() calls would otherwise replace the state left by the
    // constructor. Three numbers make a chance match with a wrong seed unlikely.
    const int drawn[] = {rand(), rand(), rand()};
    bool matchesATimeSeed = false;
    // The clock may pass into the next second during construction, so each second from before to
    // after is tried as the seed and one match is enough.
    for (time_t seconds = before; seconds <= after; ++seconds) {
        srand(static_cast<unsigned>(seconds));
        const int expected[] = {rand(), rand(), rand()};
        matchesATimeSeed = matchesATimeSeed || std::equal(std::begin(drawn), std::end(drawn), std::begin(expected));
    }
    EXPECT_TRUE(matchesATimeSeed);
}

}  // namespace
