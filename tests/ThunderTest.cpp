/*
 * Checks the lightning bolts and the pool that keeps them, by drawing into memory bitmaps and
 * reading the pixels back. A Thunder lays out its whole path when constructed, using the current
 * screen size and rand(), and each draw() then advances it by one step. A ThunderList draws its
 * bolts once per update() and replaces those that finish. The screen size is static state shared
 * between tests, so each test sets it, by useScreen() or by building a list, before it makes a
 * bolt. Tests that predict a path also fix the random seed first.
 */
#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ThunderList.h"
#include "support/TestSupport.h"

namespace {

// Memory bitmaps need Allegro started but no display.
class AllegroMemory : public ::testing::Environment {
public:
    void SetUp() override {
        // SYSTEM_NONE starts the library without a graphics driver. Passing atexit lets Allegro
        // register its own shutdown.
        ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0);
        // create_bitmap and makecol both follow the current colour depth, so it must be set before
        // a bitmap or a bolt is made.
        set_color_depth(32);
    }
};
// The variable exists so that registration happens during static initialisation, before the tests
// run. GoogleTest takes ownership of the environment and deletes it.
const auto* const allegroMemory = ::testing::AddGlobalTestEnvironment(new AllegroMemory);

struct BitmapDeleter {
    void operator()(BITMAP* bitmap) const { destroy_bitmap(bitmap); }
};
using Bitmap = std::unique_ptr<BITMAP, BitmapDeleter>;

Bitmap blankBitmap(int width, int height) {
    Bitmap bitmap(create_bitmap(width, height));
    // create_bitmap leaves the pixels undefined, so without this litPixels() could report
    // leftovers.
    clear_bitmap(bitmap.get());
    return bitmap;
}

// Pixels that are not black, as (x, y) pairs in row order.
std::vector<std::pair<int, int>> litPixels(BITMAP* bitmap) {
    std::vector<std::pair<int, int>> lit;
    // Rows form the outer loop, so the pairs come out by y and then x, the order that runOf() and
    // the expected lists follow. Bolt colours have full blue and are never black, so a plotted
    // pixel cannot be missed.
    for (int y = 0; y < bitmap->h; ++y)
        for (int x = 0; x < bitmap->w; ++x)
            if (getpixel(bitmap, x, y) != 0)
                lit.emplace_back(x, y);
    return lit;
}

std::vector<Thunder::Point> pointsOf(const Thunder& thunder) {
    // Returns a copy, so the points stay valid when the bolt was a temporary, as in
    // pointsOf(Thunder()).
    return {thunder.getPoints().begin(), thunder.getPoints().end()};
}

// Sets the screen size every new bolt uses, as the pool does.
void useScreen(int width, int height) {
    // The maximum of 0 keeps this list empty. The size it sets stays in force after the list is
    // destroyed.
    ThunderList sizeSetter(0, width, height);
}

// The five-pixel run of a point, clipped to the bitmap.
std::vector<std::pair<int, int>> runOf(const Thunder::Point& point, int bitmapWidth) {
    std::vector<std::pair<int, int>> run;
    // A point at x = 0 in a 40-pixel bitmap gives columns 0, 1 and 2, since -2 and -1 are cut off.
    // A point far enough outside gives an empty run.
    for (int x = point.x - 2; x <= point.x + 2; ++x)
        if (x >= 0 && x < bitmapWidth)
            run.emplace_back(x, point.y);
    return run;
}

TEST(Thunder, PathIsAOneRowPerPointRandomWalk) {
    useScreen(800, 600);
    // Several seeds are tried, because a single walk could meet the limits by chance. Only the
    // first column is held to the screen; later points may wander past its edges.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        srand(seed);
        Thunder thunder;
        const auto points = pointsOf(thunder);
        ASSERT_EQ(points.size(), 600u);
        EXPECT_GE(points[0].x, 0);
        EXPECT_LT(points[0].x, 800);
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(points[i].y, static_cast<int>(i));
            if (i > 0) {
                EXPECT_LE(std::abs(points[i].x - points[i - 1].x), 1);
            }
        }
        EXPECT_FALSE(thunder.isFinished());
        EXPECT_EQ(thunder.stepsTaken(), 0u);
    }
}

