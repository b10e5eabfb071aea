#ifndef FULMENO_PLATFORM_ROWCLOCK_H
#define FULMENO_PLATFORM_ROWCLOCK_H

#include <chrono>

namespace platform {

// Paced loops grow the bolts by time: one frame (one row) per step, however
// often the picture is shown. A late update catches up on what it missed up
// to a limit; a longer stall (a stopped process, a suspended machine) is
// skipped and the bolts go on from where they were at their usual pace.
class RowClock {
public:
    using Clock = std::chrono::steady_clock;

    RowClock(std::chrono::microseconds rowStep, Clock::duration longestCatchUp, Clock::duration stallCatchUp);

    // The steps due since the last call; they count as taken.
    int stepsDue(Clock::time_point now);
    std::chrono::microseconds step() const { return rowStep; }
    // No step is due before now + pause.
    void hold(Clock::time_point now, Clock::duration pause);

private:
    const std::chrono::microseconds rowStep;
    const long mostSteps;
    const long stepsAfterStall;
    Clock::time_point lastStep;
};

}  // namespace platform

#endif
