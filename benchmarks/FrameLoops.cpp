/*
 * Runs the two frame loops that are compared, one driving the program's own class and one written
 * directly on Allegro. Both follow the same schedule: bolts start during the warm-up at the frames
 * boltStartsAt picks, the first snapshot is taken when the warm-up is over, and the second after
 * the last frame. The real loop is steered from inside through overridden methods that set entries
 * of Allegro's key array, while the bare loop calls its steps directly. Each ends with a check of
 * the bolt count, so a run that lost bolts fails instead of giving figures.
 */
#include "FrameLoops.h"

#include <allegro.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "FulmenoScreensaver.h"
#include "platform/ChangeTracker.h"

namespace bench {

// With a spacing of 100 this holds for frames 0, 100, 200, 300, 400 and 500; frame 600 is no
// longer below 6 * 100. The spacing must not be 0.
bool boltStartsAt(const LoopSetup& setup, long frame) {
    return frame < boltsOnScreen * setup.boltSpacing && frame % setup.boltSpacing == 0;
}

namespace {

// Every frame changes everything: the whole frame is copied each time.
class WholeFrameTracker : public platform::ChangeTracker {
public:
    void markRun(int, int, int) override { markEverything(); }
    void bufferCleared() override { markEverything(); }
};

// Runs the inherited frame loop for the warm-up and the measured frames,
// holding A in the frames where a bolt starts and Escape in the last one.
class CountedFulmeno : public FulmenoScreensaver {
public:
    // The base is built before the members, so it takes the path from the parameter. The tracker
    // is swapped here, before the loop runs.
    CountedFulmeno(int argc, char* argv[], const LoopSetup& setup)
        : FulmenoScreensaver(argc, argv, setup.configPath), setup(setup) {
        if (setup.wholeFrames)
            useChangeTracker(std::make_unique<WholeFrameTracker>());
    }

    using FulmenoScreensaver::runScreensaver;
    const Snapshot& measuredStart() const { return start; }

protected:
    // Uses the frame count kept by drawFrame to take the starting snapshot and to end the loop.
    // With 601 warm-up and 21035 measured frames, the snapshot falls at count 601 and Escape at
    // 21635, one short of the total.
    void checkQuit() override {
        if (frame == setup.warmupFrames)
            start = startMeasuring(setup.server);
        if (frame + 1 < setup.warmupFrames + setup.measuredFrames) {
            FulmenoScreensaver::checkQuit();
            return;
        }
        // Escape is down just for the inherited check and released afterwards, so the ordinary way
        // of quitting ends the loop.
        key[KEY_ESC] = 1;
        FulmenoScreensaver::checkQuit();
        key[KEY_ESC] = 0;
    }

    void drawFrame() override {
        // The test sees the number before it is raised, so the first frame is 0 and starts a bolt.
        const bool startBolt = boltStartsAt(setup, frame++);
        if (!startBolt) {
            FulmenoScreensaver::drawFrame();
            return;
        }
        // Released again right after the frame, or the next frame would find A still held.
        key[KEY_A] = 1;
        FulmenoScreensaver::drawFrame();
        key[KEY_A] = 0;
    }

private:
    // A copy of its own, so the object does not depend on the caller's setup staying alive.
    const LoopSetup setup;
    long frame = 0;
    Snapshot start;
};

struct BarePoint {
    int x;
    int y;
    int color;
};

struct BareBolt {
    std::vector<BarePoint> path;
    // Number of steps taken, and the index of the next point in path; equal to the path's size
    // once the bolt is finished.
    size_t passed = 0;
};

// Six bolts kept as arrays, drawn exactly as the program draws its bolts.
class BareLightning {
public:
    BareLightning(int width, int height) : width(width), height(height) {}

    // Adds a bolt at the end and drops the oldest if that makes more than six.
    void start() {
        bolts.push_back(BareBolt{newPath(), 0});
        if (bolts.size() > static_cast<size_t>(boltsOnScreen))
            bolts.erase(bolts.begin());
    }

    // One step of every bolt; a finished bolt is replaced by a new one at the end.
    bool update(BITMAP* bitmap) {
        bool anyFinished = false;
        for (size_t i = 0; i < bolts.size();) {
            BareBolt& bolt = bolts[i];
            // After a clear the points already passed are drawn again from the start; otherwise
            // one new point per bolt is enough, since the buffer keeps the rest.
            if (redraw) {
                for (size_t p = 0; p < bolt.passed; ++p)
                    plot(bitmap, bolt.path[p]);
            } else if (bolt.passed < bolt.path.size()) {
                plot(bitmap, bolt.path[bolt.passed]);
            }
            if (bolt.passed < bolt.path.size()) {
                ++bolt.passed;
                ++i;
                continue;
            }
            // The index stays where it is, because the next bolt moves into this place. The new
            // bolt joins at the end and gets its first step in this same pass. The reference taken
            // above is no longer valid from here on.
            bolts.erase(bolts.begin() + static_cast<long>(i));
            bolts.push_back(BareBolt{newPath(), 0});
            anyFinished = true;
        }
        redraw = false;
        return anyFinished;
    }