TEST(Thunder, UsesOneRandomNumberForTheStartAndOnePerRow) {
    useScreen(50, 40);
    srand(7);
    // Draws the numbers in the order the constructor must use them: one for the start column, then
    // one for each of the 40 rows.
    const int startColumn = rand() % 50;
    std::vector<int> steps;
    for (int row = 0; row < 40; ++row)
        steps.push_back(rand() % 3);
    const int nextAfterBolt = rand();

    srand(7);
    Thunder thunder;
    // Equal only if the bolt took exactly 41 numbers. One more or one fewer would shift the
    // sequence.
    EXPECT_EQ(rand(), nextAfterBolt);
    int x = startColumn;
    const auto points = pointsOf(thunder);
    for (int row = 0; row < 40; ++row) {
        EXPECT_EQ(points[row].x, x) << "row " << row;
        // A step of 0 moves right, 2 moves left and 1 keeps the column. The number taken for the
        // last row is used up without moving a point.
        x += steps[row] == 0 ? 1 : steps[row] == 2 ? -1 : 0;
    }
}

TEST(Thunder, FadesFromWhiteToPureBlue) {
    useScreen(800, 600);
    const auto points = pointsOf(Thunder());
    EXPECT_EQ(points[0].color, makecol(255, 255, 255));
    EXPECT_EQ(points[1].color, makecol(254, 254, 255));
    EXPECT_EQ(points[254].color, makecol(1, 1, 255));
    EXPECT_EQ(points[255].color, makecol(0, 0, 255));
    EXPECT_EQ(points[599].color, makecol(0, 0, 255));
    // Red and green fall by one per row and stop at zero while blue stays full. Row 100 is (155,
    // 155, 255), and from row 255 on the colour no longer changes.
    for (int y = 0; y < 600; ++y)
        EXPECT_EQ(points[y].color, makecol(std::max(255 - y, 0), std::max(255 - y, 0), 255)) << y;
}

TEST(Thunder, ProgressiveCallsPlotOneFivePixelRunEach) {
    useScreen(40, 30);
    Thunder thunder;
    const auto points = pointsOf(thunder);
    Bitmap bitmap = blankBitmap(40, 30);
    for (int call = 1; call <= 30; ++call) {
        // Clearing before each call leaves only that call's run in the bitmap, so a call that also
        // repainted earlier rows would fail.
        clear_bitmap(bitmap.get());
        thunder.draw(bitmap.get(), false);
        const Thunder::Point& point = points[call - 1];
        EXPECT_EQ(litPixels(bitmap.get()), runOf(point, 40)) << "call " << call;
        for (const auto& [x, y] : runOf(point, 40))
            EXPECT_EQ(getpixel(bitmap.get(), x, y), point.color);
        EXPECT_FALSE(thunder.isFinished());
    }
    clear_bitmap(bitmap.get());
    // Plotting the last row does not finish the bolt. Call 31 of a 30-row bolt draws nothing and
    // marks it finished.
    thunder.draw(bitmap.get(), false);
    EXPECT_TRUE(litPixels(bitmap.get()).empty());
    EXPECT_TRUE(thunder.isFinished());
}

TEST(Thunder, RedrawAllReplaysOnlyThePointsPassed) {
    useScreen(40, 30);
    Thunder thunder;
    const auto points = pointsOf(thunder);
    Bitmap bitmap = blankBitmap(40, 30);

    // A redraw replays the points passed before this call, which is none here, and still counts as
    // a step. Row 0 is therefore passed without being plotted.
    thunder.draw(bitmap.get(), true);
    EXPECT_TRUE(litPixels(bitmap.get()).empty()) << "nothing passed yet";
    EXPECT_EQ(thunder.stepsTaken(), 1u);

    thunder.draw(bitmap.get(), false);
    EXPECT_EQ(litPixels(bitmap.get()), runOf(points[1], 40)) << "the progressive call plots row 1, not row 0";

    // Two steps are already taken, so these eight bring the count to 10. The redraw that follows
    // replays rows 0 to 9 and makes it 11.
    for (int i = 0; i < 8; ++i)
        thunder.draw(bitmap.get(), false);
    clear_bitmap(bitmap.get());
    thunder.draw(bitmap.get(), true);
    std::vector<std::pair<int, int>> expected;
    for (int row = 0; row < 10; ++row) {
        const auto run = runOf(points[row], 40);
        expected.insert(expected.end(), run.begin(), run.end());
    }
    // Compares by row first, because a pair's own order would put the column first and not match
    // litPixels().
    std::sort(expected.begin(), expected.end(), [](auto a, auto b) { return std::make_pair(a.second, a.first) < std::make_pair(b.second, b.first); });
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(litPixels(bitmap.get()), expected);
    EXPECT_EQ(thunder.stepsTaken(), 11u);
}

