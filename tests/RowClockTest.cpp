// The clock of the paced loops, on made-up times: how many rows each update
// grows after a late update, a long stall (a stopped process, a suspended
// machine) and the pause after a bolt started by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/RowClock.h"

namespace {

using namespace std::chrono_literals;
using platform::RowClock;

// As the loops use it: catch up on 100 ms, after a longer stall take one
// update's worth (1/60 s) of rows and go on from there.
const RowClock::Clock::duration longestCatchUp = 100ms;
const RowClock::Clock::duration stallCatchUp = std::chrono::microseconds(16667);

// One call of the loop: a pause to hold from that moment, or the steps the
// update must take.
struct Call {
    int atMs;
    int holdMs;  // -1: an update
    int steps;
};

struct ClockCase {
    const char* name;
    int paceMicroseconds;
    std::vector<Call> calls;
};

void PrintTo(const ClockCase& c, std::ostream* out) {
    *out << c.name;
}

Call update(int atMs, int steps) {
    return {atMs, -1, steps};
}

Call hold(int atMs, int holdMs) {
    return {atMs, holdMs, 0};
}

// Updates every millisecond from a time on: the pace they must keep.
std::vector<Call> everyMillisecond(int fromMs, int count, int stepsEach) {
    std::vector<Call> calls;
    for (int i = 0; i < count; ++i)
        calls.push_back(update(fromMs + i, stepsEach));
    return calls;
}

std::vector<Call> join(std::vector<Call> first, const std::vector<Call>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

class RowClockPace : public ::testing::TestWithParam<ClockCase> {};

TEST_P(RowClockPace, EachUpdateGrowsTheRowsItsTimeHolds) {
    const ClockCase& c = GetParam();
    RowClock clock(std::chrono::microseconds(c.paceMicroseconds), longestCatchUp, stallCatchUp);
    // Every case starts from a stall, which puts the clock's last step at a
    // known time.
    const auto start = RowClock::Clock::now() + 10s;
    clock.stepsDue(start);
    std::string taken;
    std::string wanted;
    for (const Call& call : c.calls) {
        const auto at = start + std::chrono::milliseconds(call.atMs);
        if (call.holdMs >= 0) {
            clock.hold(at, std::chrono::milliseconds(call.holdMs));
            taken += " hold";
            wanted += " hold";
            continue;
        }
        taken += " " + std::to_string(clock.stepsDue(at));
        wanted += " " + std::to_string(call.steps);
    }
    EXPECT_EQ(taken, wanted) << "steps of each update, at a pace of " << c.paceMicroseconds << " us";
}

INSTANTIATE_TEST_SUITE_P(
    RowClock, RowClockPace,
    ::testing::Values(
        // A late update catches up on every row it missed.
        ClockCase{"LateAtTheDefaultPace", 1000, join({update(50, 50)}, everyMillisecond(51, 30, 1))},
        // After a stall one update's worth of rows, then the pace again: no
        // burst, and no lasting pace of a catch-up per update.
        ClockCase{"StallAtTheDefaultPace", 1000, join({update(5000, 16)}, everyMillisecond(5001, 100, 1))},
        ClockCase{"StallAtAQuickPace", 100, join({update(5000, 166)}, everyMillisecond(5001, 50, 10))},
        ClockCase{"StallAtTheSlowestPace", 10000,
                  {update(5000, 1), update(5005, 0), update(5010, 1), update(5015, 0), update(5020, 1)}},
        // The pause after a bolt started by hand: no row until it ends.
        ClockCase{"HoldAtTheDefaultPace", 1000,
                  join({hold(0, 100), update(1, 0), update(50, 0), update(99, 0), update(101, 1)},
                       everyMillisecond(102, 20, 1))},
        ClockCase{"HoldLongerThanACatchUp", 1000,
                  {hold(0, 300), update(150, 0), update(299, 0), update(301, 1), update(302, 1)}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
