/*
 * Turns elapsed time into whole steps, with lastStep marking the time already accounted for.
 */
#include "platform/RowClock.h"

#include <algorithm>

namespace platform {

RowClock::RowClock(std::chrono::microseconds step, Clock::duration longestCatchUp, Clock::duration stallCatchUp)
    : rowStep(step),
      mostSteps(std::max<long>(1, static_cast<long>(longestCatchUp / step))),
      stepsAfterStall(std::max<long>(1, static_cast<long>(stallCatchUp / step))),
      lastStep(Clock::now()) {}

int RowClock::stepsDue(Clock::time_point now) {
    // hold() can leave lastStep ahead of now.
    if (now < lastStep)
        return 0;
    const long due = static_cast<long>((now - lastStep) / rowStep);
    const bool stalled = due > mostSteps;
    const long steps = stalled ? std::min(due, stepsAfterStall) : due;
    // The unused remainder carries over: at 1000 µs steps, 2500 µs gives 2 and leaves 500. After a
    // stall it is dropped.
    lastStep = stalled ? now : lastStep + steps * rowStep;
    return static_cast<int>(steps);
}

void RowClock::hold(Clock::time_point now, Clock::duration pause) {
    lastStep = std::max(lastStep, now + pause);
}

}  // namespace platform