TEST(Thunder, LivesHeightPlusOneCallsWhateverTheMix) {
    useScreen(20, 12);
    Bitmap bitmap = blankBitmap(20, 12);
    for (const bool redrawEveryOther : {false, true}) {
        Thunder thunder;
        for (int call = 1; call <= 12; ++call) {
            // Both kinds of call advance the bolt by one step. With 12 rows, calls 1 to 12 leave
            // it unfinished and call 13 ends it, so full redraws do not change a bolt's lifetime.
            thunder.draw(bitmap.get(), redrawEveryOther && call % 2 == 0);
            EXPECT_FALSE(thunder.isFinished()) << call;
        }
        thunder.draw(bitmap.get(), false);
        EXPECT_TRUE(thunder.isFinished());
    }
}

TEST(Thunder, SingleRowBolt) {
    useScreen(1, 1);
    Thunder thunder;
    const auto points = pointsOf(thunder);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].x, 0);
    EXPECT_EQ(points[0].y, 0);
    // The bitmap is wider than the one-column screen, which shows that the run is clipped to the
    // bitmap and not to the screen size.
    Bitmap bitmap = blankBitmap(5, 1);
    thunder.draw(bitmap.get(), false);
    EXPECT_EQ(litPixels(bitmap.get()), (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_FALSE(thunder.isFinished());
    thunder.draw(bitmap.get(), false);
    EXPECT_TRUE(thunder.isFinished());
}

TEST(Thunder, PointsLeftOfTheBitmapAreClipped) {
    // A seed whose walk steps left from column 0 puts row 1 at x = -1.
    useScreen(1, 2);
    unsigned seed = 1;
    for (;; ++seed) {
        srand(seed);
        // Skips the number used for the start column, which is 0 on a one-column screen whatever
        // is drawn. The next number decides the step to row 1, and a remainder of 2 means left.
        rand();
        if (rand() % 3 == 2)
            break;
    }
    srand(seed);
    Thunder thunder;
    ASSERT_EQ(pointsOf(thunder)[1].x, -1);

    // Draw into a window of a larger bitmap: nothing may land beside it.
    Bitmap parent = blankBitmap(12, 2);
    // The window shares the parent's pixels from column 4 on, so a write left of its edge would
    // show up in the parent. Being declared after the parent, it is destroyed first, as a
    // sub-bitmap must be.
    Bitmap window(create_sub_bitmap(parent.get(), 4, 0, 6, 2));
    thunder.draw(window.get(), false);
    thunder.draw(window.get(), false);
    // Row 0 covers window columns 0 to 2, which are parent columns 4 to 6. Row 1 is centred on -1
    // and covers -3 to 1, so only window columns 0 and 1 remain, at 4 and 5.
    EXPECT_EQ(litPixels(parent.get()), (std::vector<std::pair<int, int>>{{4, 0}, {5, 0}, {6, 0}, {4, 1}, {5, 1}}));
}

TEST(Thunder, NoColumnsOrNoRowsGiveNoPoints) {
    for (const auto& [width, height] : {std::pair{0, 10}, std::pair{-3, 10}, std::pair{10, 0}, std::pair{10, -1}}) {
        useScreen(width, height);
        Thunder thunder;
        EXPECT_TRUE(thunder.getPoints().empty());
        Bitmap bitmap = blankBitmap(4, 4);
        // A bolt without points finishes on its first draw, even when the height alone would allow
        // ten rows.
        thunder.draw(bitmap.get(), false);
        EXPECT_TRUE(thunder.isFinished());
        EXPECT_TRUE(litPixels(bitmap.get()).empty());
    }
}

TEST(Thunder, ThicknessIsThree) {
    EXPECT_EQ(Thunder::thickness, 3);
}

std::vector<const Thunder*> bolts(const ThunderList& list) {
    // Gives the bolts' addresses, oldest first, so that tests can check identity and order. An
    // address may be followed only while its bolt is still in the pool.
    return {list.getThunders().begin(), list.getThunders().end()};
}

TEST(ThunderList, StartsEmptyAndAsksForARedraw) {
    ThunderList list(6, 40, 30);
    EXPECT_TRUE(list.getThunders().empty());
    EXPECT_TRUE(list.getRedraw());
    Bitmap bitmap = blankBitmap(40, 30);
    // The result tells whether a bolt finished in this update. The call also uses up the redraw
    // request that a new list starts with.
    EXPECT_FALSE(list.update(bitmap.get()));
    EXPECT_FALSE(list.getRedraw());
    EXPECT_TRUE(litPixels(bitmap.get()).empty());
}

TEST(ThunderList, SetsTheScreenSizeForEveryBolt) {
    ThunderList list(6, 800, 600);
    EXPECT_EQ(Thunder::width, 800);
    EXPECT_EQ(Thunder::height, 600);
    list.add();
    EXPECT_EQ(list.getThunders().front()->getPoints().size(), 600u);
}

TEST(ThunderList, FullPoolDropsTheOldest) {
    ThunderList list(6, 40, 30);
    std::vector<const Thunder*> added;
    for (int i = 0; i < 6; ++i) {
        list.add();
        added.push_back(list.getThunders().back());
    }
    EXPECT_EQ(bolts(list), added);
    // The seventh bolt pushes out the first, so the pool keeps its maximum of six with the newest
    // at the back.
    list.add();
    const Thunder* newest = list.getThunders().back();
    EXPECT_EQ(list.getThunders().size(), 6u);
    EXPECT_EQ(bolts(list), (std::vector<const Thunder*>{added[1], added[2], added[3], added[4], added[5], newest}));
}

TEST(ThunderList, ZeroOrNegativeMaximumKeepsThePoolEmpty) {
    for (const int maximum : {0, -1, -100}) {
        ThunderList list(maximum, 40, 30);
        Bitmap bitmap = blankBitmap(40, 30);
        for (int i = 0; i < 5; ++i) {
            // Adding must leave the pool empty here. Dropping the oldest and then inserting would
            // end with one bolt.
            list.add();
            EXPECT_TRUE(list.getThunders().empty()) << maximum;
            EXPECT_FALSE(list.update(bitmap.get()));
        }
    }
}

TEST(ThunderList, RemoveOldestOnEmptyListDoesNothing) {
    ThunderList list(6, 40, 30);
    list.removeOldest();
    EXPECT_TRUE(list.getThunders().empty());
}

TEST(ThunderList, FinishedBoltIsReplacedAndDrawnOnceInTheSameUpdate) {
    ThunderList list(6, 40, 3);
    Bitmap bitmap = blankBitmap(40, 3);
    list.add();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(list.update(bitmap.get()));
    // Three updates pass the three rows and the fourth finishes the bolt. Its replacement is drawn
    // in that same update, so the count is 1 and not 0.
    EXPECT_TRUE(list.update(bitmap.get()));
    ASSERT_EQ(list.getThunders().size(), 1u);
    EXPECT_EQ(list.getThunders().front()->stepsTaken(), 1u) << "a new bolt, drawn once";
}

TEST(ThunderList, OthersGetExactlyOneDrawWhenTheFirstFinishes) {
    ThunderList list(6, 40, 2);
    Bitmap bitmap = blankBitmap(40, 2);
    list.add();
    list.update(bitmap.get());
    list.add();
    list.update(bitmap.get());
    list.add();
    // With two rows a bolt finishes on its third draw. The bolts have now had two, one and no
    // draws, so only the first finishes in the next update.
    auto before = bolts(list);
    EXPECT_TRUE(list.update(bitmap.get()));
    auto after = bolts(list);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[1]);
    EXPECT_EQ(after[1], before[2]);
    // Counts of 2, 1 and 1 show that removing the first bolt made the loop neither skip its
    // neighbour nor draw it twice. The replacement sits at the back.
    EXPECT_EQ(after[0]->stepsTaken(), 2u);
    EXPECT_EQ(after[1]->stepsTaken(), 1u);
    EXPECT_EQ(after[2]->stepsTaken(), 1u);
}

