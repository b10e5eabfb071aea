#ifndef FULMENO_FULMENOSCREENSAVER_H
#define FULMENO_FULMENOSCREENSAVER_H

#include <memory>
#include <string>
#include <vector>

#include "AllegroScreensaver.h"
#include "ThunderList.h"

// Opens the file with the user's program for its type and returns at once;
// failures are ignored.
void openFile(std::string fileName);

// The lightning screensaver: starts bolts on demand and at random and lets
// the pools draw them into the back buffer once per frame. Every drawing
// area (every monitor) has a pool of its own, with its own maximum, random
// trigger and clears, so monitors never disturb each other's bolts.
class FulmenoScreensaver : public AllegroScreensaver {
public:
    FulmenoScreensaver(int argc, char* argv[], const std::string& configFileName);
    ~FulmenoScreensaver() override;

    int getChanceOfNewThunder() const { return chanceOfNewThunder; }
    // The first list is the primary monitor's; there is always one.
    int getThunderListCount() const { return static_cast<int>(thunderLists.size()); }
    const ThunderList& getThunderList(int area = 0) const { return *thunderLists[area]; }

protected:
    void configure() override;
    void resetConfiguration() override;
    void drawFrame() override;
    void drawingAreasChanged() override;
    void drawingAreaAdded() override;
    void drawingAreaRemoved(int area) override;

private:
    void createThunderLists(int maxThunders);
    void startThunder(int area);
    void drawThunders(int area);
    void markDrawnPoints(int area, bool replay);
    int randomTrialsThisFrame();
    bool newThunderDrawn() const;

    int chanceOfNewThunder = 2;
    // The chance of a random bolt per trial, in thousandths.
    double newThundersPerThousand = 3;
    // Paced loops try for a random bolt once per millisecond, whatever the
    // speed; the part of a trial that a frame left over.
    double trialsOwed = 0;
    std::vector<std::unique_ptr<ThunderList>> thunderLists;
};

#endif
