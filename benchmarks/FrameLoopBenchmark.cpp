// Runs the program's real frame loop and a bare Allegro loop that draws the
// same picture, each in a child process of its own, on a virtual display of
// each screen size; prints processor time per frame (ours and the X
// server's), frames per second and peak resident set. Then the share of one
// processor (ours plus the X server's) that the gentle ways of running take:
// laptop mode copying only what changed, laptop mode copying whole frames as
// it once did, window mode (the real program with -root, as a daemon starts
// it) and one of the daemon's own modules at its defaults, for comparison.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FrameLoops.h"
#include "Measure.h"
#include "support/TestSupport.h"

namespace {

using bench::ChildResult;
using bench::LoopFigures;
using bench::LoopSetup;

struct Size {
    int width;
    int height;
};

// Defaults for a full run, which parseOptions overrides from the command line. A value of 0 in
// cycles or frames means the option was not given, which is unambiguous because positive() refuses
// 0 as an argument.
struct Options {
    std::vector<Size> sizes{{800, 600}, {1920, 1080}, {3840, 2160}};
    int repetitions = 5;
    long cycles = 0;  // bolt lifetimes measured; 0: by screen size
    long frames = 0;  // measured frames; overrides cycles
    // Laptop mode has a frame count of its own, as measuredFrames is not used for it.
    long laptopFrames = 5000;
    int programSeconds = 10;  // how long window mode and the daemon's module are watched
};

// One run brought down to costs per frame, in microseconds, by figuresOf. The own and server parts
// are kept apart for printing, while sorting and ratios use their sum.
struct Figures {
    double ownUs = 0;     // processor time per frame, this process
    double serverUs = 0;  // the X server's
    double fps = 0;
    double peakRssMiB = 0;
    double totalUs() const { return ownUs + serverUs; }
};

// Processor time over wall time: ours (or the program's) and the X server's.
struct Share {
    double own = 0;
    double server = 0;
    // Stays 0 for programs watched from outside, and the printing code takes 0 to mean that there
    // is no rate to show.
    double fps = 0;  // frame loops only
    double total() const { return own + server; }
};

// Everything printed for one screen size. measureSize fills it completely before returning, and
// printTable reads it after all sizes are done.
struct SizeReport {
    Size size;
    long frames = 0;
    Figures bare;  // medians
    Figures ours;
    Figures bareBest;  // the cheapest run, least disturbed by anything else
    Figures oursBest;
    // Each ratio divides our total by the bare total of the same repetition, so the range shows
    // how much the comparison moves between neighbouring runs.
    double lowestRatio = 0;  // over the pairs of runs made one after the other
    double highestRatio = 0;
    Share laptop;        // laptop mode, changed rectangles only
    Share laptopWhole;   // laptop mode, whole frames
    Share laptopClear;   // laptop mode, doClearEveryFrame=1
    Share window;        // fulmeno -root
    Share windowClear;   // fulmeno -root --clear
    Share module;        // the daemon's module with -root
};

// Exits with status 2, which sets a bad command line apart from a failed measurement, for which
// main returns 1.
[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr,
                 "frame_loop_benchmark: %s\n"
                 "usage: frame_loop_benchmark [--sizes WxH[,WxH...]] [--repetitions N] [--cycles N]\n"
                 "                            [--frames N] [--laptop-frames N] [--program-seconds N] [--smoke]\n",
                 message);
    std::exit(2);
}

// Accepts decimal text that strtol consumes to its end and that is at least 1. Text such as "12x"
// fails because *end is 'x'; an empty argument fails because its value is 0.
long positive(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!end || *end || value < 1)
        usage((std::string("not a positive number: ") + text).c_str());
    return value;
}