    size_t count() const { return bolts.size(); }

    // Set by whoever clears the buffer and reset by update. It starts as true.
    bool redraw = true;

private:
    // Makes one point per row, moving sideways by -1, 0 or 1 each time. Red and green fall from
    // 255 at row 0 to 0 at row 255 and stay there, so the bolt fades from white to blue. makecol
    // packs for the current colour depth, so that must be set first.
    std::vector<BarePoint> newPath() const {
        std::vector<BarePoint> path;
        path.reserve(static_cast<size_t>(height));
        int x = std::rand() % width;
        for (int y = 0, level = 255; y < height; ++y) {
            path.push_back(BarePoint{x, y, makecol(level, level, 255)});
            x += 1 - std::rand() % 3;
            level = level > 0 ? level - 1 : 0;
        }
        return path;
    }

    // The five-pixel run in seven plots, as the program plots a point.
    static void plot(BITMAP* bitmap, const BarePoint& point) {
        putpixel(bitmap, point.x, point.y, point.color);
        for (int i = 0; i < 3; ++i) {
            putpixel(bitmap, point.x + i, point.y, point.color);
            putpixel(bitmap, point.x - i, point.y, point.color);
        }
    }

    const int width;
    const int height;
    std::vector<BareBolt> bolts;
};

// The same set-up as the program's shell, so both start from equal ground.
BITMAP* startBareAllegro(const LoopSetup& setup) {
    if (allegro_init() != 0)
        throw std::runtime_error(std::string("allegro_init failed: ") + allegro_error);
    // The depth has to be chosen before the graphics mode, and create_bitmap below uses it too, so
    // the buffer matches the screen and the copy needs no conversion.
    set_color_depth(desktop_color_depth());
    if (set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, setup.width, setup.height, 0, 0) != 0)
        throw std::runtime_error(std::string("set_gfx_mode failed: ") + allegro_error);
    if (install_timer() != 0 || install_keyboard() != 0)
        throw std::runtime_error(std::string("timer or keyboard failed: ") + allegro_error);
    install_mouse();
    BITMAP* buffer = create_bitmap(SCREEN_W, SCREEN_H);
    if (!buffer)
        throw std::runtime_error("create_bitmap failed");
    clear_bitmap(buffer);
    return buffer;
}

// Both loops must have drawn six bolts throughout to be comparable.
void checkBoltCount(size_t bolts) {
    if (bolts != static_cast<size_t>(boltsOnScreen))
        throw std::runtime_error(std::to_string(bolts) + " bolts on the screen at the end instead of " +
                                 std::to_string(boltsOnScreen));
}

void bareFrame(BareLightning& lightning, BITMAP* buffer, bool startBolt) {
    const int chanceOfNewThunder = -1;
    // rand() % 1000 is never negative, so with -1 the second test always fails. It still costs one
    // rand() call in frames without a planned start.
    if (startBolt || std::rand() % 1000 <= chanceOfNewThunder) {
        lightning.start();
        lightning.redraw = true;
        clear_bitmap(buffer);
    }
    // A finished bolt is wiped by clearing everything, and the flag makes the next update draw the
    // remaining bolts again.
    if (lightning.update(buffer)) {
        clear_bitmap(buffer);
        lightning.redraw = true;
    }
}

}  // namespace

// Calls the program's class with two arguments and the usual closing null pointer. The final
// snapshot is taken while the saver still exists, so its destruction is not counted.
LoopFigures runFulmenoLoop(const LoopSetup& setup) {
    char program[] = "fulmeno";
    char saverSwitch[] = "/s";
    char* argv[] = {program, saverSwitch, nullptr};
    CountedFulmeno saver(2, argv, setup);
    saver.runScreensaver();
    checkBoltCount(saver.getThunderList().getThunders().size());
    const Snapshot end = stopMeasuring(setup.server);
    return between(saver.measuredStart(), end, setup.measuredFrames);
}

LoopFigures runBareLoop(const LoopSetup& setup) {
    BITMAP* buffer = startBareAllegro(setup);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    BareLightning lightning(SCREEN_W, SCREEN_H);
    Snapshot start;
    const long frames = setup.warmupFrames + setup.measuredFrames;
    for (long frame = 0; frame < frames && !key[KEY_ESC]; ++frame) {
        // Taken before the frame is drawn, so the first measured frame counts in full.
        if (frame == setup.warmupFrames)
            start = startMeasuring(setup.server);
        bareFrame(lightning, buffer, boltStartsAt(setup, frame));
        blit(buffer, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
        // The pause adds to wall time but hardly to processor time.
        if (setup.laptopMode)
            rest(1);
    }
    // Read before the check and the clean-up, which are no part of the frames.
    const Snapshot end = stopMeasuring(setup.server);
    checkBoltCount(lightning.count());
    destroy_bitmap(buffer);
    return between(start, end, setup.measuredFrames);
}

}  // namespace bench
