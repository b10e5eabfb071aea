#ifndef FULMENO_PLATFORM_WAYLAND_WAYLANDSCREEN_H
#define FULMENO_PLATFORM_WAYLAND_WAYLANDSCREEN_H

#include <signal.h>
#include <wayland-client.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/OutputScreen.h"
#include "platform/wayland/Seat.h"
#include "platform/wayland/ShmBuffer.h"
#include "platform/wayland/SurfaceFit.h"
#include "platform/wayland/WaylandHandle.h"

namespace platform::wayland {

// Every output of a compositor covered by one surface of ours: an overlay
// layer where the compositor offers wlr-layer-shell, otherwise a fullscreen
// xdg-shell window. Each output shows its own drawing area at its own pixels
// (or, for a picture of a chosen size, the first output shows it scaled
// to fit it), black elsewhere, and gets a new picture when its last one is
// on the screen.
class WaylandScreen : public OutputScreen {
public:
    // Takes the connection; reads the globals and the outputs' sizes.
    WaylandScreen(wl_display* display, AreaHost& host, const std::optional<PictureSize>& picture);
    ~WaylandScreen() override;

    InputSource& input() override { return *seat; }
    bool handleEvents(std::chrono::steady_clock::time_point deadline) override;
    void present(Canvas& canvas) override;

private:
    struct Output;

    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void globalRemove(void* data, wl_registry* registry, uint32_t name);

    void addOutput(uint32_t name, uint32_t version);
    void removeOutput(uint32_t name);
    void createSurface(Output& output);
    void reopenWindow(Output& output);
    void createWindow(Output& output);
    void showWindow(Output& output, bool changed);
    void configured(Output& output, int logicalWidth, int logicalHeight);
    void refit(Output& output);
    void applyViewport(Output& output, const SurfaceFit& fit);
    bool showsPicture(const Output& output) const;
    void placeAreas();
    void giveArea(Output& output, int width, int height);
    void dropArea(Output& output);
    void present(Output& output, Canvas& canvas);
    void takeChanges(Output& output, Canvas& canvas);
    void copyIn(const Output& output, ShmBuffer& buffer, Canvas& canvas);
    static bool damagedWhole(const Output& output);
    bool pictureWanted(std::chrono::steady_clock::time_point deadline) const;
    static bool canShow(const Output& output);
    static ShmBuffer* freeBuffer(const Output& output);
    void roundtrip();
    [[noreturn]] void lost();

    struct DisplayCloser {
        void operator()(wl_display* display) const { wl_display_disconnect(display); }
    };
    std::unique_ptr<wl_display, DisplayCloser> display;
    AreaHost& host;
    const std::optional<PictureSize> picture;
    // What the wait lets through: the stop signals.
    const sigset_t waitMask;
    Handle<wl_registry> registry;
    Handle<wl_compositor> compositor;
    Handle<wl_shm> shm;
    Handle<wl_subcompositor> subcompositor;
    Handle<zwlr_layer_shell_v1> layerShell;
    Handle<xdg_wm_base> wmBase;
    Handle<wp_viewporter> viewporter;
    Handle<wp_fractional_scale_manager_v1> fractionalScales;
    std::unique_ptr<Seat> seat;
    std::vector<std::unique_ptr<Output>> outputs;
    // Surfaces of outputs gone, kept until no queued event names them.
    std::vector<Handle<wl_surface>> retiredSurfaces;
    int areasGiven = 0;
    bool surfacesWanted = false;
};

}  // namespace platform::wayland

#endif
