// What the tracker hands out decides what laptop and window mode copy and
// clear: a run it loses stays stale on the screen, a box it makes too big
// costs a copy of pixels nothing drew.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ChangeTracker.h"

using platform::ChangeTracker;
using platform::Rect;

namespace {

const int screenWidth = 1920;
const int screenHeight = 1080;

// A run of pixels in one row.
struct Span {
    int left;
    int right;
    int y;
};

bool covers(const std::vector<Rect>& rects, const Span& run) {
    for (int x = run.left; x <= run.right; ++x) {
        bool covered = false;
        for (const Rect& r : rects)
            covered = covered || (x >= r.x && x < r.x + r.width && run.y >= r.y && run.y < r.y + r.height);
        if (!covered)
            return false;
    }
    return true;
}

long area(const std::vector<Rect>& rects) {
    long pixels = 0;
    for (const Rect& r : rects)
        pixels += static_cast<long>(r.width) * r.height;
    return pixels;
}

// A tracker past its first full copy and its first clear, as in any frame
// after the first.
class Tracker : public ::testing::Test {
protected:
    Tracker() {
        tracker.resize(screenWidth, screenHeight);
        tracker.takeChanges();
        tracker.bufferCleared();
        tracker.takeChanges();
    }

    void mark(const std::vector<Span>& runs) {
        for (const Span& run : runs)
            tracker.markRun(run.left, run.right, run.y);
    }

    ChangeTracker tracker;
};

// About the number of separate bolt rows a frame of 200 bolts draws.
TEST_F(Tracker, ManySeparateRunsAreAllCopiedAndAllCleared) {
    std::vector<Span> runs;
    for (int i = 0; i < 300; ++i) {
        const int left = (i % 45) * 40;
        runs.push_back(Span{left, left + 4, (i / 45) * 40});
    }
    mark(runs);
    const auto drawn = tracker.drawnSinceLastClear();
    ASSERT_TRUE(drawn.has_value());
    const std::vector<Rect> changed = tracker.takeChanges();
    for (const Span& run : runs) {
        EXPECT_TRUE(covers(changed, run)) << "not copied: run at " << run.left << "," << run.y;
        EXPECT_TRUE(covers(*drawn, run)) << "not cleared: run at " << run.left << "," << run.y;
    }
}

// A trigger's clear erases what was drawn, not the whole screen.
TEST_F(Tracker, AClearAfterAFewRunsCopiesOnlyThoseRuns) {
    const std::vector<Span> runs{{100, 104, 10}, {700, 704, 300}, {1500, 1504, 900}};
    mark(runs);
    tracker.takeChanges();
    const auto drawn = tracker.drawnSinceLastClear();
    ASSERT_TRUE(drawn.has_value()) << "the clear would blank the whole buffer";
    EXPECT_EQ(area(*drawn), 15);
    tracker.bufferCleared();
    const std::vector<Rect> changed = tracker.takeChanges();
    EXPECT_EQ(area(changed), 15) << "the clear copies more than it erased";
    for (const Span& run : runs)
        EXPECT_TRUE(covers(changed, run));
}

// A bolt that drifts sideways by a pixel a row must not merge into one box
// around its whole path.
TEST_F(Tracker, ADriftingBoltMergesIntoNarrowStrips) {
    std::vector<Span> runs;
    for (int y = 0; y < 1000; ++y)
        runs.push_back(Span{100 + y, 104 + y, y});
    mark(runs);
    const auto drawn = tracker.drawnSinceLastClear();
    ASSERT_TRUE(drawn.has_value());
    const std::vector<Rect> changed = tracker.takeChanges();
    for (const auto* rects : {&changed, &*drawn}) {
        for (const Rect& r : *rects)
            EXPECT_LE(r.width, ChangeTracker::narrowStrip) << "box at " << r.x << "," << r.y;
        for (const Span& run : runs)
            ASSERT_TRUE(covers(*rects, run)) << "run at " << run.left << "," << run.y;
    }
}

// What a Wayland buffer missed while the compositor held it, and a
// surface's damage, are gathered frame after frame: past a few hundred
// rectangles they become one box, which must still hold every one.
TEST(GatherRects, ManyRectanglesBecomeOneBoxAroundThemAll) {
    std::vector<Rect> gathered;
    std::vector<Span> runs;
    for (int frame = 0; frame < 300; ++frame) {
        const Span run{(frame * 37) % 1800, (frame * 37) % 1800 + 4, frame * 3};
        runs.push_back(run);
        ChangeTracker::gather(gathered, {Rect{run.left, run.y, run.right - run.left + 1, 1}});
    }
    EXPECT_LE(gathered.size(), 256u);
    for (const Span& run : runs)
        EXPECT_TRUE(covers(gathered, run)) << "run at " << run.left << "," << run.y << " lost";
}

}  // namespace
