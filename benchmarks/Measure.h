#ifndef FULMENO_BENCH_MEASURE_H
#define FULMENO_BENCH_MEASURE_H

#include <sys/types.h>

#include <functional>
#include <string>

namespace bench {

// Processor time of this process and of the X server, and the wall clock,
// all in seconds, at one moment.
struct Snapshot {
    double ownCpu = 0;
    double serverCpu = 0;
    double wall = 0;
};

// What a run of frames cost.
struct LoopFigures {
    long frames = 0;
    double ownCpu = 0;
    double serverCpu = 0;
    double wall = 0;
};

struct ChildResult {
    LoopFigures figures;
    long peakRssKiB = 0;
    std::string error;  // empty when the child reported its figures
};

// User plus system time of a whole process, from /proc/PID/stat.
double processCpuSeconds(pid_t pid);

// Around the measured frames. Under callgrind they also bound the
// instructions counted: the dump after the end holds those frames alone.
Snapshot startMeasuring(pid_t server);
Snapshot stopMeasuring(pid_t server);

LoopFigures between(const Snapshot& start, const Snapshot& end, long frames);

// Runs body in a child process of its own, so that Allegro starts afresh and
// the peak resident set is the body's alone.
ChildResult runInChild(const std::function<LoopFigures()>& body);

}  // namespace bench

#endif
