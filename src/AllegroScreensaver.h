#ifndef FULMENO_ALLEGROSCREENSAVER_H
#define FULMENO_ALLEGROSCREENSAVER_H

#include <stdexcept>
#include <string>

#include "ScreensaverBase.h"

struct BITMAP;

// Binds a screensaver to Allegro: in saver mode a full-screen graphics mode,
// keyboard, mouse and a back buffer that every frame is composed in.
class AllegroScreensaver : public ScreensaverBase {
public:
    // The graphics mode could not be set. The reason is Allegro's, empty when
    // Allegro gave none; it tells a size the X server lacks from a keyboard
    // another client holds.
    class VideoModeError : public std::runtime_error {
    public:
        explicit VideoModeError(const std::string& reason)
            : std::runtime_error("could not set up the video device"), reasonText(reason) {}
        const std::string& reason() const { return reasonText; }

    private:
        std::string reasonText;
    };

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
