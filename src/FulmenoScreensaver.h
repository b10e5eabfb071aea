#ifndef FULMENO_FULMENOSCREENSAVER_H
#define FULMENO_FULMENOSCREENSAVER_H

#include <memory>
#include <string>

#include "AllegroScreensaver.h"
#include "ThunderList.h"

// Opens the file with the user's program for its type and returns at once;
// failures are ignored.
void openFile(std::string fileName);

// The lightning screensaver: starts bolts on demand and at random and lets
// the pool draw them into the back buffer once per frame.
class FulmenoScreensaver : public AllegroScreensaver {
public:
    FulmenoScreensaver(int argc, char* argv[], const std::string& configFileName);
    ~FulmenoScreensaver() override;

    int getChanceOfNewThunder() const { return chanceOfNewThunder; }
    const ThunderList& getThunderList() const { return *thunderList; }

protected:
    void configure() override;
    void resetConfiguration() override;
    void drawFrame() override;
    void drawingAreaResized() override;

private:
    void startThunder();
    void markDrawnPoints();

    int chanceOfNewThunder = 2;
    std::unique_ptr<ThunderList> thunderList;
};

#endif