TEST(ThunderList, ReplacementOfTheLastBoltIsStillReached) {
    ThunderList list(6, 40, 5);
    Bitmap bitmap = blankBitmap(40, 5);
    list.add();
    const Thunder* older = list.getThunders().front();
    // The older bolt keeps its five rows, so the newer one finishes first, on its second draw.
    // This covers a removal at the end of the pool, where the loop has to go on to the bolt just
    // appended.
    Thunder::height = 1;  // the next bolt has a single row
    list.add();
    EXPECT_FALSE(list.update(bitmap.get()));
    EXPECT_TRUE(list.update(bitmap.get()));
    auto after = bolts(list);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], older);
    EXPECT_EQ(older->stepsTaken(), 2u);
    EXPECT_EQ(after[1]->stepsTaken(), 1u);
    EXPECT_EQ(after[1]->getPoints().size(), 1u);
}

// One list per monitor: each list's bolts, replacements included, have the
// size of its own monitor, whichever list was built or used last.
TEST(ThunderList, ListsOfDifferentSizesMakeBoltsOfTheirOwnSize) {
    ThunderList large(6, 1024, 768);
    ThunderList small(6, 800, 600);
    Bitmap bitmap = blankBitmap(1024, 768);
    for (int round = 0; round < 3; ++round) {
        large.add();
        small.add();
    }
    for (const Thunder* bolt : large.getThunders())
        EXPECT_EQ(bolt->getPoints().size(), 768u);
    for (const Thunder* bolt : small.getThunders())
        EXPECT_EQ(bolt->getPoints().size(), 600u);
    // Makes 601 updates, the number of draws that finishes a 600-row bolt. The large list's bolts
    // have 768 rows and are still running.
    for (int frame = 0; frame <= 600; ++frame) {
        large.update(bitmap.get());
        small.update(bitmap.get());
    }
    // Every bolt of the small list was replaced, after the large list made its latest bolts.
    for (const Thunder* bolt : small.getThunders())
        EXPECT_EQ(bolt->getPoints().size(), 600u);
}