// Cuts the text at commas and reads each piece as WxH. For "800x600,1920x1080" the first piece
// ends at 7, the second runs from 8 to 17, and begin becomes 18, past the length of 17, which ends
// the loop. The result holds at least one size, since a bad piece ends the program through usage.
std::vector<Size> parseSizes(const std::string& text) {
    std::vector<Size> sizes;
    size_t begin = 0;
    // Equality is let in so that an empty text or a trailing comma still yields an empty piece,
    // which the scan below rejects instead of passing over it.
    while (begin <= text.size()) {
        // find gives npos when no comma is left; the minimum turns that into the end of the text.
        const size_t end = std::min(text.find(',', begin), text.size());
        Size size{};
        // Catches anything after the height: "800x600" converts two fields, but "800x600a"
        // converts three and is refused.
        char tail = 0;
        if (std::sscanf(text.substr(begin, end - begin).c_str(), "%dx%d%c", &size.width, &size.height, &tail) != 2 ||
            size.width < 8 || size.height < 8)
            usage(("not a size: " + text.substr(begin, end - begin)).c_str());
        sizes.push_back(size);
        begin = end + 1;
    }
    return sizes;
}

// Arguments take effect from left to right and a later one replaces an earlier one. So "--smoke
// --frames 200" measures 200 frames, while "--frames 200 --smoke" goes back to 100.
Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last matches no branch and ends in the
        // unknown-argument message, so argv is not read past its end.
        const bool hasValue = i + 1 < argc;
        // A quick pass through all the same steps with one size, one repetition and short runs.
        if (arg == "--smoke") {
            options.sizes = {{800, 600}};
            options.repetitions = 1;
            options.frames = 100;
            options.laptopFrames = 50;
            options.programSeconds = 1;
        } else if (arg == "--sizes" && hasValue) {
            options.sizes = parseSizes(argv[++i]);
        } else if (arg == "--repetitions" && hasValue) {
            options.repetitions = static_cast<int>(positive(argv[++i]));
        } else if (arg == "--cycles" && hasValue) {
            options.cycles = positive(argv[++i]);
        } else if (arg == "--frames" && hasValue) {
            options.frames = positive(argv[++i]);
        } else if (arg == "--laptop-frames" && hasValue) {
            options.laptopFrames = positive(argv[++i]);
        } else if (arg == "--program-seconds" && hasValue) {
            options.programSeconds = static_cast<int>(positive(argv[++i]));
        } else {
            usage(("unknown argument: " + arg).c_str());
        }
    }
    return options;
}

// Whole bolt lifetimes, so both loops see every stage of a bolt equally
// often; about as many pixels copied at every size, at least one lifetime.
long measuredFrames(const Options& options, const Size& size) {
    // An explicit frame count wins over cycles and need not be a whole number of lifetimes.
    if (options.frames > 0)
        return options.frames;
    // A bolt takes one update for each row and one more in which it is found finished, so 600 rows
    // make 601.
    const long lifetime = size.height + 1;
    if (options.cycles > 0)
        return options.cycles * lifetime;
    // At 800x600 the budget gives 20833 frames, or 34.7 lifetimes, rounded to 35 and so 21035
    // frames. At 3840x2160 it gives 1206 frames, or 0.56 lifetimes, rounded to 1 and so 2161
    // frames.
    const double pixelBudget = 1e10;
    const double frames = pixelBudget / (static_cast<double>(size.width) * size.height);
    return std::max(1L, static_cast<long>(frames / static_cast<double>(lifetime) + 0.5)) * lifetime;
}

// The bolt count written here has to equal bench::boltsOnScreen, since both loops are checked
// against that constant at their end. The chance of -1 leaves the starting of bolts to the
// benchmark's own schedule.
void writeSettings(const std::string& path, const Size& size, bool laptopMode, bool clearEveryFrame) {
    testsupport::writeFile(path, "xRes=" + std::to_string(size.width) + "\nyRes=" + std::to_string(size.height) +
                                     "\nbpp=0\nlaptopmode=" + (laptopMode ? "1" : "0") + "\ndoClearEveryFrame=" +
                                     (clearEveryFrame ? "1" : "0") + "\nnr_of_thunders=6\nchance_of_new_thunder=-1\n");
}

// Builds the setup and writes the matching settings file in one step, so the two agree. Another
// call with the same path replaces those settings, so the loops of one setup must be run before
// the next setup is made.
LoopSetup setupFor(const Size& size, pid_t server, const std::string& configPath, bool laptopMode, long frames,
                   bool clearEveryFrame = false) {
    LoopSetup setup;
    setup.width = size.width;
    setup.height = size.height;
    setup.laptopMode = laptopMode;
    setup.server = server;
    setup.configPath = configPath;
    setup.clearEveryFrame = clearEveryFrame;
    // For 600 rows this is 601 / 6 = 100, so bolts start at frames 0, 100 and so on up to 500. The
    // lower bound of 1 keeps boltStartsAt from dividing by zero.
    setup.boltSpacing = std::max(1, (size.height + 1) / bench::boltsOnScreen);
    // A whole lifetime, so the six bolts are all started and spread out.
    setup.warmupFrames = size.height + 1;
    setup.measuredFrames = frames;
    writeSettings(configPath, size, laptopMode, clearEveryFrame);
    return setup;
}

