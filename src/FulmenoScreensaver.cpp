#include "FulmenoScreensaver.h"

#include <allegro.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <winalleg.h>
#include <shellapi.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#ifdef _WIN32
void openFile(std::string fileName) {
    ShellExecuteA(NULL, "open", fileName.c_str(), NULL, ".", SW_SHOWNORMAL);
}
#else
// The desktop's opener, started with the path as its own argument so no
// character in it can change what runs. An intermediate child starts it and
// exits at once, so it is never waited for and never left as a zombie.
void openFile(std::string fileName) {
    // A relative path that starts with a dash would be taken for an option.
    if (!fileName.empty() && fileName[0] == '-')
        fileName = "./" + fileName;
    const pid_t child = fork();
    if (child < 0)
        return;
    if (child == 0) {
        char* const args[] = {const_cast<char*>("xdg-open"), const_cast<char*>(fileName.c_str()), nullptr};
        pid_t opener = 0;
        const int error = posix_spawnp(&opener, "xdg-open", nullptr, nullptr, args, environ);
        if (error != 0)
            std::fprintf(stderr, "could not start xdg-open to open %s: %s\n", fileName.c_str(), std::strerror(error));
        _exit(error == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
}
#endif

namespace {

// The settings' chance fires when rand() % 1000 is at most it: (chance + 1)
// in 1000, none below 0, every time from 999 on.
double perThousand(int chance) {
    return chance < 0 ? 0 : chance >= 999 ? 1000 : chance + 1;
}

}  // namespace

FulmenoScreensaver::FulmenoScreensaver(int argc, char* argv[], const std::string& configFileName)
    : AllegroScreensaver(argc, argv, configFileName) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    int maxThunders = 6;
    if (!getSetting("nr_of_thunders", maxThunders))
        config->set("nr_of_thunders", "6");
    if (!getSetting("chance_of_new_thunder", chanceOfNewThunder))
        config->set("chance_of_new_thunder", "2");
    newThundersPerThousand =
        commandLineOptions().newBoltsPerThousand.value_or(perThousand(chanceOfNewThunder));
    createThunderLists(maxThunders);
}

FulmenoScreensaver::~FulmenoScreensaver() = default;

void FulmenoScreensaver::configure() {
    openFile(config->getFileName());
}

void FulmenoScreensaver::resetConfiguration() {
    AllegroScreensaver::resetConfiguration();
    config->set("doClearEveryFrame", "0");
    config->set("nr_of_thunders", "6");
    config->set("chance_of_new_thunder", "6");
}

// One list per drawing area, of that area's size. Without a display (no
// area) one list of no size stands in, as the frames never run then.
void FulmenoScreensaver::createThunderLists(int maxThunders) {
    thunderLists.clear();
    for (int area = 0; area < drawingAreaCount(); ++area) {
        BITMAP* const bitmap = drawingArea(area);
        thunderLists.push_back(std::make_unique<ThunderList>(maxThunders, bitmap->w, bitmap->h));
    }
    if (thunderLists.empty())
        thunderLists.push_back(std::make_unique<ThunderList>(maxThunders, 0, 0));
}

// A new back buffer (another size, or a reset) starts over with empty pools
// of bolts of its size.
void FulmenoScreensaver::drawingAreasChanged() {
    createThunderLists(thunderLists.front()->getMaxThunders());
}

// Outputs come and go one at a time; the other pools keep their bolts.
void FulmenoScreensaver::drawingAreaAdded() {
    BITMAP* const bitmap = drawingArea(drawingAreaCount() - 1);
    auto list = std::make_unique<ThunderList>(thunderLists.front()->getMaxThunders(), bitmap->w, bitmap->h);
    if (drawingAreaCount() == 1)
        thunderLists.front() = std::move(list);  // in place of the stand-in
    else
        thunderLists.push_back(std::move(list));
}

void FulmenoScreensaver::drawingAreaRemoved(int area) {
    if (thunderLists.size() > 1)
        thunderLists.erase(thunderLists.begin() + area);
    else
        thunderLists.front() = std::make_unique<ThunderList>(thunderLists.front()->getMaxThunders(), 0, 0);
}

void FulmenoScreensaver::startThunder(int area) {
    thunderLists[area]->add();
    thunderLists[area]->setRedraw();
    clearArea(area);
}

// What this frame plotted, so that only that reaches the screen: one run per
// bolt, or after a clear every point each bolt has passed.
void FulmenoScreensaver::markDrawnPoints(int area, bool replay) {
    const int reach = std::max(Thunder::thickness - 1, 0);
    for (const Thunder* thunder : thunderLists[area]->getThunders()) {
        if (!replay) {
            if (const Thunder::Point* point = thunder->lastPassedPoint())
                markDrawn(area, point->x - reach, point->x + reach, point->y);
            continue;
        }
        auto point = thunder->getPoints().begin();
        for (std::size_t step = thunder->stepsTaken(); step > 0; --step, ++point)
            markDrawn(area, point->x - reach, point->x + reach, point->y);
    }
}

void FulmenoScreensaver::drawThunders(int area) {
    ThunderList& thunderList = *thunderLists[area];
    BITMAP* const bitmap = drawingArea(area);
    const bool replay = thunderList.getRedraw();
    acquire_bitmap(bitmap);
    const bool anyFinished = thunderList.update(bitmap);
    release_bitmap(bitmap);
    markDrawnPoints(area, replay);
    if (anyFinished) {
        // A bolt that finishes in a replay drew its whole path and is gone,
        // so where it drew is not known.
        if (replay)
            clearWholeArea(area);
        else
            clearArea(area);
        thunderList.setRedraw();
    }
}

// One trial a frame where frames run free. Where the loop paces the rows, one
// a millisecond, the default pace's frame: at a slow speed bolts still start
// every few hundred milliseconds, not every few seconds.
int FulmenoScreensaver::randomTrialsThisFrame() {
    const auto pace = rowPace();
    if (!pace)
        return 1;
    trialsOwed += std::chrono::duration<double, std::milli>(*pace).count();
    const int trials = static_cast<int>(trialsOwed);
    trialsOwed -= trials;
    return trials;
}

// rand() % 1000 below the chance's whole part, as the settings' chance was
// always drawn; a fraction of a thousandth takes a second draw.
bool FulmenoScreensaver::newThunderDrawn() const {
    const double whole = std::floor(newThundersPerThousand);
    const int draw = std::rand() % 1000;
    if (draw < whole)
        return true;
    if (draw > whole || whole == newThundersPerThousand)
        return false;
    return std::rand() / (RAND_MAX + 1.0) < newThundersPerThousand - whole;
}

// The held button or key starts a bolt on every monitor, with one pause for
// all of them; each monitor draws its own chance.
void FulmenoScreensaver::drawFrame() {
    const int areaCount = drawingAreaCount();
    if (userInput().startHeld()) {
        for (int area = 0; area < areaCount; ++area)
            startThunder(area);
        pauseAfterManualStart();
    }
    const int trials = randomTrialsThisFrame();
    for (int area = 0; area < areaCount; ++area)
        for (int trial = 0; trial < trials; ++trial)
            if (newThunderDrawn())
                startThunder(area);
    for (int area = 0; area < areaCount; ++area)
        drawThunders(area);
}
