/*
 * Measures processor and wall time around a run of frames and isolates that run in a forked child.
 * The child fills a fixed-size report and writes it to a pipe; the parent reads it, reaps the
 * child and adds the peak memory the kernel recorded. Inside the child a loop brackets its frames
 * with startMeasuring and stopMeasuring, and between turns the two snapshots into costs. The X
 * server is a separate process, so its time is read from /proc.
 */
#include "Measure.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

namespace bench {

namespace {

double clockSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What a child sends back through its pipe; plain bytes.
struct Report {
    // Must stay free of pointers and strings, since its bytes are copied into another process,
    // where the child's addresses mean nothing.
    LoopFigures figures;
    char error[512];
};

// A write to a pipe may take fewer bytes than asked, so it goes on with the rest. On failure it
// gives up, and the parent then sees an incomplete report.
void writeAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written <= 0)
            return;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

// False means that the pipe closed or failed before all bytes came, as when the child dies early.
bool readAll(int fd, void* data, size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = read(fd, bytes, size);
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

[[noreturn]] void childMain(int fd, const std::function<LoopFigures()>& body) {
    Report report{};
    try {
        report.figures = body();
    } catch (const std::exception& e) {
        // snprintf cuts a long message to 511 characters and closes it with a zero.
        std::snprintf(report.error, sizeof report.error, "%s", e.what());
    }
    writeAll(fd, &report, sizeof report);
    close(fd);
    // Allegro's shutdown and the parent's static objects are not this child's business.
    _exit(0);
}

}  // namespace

double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // If the process is gone the line stays empty, no bracket is found, and the check below
    // throws.
    std::getline(in, line);
    // The command name may hold spaces; the fields after it do not.
    const std::string::size_type nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos)
        throw std::runtime_error("cannot read /proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string skipped;
    // The state after the name is field 3, so eleven fields are skipped to reach 14 and 15, user
    // and system time. Both are in clock ticks: 250 ticks at 100 per second are 2.5 s.
    for (int field = 3; field <= 13; ++field)
        fields >> skipped;
    unsigned long long userTicks = 0;
    unsigned long long systemTicks = 0;
    fields >> userTicks >> systemTicks;
    return static_cast<double>(userTicks + systemTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

namespace {

Snapshot takeSnapshot(pid_t server) {
    Snapshot snapshot;
    snapshot.wall = clockSeconds(CLOCK_MONOTONIC);
    snapshot.ownCpu = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
    snapshot.serverCpu = processCpuSeconds(server);
    return snapshot;
}

// Waits until the X server has finished what it was sent, so its time is
// complete.
double settledServerCpu(pid_t server) {
    // Compares readings 30 ms apart and stops at the first two that are equal, or after 50 rounds,
    // about 1.5 s.
    double last = processCpuSeconds(server);
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const double now = processCpuSeconds(server);
        if (now == last)
            break;
        last = now;
    }
    return last;
}

}  // namespace

Snapshot startMeasuring(pid_t server) {
    CALLGRIND_ZERO_STATS;
    return takeSnapshot(server);
}

Snapshot stopMeasuring(pid_t server) {
    // Wall and own time are fixed before the wait for the server, so waiting adds nothing to them;
    // the server's time alone is replaced.
    Snapshot end = takeSnapshot(server);
    CALLGRIND_DUMP_STATS_AT("measured frames");
    end.serverCpu = settledServerCpu(server);
    return end;
}

LoopFigures between(const Snapshot& start, const Snapshot& end, long frames) {
    LoopFigures figures;
    figures.frames = frames;
    figures.ownCpu = end.ownCpu - start.ownCpu;
    figures.serverCpu = end.serverCpu - start.serverCpu;
    figures.wall = end.wall - start.wall;
    return figures;
}

ChildResult runInChild(const std::function<LoopFigures()>& body) {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    std::fflush(nullptr);  // nothing buffered may be written twice
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        close(fds[0]);
        childMain(fds[1], body);
    }
    // The parent must give up its writing end, or the read would never see the end of the pipe if
    // the child died.
    close(fds[1]);
    Report report{};
    const bool complete = readAll(fds[0], &report, sizeof report);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    // Reaps the child and returns the resource use of that one process, so earlier children do not
    // affect the peak.
    wait4(child, &status, 0, &usage);

    ChildResult result;
    result.peakRssKiB = usage.ru_maxrss;
    // A missing report comes first, as its error field would still be empty and look like success.
    if (!complete)
        result.error = "the child ended without a report (status " + std::to_string(status) + ")";
    else if (report.error[0])
        result.error = report.error;
    else
        result.figures = report.figures;
    return result;
}

}  // namespace bench