// Runs one loop in a child and turns an error text sent back by it into an exception here, with
// the loop's name and size in front. That exception reaches main and ends the whole benchmark.
ChildResult runChecked(LoopFigures (*loop)(const LoopSetup&), const LoopSetup& setup, const char* name) {
    ChildResult result = bench::runInChild([&] { return loop(setup); });
    if (!result.error.empty())
        throw std::runtime_error(std::string(name) + " loop at " + std::to_string(setup.width) + "x" +
                                 std::to_string(setup.height) + ": " + result.error);
    return result;
}

Figures figuresOf(const ChildResult& result) {
    const LoopFigures& f = result.figures;
    Figures figures;
    figures.ownUs = f.ownCpu * 1e6 / static_cast<double>(f.frames);
    figures.serverUs = f.serverCpu * 1e6 / static_cast<double>(f.frames);
    figures.fps = static_cast<double>(f.frames) / f.wall;
    figures.peakRssMiB = static_cast<double>(result.peakRssKiB) / 1024.0;
    return figures;
}

// Sorts a copy, cheapest total first, so the caller's runs stay in the order they were made.
std::vector<Figures> byTotal(std::vector<Figures> runs) {
    std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.totalUs() < b.totalUs(); });
    return runs;
}

// The repetition with the median total, so its parts add up; the highest peak.
Figures median(const std::vector<Figures>& runs) {
    // With five runs this is index 2, the middle one; with four it is also index 2, the upper of
    // the two middle ones. There must be at least one run, which holds because repetitions cannot
    // be below 1.
    Figures middle = byTotal(runs)[runs.size() / 2];
    for (const Figures& run : runs)
        middle.peakRssMiB = std::max(middle.peakRssMiB, run.peakRssMiB);
    return middle;
}

// Repetitions count from 0 in the code and from 1 in the output. The flush shows each line at
// once, even when the output goes to a pipe.
void printRun(const char* name, const Size& size, int repetition, const Figures& f) {
    std::printf("  %-5s %4dx%-4d run %d: %8.1f us/frame (own %7.1f + X %7.1f), %7.1f fps, peak RSS %6.1f MiB\n",
                name, size.width, size.height, repetition + 1, f.totalUs(), f.ownUs, f.serverUs, f.fps, f.peakRssMiB);
    std::fflush(stdout);
}

// Runs the real loop with laptop mode on and gives processor seconds per wall second. A rate per
// frame would hide the point of this mode, which is how long the processor stays idle.
Share laptopShare(const Size& size, pid_t server, const std::string& configPath, const Options& options,
                  bool wholeFrames, bool clearEveryFrame = false) {
    LoopSetup laptop = setupFor(size, server, configPath, true, options.laptopFrames, clearEveryFrame);
    // Set after setupFor because it is no entry in the settings file; CountedFulmeno reads it
    // straight from the setup.
    laptop.wholeFrames = wholeFrames;
    const LoopFigures f = runChecked(bench::runFulmenoLoop, laptop, "laptop-mode").figures;
    // 1.2 s of processor time over 10 s of wall time becomes 0.12, printed later as 12 %.
    return Share{f.ownCpu / f.wall, f.serverCpu / f.wall, static_cast<double>(f.frames) / f.wall};
}

// A module of Debian's screensaver daemon, started as the daemon starts it.
std::string daemonModule() {
    // The first path that exists is taken, so the same module is used at each size as long as the
    // installed files stay the same.
    for (const char* module : {"/usr/libexec/xscreensaver/greynetic", "/usr/libexec/xscreensaver/deco"})
        if (testsupport::fileExists(module))
            return module;
    throw std::runtime_error("no module of xscreensaver found (package xscreensaver-data-extra)");
}

