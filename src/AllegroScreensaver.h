#ifndef FULMENO_ALLEGROSCREENSAVER_H
#define FULMENO_ALLEGROSCREENSAVER_H

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "ScreensaverBase.h"
#include "platform/Canvas.h"
#include "platform/ChangeTracker.h"
#include "platform/DrawingWindow.h"
#include "platform/FullScreenMode.h"
#include "platform/InputSource.h"
#include "platform/OutputScreen.h"
#include "platform/Presenter.h"
#include "platform/RowClock.h"

struct BITMAP;

// Binds a screensaver to Allegro. The frames are drawn into the canvas's
// drawing areas and reach the screen one of three ways: in saver mode on a
// Wayland compositor, paced, on every output; otherwise in saver mode flat
// out into a full-screen graphics mode; in window mode paced, in a window
// another program gave us. What the user pressed comes from one input
// source.
class AllegroScreensaver : public ScreensaverBase, public platform::AreaHost {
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

    // Areas asked for by the outputs of a compositor, as they come and go.
    void addArea(int width, int height) override;
    void removeArea(int area) override;

protected:
    void runScreensaver() override;
    void resetConfiguration() override;
    virtual void checkQuit();
    virtual void drawFrame() = 0;
    // The drawing areas were replaced by black ones, of another size or after
    // a reset: whatever was drawn is gone.
    virtual void drawingAreasChanged() {}
    // An area was appended (an output came), or one was removed and the
    // later ones moved down (an output went).
    virtual void drawingAreaAdded() {}
    virtual void drawingAreaRemoved(int /*area*/) {}

    // What the user pressed; drawFrame and checkQuit read it, nothing else.
    platform::InputSource& userInput() { return *input; }
    // The pause after a bolt started by hand, so a held key starts about ten
    // a second: the full screen rests, paced loops take no step meanwhile.
    void pauseAfterManualStart();

    // The time one frame stands for in a loop that paces the rows (window
    // mode and Wayland: --speed or --delay); nothing where frames follow each other as
    // fast as the loop goes.
    std::optional<std::chrono::microseconds> rowPace() const;

    // The back buffer's size; 0 when there is none.
    int drawingWidth() const;
    int drawingHeight() const;
    // The parts of the picture that bolts are drawn in, each a bitmap of
    // its own from its own top-left corner: one per monitor when the full
    // screen spans the desktop, otherwise one for the whole back buffer.
    // None while there is no back buffer.
    int drawingAreaCount() const { return canvas.areaCount(); }
    BITMAP* drawingArea(int area) const { return canvas.area(area); }
    // Clears one area; the next copy to the screen erases what was drawn
    // there. Relies on every drawing being marked; the whole clear does not.
    void clearArea(int area) { canvas.clearArea(area); }
    void clearWholeArea(int area) { canvas.clearWholeArea(area); }
    // A run of pixels drawn into an area, in its coordinates, for the next copy.
    void markDrawn(int area, int left, int right, int y) { canvas.markDrawn(area, left, right, y); }
    // Lets a test put a tracker of its own in place of the first area's.
    void useChangeTracker(std::unique_ptr<platform::ChangeTracker> tracker);

    // The canvas's back buffer, where there is one.
    BITMAP* backBuffer = nullptr;

private:
    void setUpDisplay(const std::string& whyNoOutputScreen);
    void setUpWindowMode(const platform::WindowRequest& request);
    void setUpOutputScreen(std::unique_ptr<platform::OutputScreen> screen);
    void startAllegroInMemory();
    void readDoClearEveryFrame();
    void createBackBuffer(int width, int height);
    void runFullScreen();
    void runInWindow();
    void runOnOutputs();
    platform::RowClock& startRowClock();
    void stepFrames(int steps);
    void followWindowSize();
    void startOver();
    void showFrame();
    void clearAfterFrame();

    bool running = true;
    bool doClearEveryFrame = false;
    platform::Canvas canvas;
    std::unique_ptr<platform::InputSource> allegroKeysAndMouse;
    // Allegro's keys and mouse, or the compositor's seat.
    platform::InputSource* input;
    // Set while a paced loop runs.
    std::unique_ptr<platform::RowClock> rowClock;
    bool pauseRequested = false;
    std::unique_ptr<platform::Presenter> screenPresenter;
    std::unique_ptr<platform::OtherMonitorsCover> otherMonitorsCover;
    std::unique_ptr<platform::DrawingWindow> window;
    std::unique_ptr<platform::OutputScreen> outputScreen;
};

#endif