TEST(ThunderList, TwoBoltsFinishingTogetherAreBothReplacedInOrder) {
    ThunderList list(6, 40, 2);
    Bitmap bitmap = blankBitmap(40, 2);
    list.add();
    list.add();
    list.add();
    list.update(bitmap.get());
    list.update(bitmap.get());
    // All three bolts have had two draws, so the remaining two both finish in the next update.
    list.removeOldest();  // leaves two bolts of the same age
    EXPECT_TRUE(list.update(bitmap.get()));
    const auto after = bolts(list);
    ASSERT_EQ(after.size(), 2u);
    // Each replacement is drawn once. A loop that lost its place after the first removal would
    // leave a count of 0 or 2.
    EXPECT_EQ(after[0]->stepsTaken(), 1u);
    EXPECT_EQ(after[1]->stepsTaken(), 1u);
}

TEST(ThunderList, RedrawReplaysEveryBoltUpToItsCurrentPoint) {
    ThunderList list(6, 40, 30);
    Bitmap bitmap = blankBitmap(40, 30);
    list.add();
    list.update(bitmap.get());
    list.add();
    for (int i = 0; i < 5; ++i)
        list.update(bitmap.get());
    clear_bitmap(bitmap.get());
    // The bitmap was cleared, so pixels from earlier updates are gone and only a replay from row 0
    // can bring them back.
    list.setRedraw();
    EXPECT_FALSE(list.update(bitmap.get()));
    EXPECT_FALSE(list.getRedraw());

    Bitmap expected = blankBitmap(40, 30);
    std::vector<size_t> replayed;
    for (const Thunder* thunder : list.getThunders()) {
        const auto points = pointsOf(*thunder);
        replayed.push_back(thunder->stepsTaken() - 1);
        // The redraw update added a step of its own but replayed only the points before it, so the
        // last step is left out. The first bolt had 1 + 5 = 6 draws before the redraw and the
        // second had 5.
        for (size_t i = 0; i + 1 < thunder->stepsTaken(); ++i)
            for (const auto& [x, y] : runOf(points[i], 40))
                putpixel(expected.get(), x, y, points[i].color);
    }
    EXPECT_EQ(replayed, (std::vector<size_t>{6, 5}));
    // Compares positions only, since litPixels() does not return colours.
    EXPECT_EQ(litPixels(bitmap.get()), litPixels(expected.get()));
}

// A bolt without points finishes at once; replacing it with another such
// bolt would never let update() return.
class ScreenWithoutRowsOrColumns : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(ScreenWithoutRowsOrColumns, UpdateEndsAndEmptiesThePool) {
    const auto [width, height] = GetParam();
    ThunderList list(6, width, height);
    Bitmap bitmap = blankBitmap(4, 4);
    list.add();
    list.add();
    // Both bolts finish on their first draw, so update() reports true. It must then leave the pool
    // empty, as a replacement would finish at once as well.
    EXPECT_TRUE(list.update(bitmap.get()));
    EXPECT_TRUE(list.getThunders().empty());
}

INSTANTIATE_TEST_SUITE_P(ThunderList, ScreenWithoutRowsOrColumns,
                         ::testing::Values(std::pair{40, 0}, std::pair{0, 10}, std::pair{-3, 10}, std::pair{0, 0},
                                           std::pair{40, -1}),
                         [](const auto& info) {
                             // The sizes are spelled out because a minus sign, as in -3, is not
                             // allowed in a GoogleTest case name.
                             return "Width" + testsupport::spelledOut(std::to_string(info.param.first)) + "Height" +
                                    testsupport::spelledOut(std::to_string(info.param.second));
                         });

}  // namespace
