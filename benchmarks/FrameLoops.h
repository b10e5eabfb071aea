#ifndef FULMENO_BENCH_FRAMELOOPS_H
#define FULMENO_BENCH_FRAMELOOPS_H

#include <sys/types.h>

#include <string>

#include "Measure.h"

namespace bench {

// One run of frames on the display named by DISPLAY. Both loops start six
// bolts during the warm-up, one every `boltSpacing` frames, so that their
// ends are spread evenly over a bolt's lifetime; then the measured frames
// follow. No bolt starts at random (chance_of_new_thunder -1).
struct LoopSetup {
    int width = 800;
    int height = 600;
    bool laptopMode = false;
    bool wholeFrames = false;  // laptop mode copying every frame whole, as it once did
    bool clearEveryFrame = false;  // the real loop only: doClearEveryFrame=1
    long warmupFrames = 0;
    long measuredFrames = 0;
    long boltSpacing = 1;
    pid_t server = -1;
    std::string configPath;  // the real loop's settings; must match the fields above
};

const int boltsOnScreen = 6;

bool boltStartsAt(const LoopSetup& setup, long frame);

// The program's own frame loop: FulmenoScreensaver, stopped after its frames.
LoopFigures runFulmenoLoop(const LoopSetup& setup);

// The same picture from a plain loop: six bolts as arrays of points, the
// same pixel plots, clears and whole-screen copy per frame.
LoopFigures runBareLoop(const LoopSetup& setup);

}  // namespace bench

#endif
