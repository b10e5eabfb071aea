#ifndef FULMENO_ALLEGROSCREENSAVER_H
#define FULMENO_ALLEGROSCREENSAVER_H

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScreensaverBase.h"
#include "platform/ChangeTracker.h"
#include "platform/DrawingWindow.h"
#include "platform/FullScreenMode.h"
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
    // The drawing areas were replaced by black ones, of another size or after
    // a reset: whatever was drawn is gone.
    virtual void drawingAreasChanged() {}

    // The time one frame stands for in a loop that paces the rows (window
    // mode: --speed or --delay); nothing where frames follow each other as
    // fast as the loop goes.
    std::optional<std::chrono::microseconds> rowPace() const;

    // The back buffer's size; 0 when there is none.
    int drawingWidth() const;
    int drawingHeight() const;
    // The parts of the back buffer that bolts are drawn in, each a bitmap of
    // its own from its own top-left corner: one per monitor when the full
    // screen spans the desktop, otherwise one for the whole back buffer.
    // None while there is no back buffer.
    int drawingAreaCount() const { return static_cast<int>(areas.size()); }
    BITMAP* drawingArea(int area) const { return areas[area].view.get(); }
    // Clears one area; the next copy to the screen erases what was drawn
    // there. Relies on every drawing being marked; the whole clear does not.
    void clearArea(int area);
    void clearWholeArea(int area);
    // A run of pixels drawn into an area, in its coordinates, for the next copy.
    void markDrawn(int area, int left, int right, int y);
    // Lets a test put a tracker of its own in place of the first area's.
    void useChangeTracker(std::unique_ptr<platform::ChangeTracker> tracker);

    BITMAP* backBuffer = nullptr;

private:
    struct BitmapDestroyer {
        void operator()(BITMAP* bitmap) const;
    };
    // Each area tracks its own changes, so clearing one leaves the others'
    // pictures and records alone.
    struct DrawingArea {
        platform::Rect place;
        std::unique_ptr<BITMAP, BitmapDestroyer> view;
        std::unique_ptr<platform::ChangeTracker> changes;
    };

    void setUpDisplay();
    void setUpWindowMode(const platform::WindowRequest& request);
    void readDoClearEveryFrame();
    void createBackBuffer(int width, int height);
    void divideIntoAreas(const std::vector<platform::Rect>& places);
    std::vector<platform::Rect> takeChanges();
    void runFullScreen();
    void runInWindow();
    void stepFrames(int steps);
    void followWindowSize();
    void startOver();
    void showFrame();
    void clearAfterFrame();

    bool running = true;
    bool doClearEveryFrame = false;
    std::vector<DrawingArea> areas;
    std::unique_ptr<platform::Presenter> screenPresenter;
    std::unique_ptr<platform::OtherMonitorsCover> otherMonitorsCover;
    std::unique_ptr<platform::DrawingWindow> window;
};

#endif