// A program drawing on the display's root window, watched after a warm-up;
// settings at their defaults in a folder of its own.
Share programShare(const std::vector<std::string>& command, pid_t server, int seconds) {
    // Declared before the program so that it is destroyed after it: the folder outlives the
    // process object that uses it as home.
    const testsupport::TempDir home;
    testsupport::Process program(command, {{"XDG_CONFIG_HOME", home.path()}, {"XSCREENSAVER_WINDOW", testsupport::unset}},
                                 home.path());
    // Start-up work falls into these two seconds and so stays out of the readings.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Checked before the first reading, so that a program that failed to start is reported with
    // its own error output.
    if (!program.running())
        throw std::runtime_error(command[0] + " ended early: " + program.wait(0).err);
    const pid_t pid = program.processId();
    // The clock is read as well as slept on, because a sleep may last longer than asked and the
    // share must be divided by the time that really passed.
    const auto wallStart = std::chrono::steady_clock::now();
    const double ownStart = bench::processCpuSeconds(pid);
    const double serverStart = bench::processCpuSeconds(server);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Differences of two readings, so what either process used before the watch began does not
    // count. For the X server, which has already served the earlier loops, that is essential.
    const double own = bench::processCpuSeconds(pid) - ownStart;
    const double serverTime = bench::processCpuSeconds(server) - serverStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    program.sendSignal(SIGTERM);
    program.wait(5000);
    return Share{own / wall, serverTime / wall, 0};
}

// Shares are fractions, hence the factor 100. The rate is added just for frame loops, where it is
// above 0.
void printShare(const char* what, const Size& size, const Share& share) {
    std::printf("  %-32s %4dx%-4d: %5.1f %% of a processor (own %.1f %% + X %.1f %%)", what, size.width, size.height,
                100 * share.total(), 100 * share.own, 100 * share.server);
    if (share.fps > 0)
        std::printf(", %.0f fps", share.fps);
    std::printf("\n");
    std::fflush(stdout);
}

// Takes one size through all its measurements on a display of its own: the pairs of full-speed
// loops first, then laptop mode, then the programs on the root window. Display and folder are
// locals, so they last until the report is complete.
SizeReport measureSize(const Options& options, const Size& size) {
    const testsupport::Xvfb display(size.width, size.height);
    // Set in this process before anything is started, so that the forked loops inherit it and open
    // this display.
    setenv("DISPLAY", display.display().c_str(), 1);
    const pid_t server = display.serverPid();
    const testsupport::TempDir dir;
    const std::string configPath = dir.file("fulmeno.ini");

    SizeReport report;
    report.size = size;
    report.frames = measuredFrames(options, size);
    // One setup serves all repetitions. The laptop runs below rewrite the same settings file, so
    // they must stay after this loop.
    const LoopSetup setup = setupFor(size, server, configPath, false, report.frames);
    std::vector<Figures> bare;
    std::vector<Figures> ours;
    std::vector<double> ratios;
    for (int i = 0; i < options.repetitions; ++i) {
        // Alternating which goes first evens out a drifting machine.
        const bool bareFirst = i % 2 == 0;
        Figures first = figuresOf(runChecked(bareFirst ? bench::runBareLoop : bench::runFulmenoLoop, setup,
                                             bareFirst ? "bare" : "real"));
        Figures second = figuresOf(runChecked(bareFirst ? bench::runFulmenoLoop : bench::runBareLoop, setup,
                                              bareFirst ? "real" : "bare"));
        // Sorted back by kind whatever the order of running, so index i in both lists belongs to
        // the same pair.
        bare.push_back(bareFirst ? first : second);
        ours.push_back(bareFirst ? second : first);
        printRun("bare", size, i, bare.back());
        printRun("ours", size, i, ours.back());
        // With 400 us for the bare loop and 420 us for ours the ratio is 1.05; above 1 means that
        // ours costs more.
        ratios.push_back(ours.back().totalUs() / bare.back().totalUs());
    }
    report.bare = median(bare);
    report.ours = median(ours);
    // The front of the sorted copy is the run with the lowest total.
    report.bareBest = byTotal(bare).front();
    report.oursBest = byTotal(ours).front();
    report.lowestRatio = *std::min_element(ratios.begin(), ratios.end());
    report.highestRatio = *std::max_element(ratios.begin(), ratios.end());

    report.laptop = laptopShare(size, server, configPath, options, false);
    report.laptopWhole = laptopShare(size, server, configPath, options, true);
    report.laptopClear = laptopShare(size, server, configPath, options, false, true);
    // These runs do not use the settings file written above: programShare points the configuration
    // folder at a fresh one.
    report.window = programShare({testsupport::builtProgram("fulmeno"), "-root"}, server, options.programSeconds);
    report.windowClear =
        programShare({testsupport::builtProgram("fulmeno"), "-root", "-clear"}, server, options.programSeconds);
    report.module = programShare({daemonModule(), "-root"}, server, options.programSeconds);
    printShare("laptop mode, changed rectangles", size, report.laptop);
    printShare("laptop mode, whole frames", size, report.laptopWhole);
    printShare("laptop mode, clear every frame", size, report.laptopClear);
    printShare("window mode (-root)", size, report.window);
    printShare("window mode (-root -clear)", size, report.windowClear);
    // Cuts the path after its last slash, leaving for example "greynetic" as the label.
    printShare(daemonModule().substr(daemonModule().rfind('/') + 1).c_str(), size, report.module);
    return report;
}

