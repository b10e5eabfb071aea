#include "FulmenoScreensaver.h"

#include <allegro.h>

#include <algorithm>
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

FulmenoScreensaver::FulmenoScreensaver(int argc, char* argv[], const std::string& configFileName)
    : AllegroScreensaver(argc, argv, configFileName) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    int maxThunders = 6;
    if (!getSetting("nr_of_thunders", maxThunders))
        config->set("nr_of_thunders", "6");
    if (!getSetting("chance_of_new_thunder", chanceOfNewThunder))
        config->set("chance_of_new_thunder", "2");
    thunderList = std::make_unique<ThunderList>(maxThunders, drawingWidth(), drawingHeight());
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

// A new back buffer (another size, or a reset) starts over with an empty pool
// of bolts of its size.
void FulmenoScreensaver::drawingAreaResized() {
    thunderList = std::make_unique<ThunderList>(thunderList->getMaxThunders(), drawingWidth(), drawingHeight());
}

void FulmenoScreensaver::startThunder() {
    thunderList->add();
    thunderList->setRedraw();
    clearBackBuffer();
}

// What this frame plotted, so that only that reaches the screen: one run per
// bolt, or after a clear every point each bolt has passed.
void FulmenoScreensaver::markDrawnPoints(bool replay) {
    const int reach = std::max(Thunder::thickness - 1, 0);
    for (const Thunder* thunder : thunderList->getThunders()) {
        if (!replay) {
            if (const Thunder::Point* point = thunder->lastPassedPoint())
                markDrawn(point->x - reach, point->x + reach, point->y);
            continue;
        }
        auto point = thunder->getPoints().begin();
        for (std::size_t step = thunder->stepsTaken(); step > 0; --step, ++point)
            markDrawn(point->x - reach, point->x + reach, point->y);
    }
}

void FulmenoScreensaver::drawFrame() {
    if ((mouse_b & 1) || key[KEY_A]) {
        startThunder();
        rest(100);
    }
    if (std::rand() % 1000 <= chanceOfNewThunder)
        startThunder();

    const bool replay = thunderList->getRedraw();
    acquire_bitmap(backBuffer);
    const bool anyFinished = thunderList->update(backBuffer);
    release_bitmap(backBuffer);
    markDrawnPoints(replay);
    if (anyFinished) {
        // A bolt that finishes in a replay drew its whole path and is gone,
        // so where it drew is not known.
        if (replay)
            clearWholeBackBuffer();
        else
            clearBackBuffer();
        thunderList->setRedraw();
    }
}
