#ifndef FULMENO_ALLEGROSCREENSAVER_H
#define FULMENO_ALLEGROSCREENSAVER_H

#include <memory>
#include <stdexcept>
#include <string>

#include "ScreensaverBase.h"
#include "platform/ChangeTracker.h"
#include "platform/DrawingWindow.h"
#include "platform/Presenter.h"

struct BITMAP;

// Binds a screensaver to Allegro: in saver mode a full-screen graphics mode,
// keyboard, mouse and a back buffer that every frame is composed in; in
// window mode the same back buffer shown in a window that another program
// gave us.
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
    // The back buffer was replaced by a black one, of another size or after
    // a reset: whatever was drawn is gone.
    virtual void drawingAreaResized() {}

    // The back buffer's size; 0 when there is none.
    int drawingWidth() const;
    int drawingHeight() const;
    // Clears the back buffer; the next copy to the screen erases what was
    // drawn. Relies on every drawing being marked; the whole clear does not.
    void clearBackBuffer();
    void clearWholeBackBuffer();
    // A run of pixels drawn into the back buffer, for the next copy.
    void markDrawn(int left, int right, int y);
    // Lets a test put a tracker of its own in place.
    void useChangeTracker(std::unique_ptr<platform::ChangeTracker> tracker);

    BITMAP* backBuffer = nullptr;

private:
    void setUpDisplay();
    void setUpWindowMode(const platform::WindowRequest& request);
    void readDoClearEveryFrame();
    void createBackBuffer(int width, int height);
    void runFullScreen();
    void runInWindow();
    void stepFrames(int steps);
    void followWindowSize();
    void startOver();
    void showFrame();
    void clearAfterFrame();

    bool running = true;
    bool doClearEveryFrame = false;
    std::unique_ptr<platform::ChangeTracker> changes = std::make_unique<platform::ChangeTracker>();
    std::unique_ptr<platform::Presenter> screenPresenter;
    std::unique_ptr<platform::DrawingWindow> window;
};

#endif
