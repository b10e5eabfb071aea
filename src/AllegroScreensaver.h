#ifndef FULMENO_ALLEGROSCREENSAVER_H
#define FULMENO_ALLEGROSCREENSAVER_H

#include <string>

#include "ScreensaverBase.h"

struct BITMAP;

// Binds a screensaver to Allegro: in saver mode a full-screen graphics mode,
// keyboard, mouse and a back buffer that every frame is composed in.
class AllegroScreensaver : public ScreensaverBase {
public:
    AllegroScreensaver(int argc, char* argv[], const std::string& configFileName);
    ~AllegroScreensaver() override;

    BITMAP* getBackBuffer() const { return backBuffer; }
    bool isRunning() const { return running; }
    bool getDoClearEveryFrame() const { return doClearEveryFrame; }

    // Sizes no X window can have; Allegro's X driver aborts the process on them.
    static bool isPossibleScreenSize(int width, int height);

protected:
    void runScreensaver() override;
    void resetConfiguration() override;
    virtual void checkQuit();
    virtual void drawFrame() = 0;

    BITMAP* backBuffer = nullptr;

private:
    void setUpDisplay();

    bool running = true;
    bool doClearEveryFrame = false;
};

#endif