// Prints two Markdown tables, costs per frame and then shares of a processor, with one row per
// size in each.
void printTable(const std::vector<SizeReport>& reports, int repetitions) {
    std::printf("\nProcessor time per frame, this process plus the X server's, median of %d runs of each loop;\n"
                "ratio ours/bare of the medians, of the cheapest runs, and its range over pairs of runs:\n\n",
                repetitions);
    std::printf("| size | frames | bare us/frame (own + X) | ours us/frame (own + X) | ratio | cheapest | range "
                "| fps bare / ours | peak RSS bare / ours |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const SizeReport& r : reports) {
        std::printf("| %dx%d | %ld | %.0f (%.0f + %.0f) | %.0f (%.0f + %.0f) | %.3f | %.3f | %.2f-%.2f | %.0f / %.0f | "
                    "%.1f / %.1f MiB |\n",
                    r.size.width, r.size.height, r.frames, r.bare.totalUs(), r.bare.ownUs, r.bare.serverUs,
                    r.ours.totalUs(), r.ours.ownUs, r.ours.serverUs, r.ours.totalUs() / r.bare.totalUs(),
                    r.oursBest.totalUs() / r.bareBest.totalUs(), r.lowestRatio, r.highestRatio, r.bare.fps,
                    r.ours.fps, r.bare.peakRssMiB, r.ours.peakRssMiB);
    }
    std::printf("\nShare of one processor, ours plus the X server's (own + X):\n\n");
    std::printf("| size | laptop mode | laptop mode, whole frames | laptop mode, clear | window mode | window mode, "
                "clear | %s -root |\n",
                daemonModule().substr(daemonModule().rfind('/') + 1).c_str());
    std::printf("|---|---|---|---|---|---|---|\n");
    const auto cell = [](const Share& share) {
        // Each call returns a string of its own, so that one printf can hold six cells at once;
        // snprintf keeps the text within the array.
        char text[96];
        if (share.fps > 0)
            std::snprintf(text, sizeof text, "%.1f %% (%.1f + %.1f), %.0f fps", 100 * share.total(), 100 * share.own,
                          100 * share.server, share.fps);
        else
            std::snprintf(text, sizeof text, "%.1f %% (%.1f + %.1f)", 100 * share.total(), 100 * share.own,
                          100 * share.server);
        return std::string(text);
    };
    for (const SizeReport& r : reports)
        std::printf("| %dx%d | %s | %s | %s | %s | %s | %s |\n", r.size.width, r.size.height, cell(r.laptop).c_str(),
                    cell(r.laptopWhole).c_str(), cell(r.laptopClear).c_str(), cell(r.window).c_str(),
                    cell(r.windowClear).c_str(), cell(r.module).c_str());
}

}  // namespace

// Sizes are measured one after the other, and the tables come after the last. An exception from
// any size skips the tables and gives status 1, though lines printed up to then remain.
int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    try {
        std::vector<SizeReport> reports;
        for (const Size& size : options.sizes)
            reports.push_back(measureSize(options, size));
        printTable(reports, options.repetitions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "frame_loop_benchmark: %s\n", e.what());
        return 1;
    }
    return 0;
}
