#include "platform/wayland/WaylandScreen.h"

#include <allegro.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/StopSignals.h"

namespace platform::wayland {

namespace {

const uint32_t allEdges = ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                          ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT;

// wl_surface.damage_buffer came with version 4, buffer scale with 3.
const uint32_t compositorVersion = 4;

template <typename T>
T* bind(wl_registry* registry, uint32_t name, const wl_interface& interface, uint32_t offered, uint32_t wanted) {
    return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, wanted)));
}

Rect intersection(const Rect& a, const Rect& b) {
    const int left = std::max(a.x, b.x);
    const int top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width);
    const int bottom = std::min(a.y + a.height, b.y + b.height);
    return Rect{left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

// The copy is most of what the program does between frames: vectorised,
// it costs a fraction of the plain loop.
__attribute__((optimize("tree-vectorize"))) void copyOpaque(const uint32_t* __restrict from,
                                                             uint32_t* __restrict to, int count) {
    for (int i = 0; i < count; ++i)
        to[i] = from[i] | ShmBuffer::opaque;
}

bool isEmpty(const Rect& rect) {
    return rect.width <= 0 || rect.height <= 0;
}

bool holds(const wl_array* states, uint32_t wanted) {
    const auto* state = static_cast<const uint32_t*>(states->data);
    for (std::size_t count = states->size / sizeof(uint32_t); count > 0; --count, ++state)
        if (*state == wanted)
            return true;
    return false;
}

}  // namespace

struct WaylandScreen::Output {
    WaylandScreen* screen;
    uint32_t name;
    Handle<wl_output> output;
    int scale = 1;
    int modeWidth = 0;
    int modeHeight = 0;
    // A rotated output shows its mode with the sides swapped.
    bool sidesSwapped = false;
    bool described = false;

    // Where the pictures go.
    Handle<wl_surface> surface;
    // A fullscreen window (xdg-shell) is a surface of its own showing one
    // black picture, with `surface` above it as its subsurface: weston 14
    // moves a fullscreen window under its panel at its second commit, so the
    // window itself is committed only when it is configured anew.
    Handle<wl_surface> windowSurface;
    std::unique_ptr<ShmBuffer> windowPicture;
    Handle<zwlr_layer_surface_v1> layerSurface;
    Handle<xdg_surface> xdgSurface;
    Handle<xdg_toplevel> toplevel;
    Handle<wl_subsurface> subsurface;
    Handle<wp_viewport> viewport;
    Handle<wp_fractional_scale_v1> fractionalScale;
    int preferredScale120 = 0;
    int pendingWidth = 0;
    int pendingHeight = 0;
    // Nothing may be attached before the first configure.
    bool configuredYet = false;
    // The compositor's last configure of the window had it full screen; the
    // window as last committed was.
    bool fullscreen = false;
    bool fullscreenShown = false;
    // The size the compositor last configured, in logical pixels.
    int logicalWidth = 0;
    int logicalHeight = 0;

    int bufferScale = 1;
    // The viewport as last set; none while unset.
    std::optional<SurfaceFit> viewportShown;
    // In buffer pixels.
    int width = 0;
    int height = 0;
    std::array<std::unique_ptr<ShmBuffer>, 2> buffers;
    Handle<wl_callback> frameCallback;
    // Changed since the last commit.
    std::vector<Rect> unshown;
    // The area's changes of one present, kept for their room.
    std::vector<Rect> changed;
    // Could show a picture at the last present but had nothing new: its
    // next chance is the loop's next update, not the next event.
    bool idle = false;

    // The drawing area shown here, -1 for none, and where its top-left
    // corner lies in the buffer (outside it when the picture is larger).
    int area = -1;
    Rect picture{0, 0, 0, 0};

    // wl_output
    static void geometry(void* data, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                         const char*, int32_t transform) {
        static_cast<Output*>(data)->sidesSwapped = transform % 2 == 1;
    }
    static void mode(void* data, wl_output*, uint32_t flags, int32_t modeWidth, int32_t modeHeight, int32_t) {
        if (flags & WL_OUTPUT_MODE_CURRENT) {
            static_cast<Output*>(data)->modeWidth = modeWidth;
            static_cast<Output*>(data)->modeHeight = modeHeight;
        }
    }
    static void done(void* data, wl_output*) {
        Output& self = *static_cast<Output*>(data);
        self.described = true;
        if (self.screen->surfacesWanted && !self.surface)
            self.screen->createSurface(self);
        else  // the scale may have changed after the configure
            self.screen->refit(self);
    }
    static void scaled(void* data, wl_output*, int32_t factor) {
        static_cast<Output*>(data)->scale = std::max(1, factor);
    }

    // wp_fractional_scale_v1: the user may change it while we run.
    static void preferredScale(void* data, wp_fractional_scale_v1*, uint32_t scale120) {
        Output& self = *static_cast<Output*>(data);
        self.preferredScale120 = static_cast<int>(scale120);
        self.screen->refit(self);
    }

    // zwlr_layer_surface_v1
    static void layerConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t logicalWidth,
                               uint32_t logicalHeight) {
        Output& self = *static_cast<Output*>(data);
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        self.screen->configured(self, static_cast<int>(logicalWidth), static_cast<int>(logicalHeight));
    }
    // The compositor will not show the surface again (its output is going).
    static void layerClosed(void* data, zwlr_layer_surface_v1*) {
        Output& self = *static_cast<Output*>(data);
        self.screen->dropArea(self);
        self.frameCallback.reset();
        self.buffers = {};
        self.fractionalScale.reset();
        self.viewport.reset();
        self.viewportShown.reset();
        self.configuredYet = false;
        self.layerSurface.reset();
        self.surface.reset();
        self.width = self.height = 0;
    }

    // xdg_surface, xdg_toplevel
    static void xdgConfigure(void* data, xdg_surface* surface, uint32_t serial) {
        Output& self = *static_cast<Output*>(data);
        xdg_surface_ack_configure(surface, serial);
        const bool changed = self.fullscreen != self.fullscreenShown || self.pendingWidth != self.logicalWidth ||
                             self.pendingHeight != self.logicalHeight;
        self.fullscreenShown = self.fullscreen;
        self.screen->showWindow(self, changed);
        self.screen->configured(self, self.pendingWidth, self.pendingHeight);
    }
    // Weston takes full screen back from every window when its outputs
    // change. Its keyboard may have gone meanwhile (its X11 backend drops
    // it with the X focus of a closed output's window) and comes back only
    // to a window activated anew: a new window, as a new one gets both.
    static void toplevelConfigure(void* data, xdg_toplevel*, int32_t logicalWidth, int32_t logicalHeight,
                                  wl_array* states) {
        Output& self = *static_cast<Output*>(data);
        self.pendingWidth = logicalWidth;
        self.pendingHeight = logicalHeight;
        const bool fullscreen = holds(states, XDG_TOPLEVEL_STATE_FULLSCREEN);
        if (self.fullscreen && !fullscreen)
            self.screen->reopenWindow(self);
        else
            self.fullscreen = fullscreen;
    }
    static void toplevelClose(void* data, xdg_toplevel*) {
        static_cast<Output*>(data)->screen->seat->closeRequested();
    }

    // wl_callback
    static void frameDone(void* data, wl_callback*, uint32_t) {
        static_cast<Output*>(data)->frameCallback.reset();
    }
};

WaylandScreen::WaylandScreen(wl_display* connection, AreaHost& areaHost, const std::optional<PictureSize>& size)
    : display(connection),
      host(areaHost),
      picture(size),
      waitMask(maskLettingStopSignalsThrough()),
      seat(std::make_unique<Seat>()) {
    registry.reset(wl_display_get_registry(display.get()));
    static const wl_registry_listener listener = {global, globalRemove};
    wl_registry_add_listener(registry.get(), &listener, this);
    roundtrip();  // the globals
    if (!compositor || !shm)
        throw std::runtime_error("the Wayland compositor offers no shared-memory surfaces");
    if (!layerShell && !wmBase)
        throw std::runtime_error("the Wayland compositor offers neither layer-shell nor xdg-shell surfaces");
    roundtrip();  // the outputs' sizes and the seat's devices
    surfacesWanted = true;
    for (auto& output : outputs)
        if (output->described)
            createSurface(*output);
}

WaylandScreen::~WaylandScreen() {
    outputs.clear();
    seat.reset();
    if (display)
        wl_display_flush(display.get());
}

void WaylandScreen::global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                           uint32_t version) {
    WaylandScreen& self = *static_cast<WaylandScreen*>(data);
    const std::string offered(interface);
    if (offered == wl_compositor_interface.name && version >= compositorVersion) {
        self.compositor.reset(bind<wl_compositor>(registry, name, wl_compositor_interface, version, compositorVersion));
    } else if (offered == wl_subcompositor_interface.name) {
        self.subcompositor.reset(bind<wl_subcompositor>(registry, name, wl_subcompositor_interface, version, 1));
    } else if (offered == wl_shm_interface.name) {
        self.shm.reset(bind<wl_shm>(registry, name, wl_shm_interface, version, 1));
    } else if (offered == zwlr_layer_shell_v1_interface.name) {
        self.layerShell.reset(bind<zwlr_layer_shell_v1>(registry, name, zwlr_layer_shell_v1_interface, version, 4));
    } else if (offered == xdg_wm_base_interface.name) {
        self.wmBase.reset(bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, version, 1));
        static const xdg_wm_base_listener listener = {[](void*, xdg_wm_base* base, uint32_t serial) {
            xdg_wm_base_pong(base, serial);
        }};
        xdg_wm_base_add_listener(self.wmBase.get(), &listener, &self);
    } else if (offered == wp_viewporter_interface.name) {
        self.viewporter.reset(bind<wp_viewporter>(registry, name, wp_viewporter_interface, version, 1));
    } else if (offered == wp_fractional_scale_manager_v1_interface.name) {
        self.fractionalScales.reset(bind<wp_fractional_scale_manager_v1>(
            registry, name, wp_fractional_scale_manager_v1_interface, version, 1));
    } else if (offered == wl_seat_interface.name && !self.seat->isAttached()) {
        self.seat->attach(bind<wl_seat>(registry, name, wl_seat_interface, version, 5));
    } else if (offered == wl_output_interface.name) {
        self.addOutput(name, version);
    }
}

void WaylandScreen::globalRemove(void* data, wl_registry*, uint32_t name) {
    static_cast<WaylandScreen*>(data)->removeOutput(name);
}

void WaylandScreen::addOutput(uint32_t name, uint32_t version) {
    auto output = std::make_unique<Output>();
    output->screen = this;
    output->name = name;
    output->output.reset(bind<wl_output>(registry.get(), name, wl_output_interface, version, 2));
    static wl_output_listener listener{};
    listener.geometry = Output::geometry;
    listener.mode = Output::mode;
    listener.done = Output::done;
    listener.scale = Output::scaled;
    wl_output_add_listener(output->output.get(), &listener, output.get());
    Output& added = *output;
    outputs.push_back(std::move(output));
    // Before version 2 no done event tells that the output is described.
    if (version < 2) {
        added.described = true;
        if (surfacesWanted)
            createSurface(added);
    }
}

void WaylandScreen::removeOutput(uint32_t name) {
    const auto found = std::find_if(outputs.begin(), outputs.end(),
                                    [name](const std::unique_ptr<Output>& output) { return output->name == name; });
    if (found == outputs.end())
        return;
    const bool wasFirst = found == outputs.begin();
    dropArea(**found);
    // A pointer or keyboard event naming the surface may be queued behind
    // this one; libwayland 1.21 never frees an object destroyed while a
    // queued event names it. Its role objects go now, the surface later.
    retiredSurfaces.push_back(std::move((*found)->surface));
    outputs.erase(found);
    // A picture of a chosen size moves to the next output, fitted to it.
    if (wasFirst && picture && !outputs.empty())
        refit(*outputs.front());
    placeAreas();
}

void WaylandScreen::createSurface(Output& output) {
    output.surface.reset(wl_compositor_create_surface(compositor.get()));
    if (viewporter)
        output.viewport.reset(wp_viewporter_get_viewport(viewporter.get(), output.surface.get()));
    if (fractionalScales && viewporter) {
        output.fractionalScale.reset(
            wp_fractional_scale_manager_v1_get_fractional_scale(fractionalScales.get(), output.surface.get()));
        static const wp_fractional_scale_v1_listener listener = {Output::preferredScale};
        wp_fractional_scale_v1_add_listener(output.fractionalScale.get(), &listener, &output);
    }
    if (layerShell) {
        output.layerSurface.reset(zwlr_layer_shell_v1_get_layer_surface(
            layerShell.get(), output.surface.get(), output.output.get(), ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "fulmeno"));
        static const zwlr_layer_surface_v1_listener listener = {Output::layerConfigure, Output::layerClosed};
        zwlr_layer_surface_v1_add_listener(output.layerSurface.get(), &listener, &output);
        zwlr_layer_surface_v1_set_size(output.layerSurface.get(), 0, 0);
        zwlr_layer_surface_v1_set_anchor(output.layerSurface.get(), allEdges);
        zwlr_layer_surface_v1_set_exclusive_zone(output.layerSurface.get(), -1);
        zwlr_layer_surface_v1_set_keyboard_interactivity(output.layerSurface.get(),
                                                         ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
    } else {
        createWindow(output);
    }
    wl_surface_commit(output.surface.get());
}

// A new window under the same pictures: the pictures' surface keeps its
// buffers and its frame, only the window and its black picture are new.
void WaylandScreen::reopenWindow(Output& output) {
    if (!output.windowSurface) {
        // The window is the pictures' surface itself, whose role stays:
        // full screen asked for again instead.
        xdg_toplevel_set_fullscreen(output.toplevel.get(), output.output.get());
        output.fullscreen = false;
        return;
    }
    output.subsurface.reset();
    output.toplevel.reset();
    output.xdgSurface.reset();
    // Keyboard events queued behind this configure name the old window:
    // it goes once they are dispatched, as a removed output's surface does.
    retiredSurfaces.push_back(std::move(output.windowSurface));
    output.windowPicture.reset();
    output.fullscreen = false;
    output.fullscreenShown = false;
    createWindow(output);
}

// The pictures' surface sits on the window's, where the compositor offers
// subsurfaces; otherwise it is the window.
void WaylandScreen::createWindow(Output& output) {
    wl_surface* window = output.surface.get();
    if (subcompositor) {
        output.windowSurface.reset(wl_compositor_create_surface(compositor.get()));
        window = output.windowSurface.get();
        output.subsurface.reset(wl_subcompositor_get_subsurface(subcompositor.get(), output.surface.get(), window));
        wl_subsurface_set_desync(output.subsurface.get());
    }
    output.xdgSurface.reset(xdg_wm_base_get_xdg_surface(wmBase.get(), window));
    static const xdg_surface_listener surfaceListener = {Output::xdgConfigure};
    xdg_surface_add_listener(output.xdgSurface.get(), &surfaceListener, &output);
    output.toplevel.reset(xdg_surface_get_toplevel(output.xdgSurface.get()));
    static xdg_toplevel_listener toplevelListener{};
    toplevelListener.configure = Output::toplevelConfigure;
    toplevelListener.close = Output::toplevelClose;
    xdg_toplevel_add_listener(output.toplevel.get(), &toplevelListener, &output);
    xdg_toplevel_set_title(output.toplevel.get(), "Fulmeno");
    xdg_toplevel_set_app_id(output.toplevel.get(), "fulmeno");
    xdg_toplevel_set_fullscreen(output.toplevel.get(), output.output.get());
    wl_surface_commit(window);
}

// The window's black picture at its configured size (the output's own when
// the compositor leaves it to us), committed only when that size or the
// full-screen state changed: an acknowledged configure of anything else
// (focus) needs no commit.
void WaylandScreen::showWindow(Output& output, bool changed) {
    if (!output.windowSurface || (output.windowPicture && !changed))
        return;
    const int scale = std::max(1, output.scale);
    const int width = output.pendingWidth > 0 ? output.pendingWidth : std::max(1, output.modeWidth / scale);
    const int height = output.pendingHeight > 0 ? output.pendingHeight : std::max(1, output.modeHeight / scale);
    if (!output.windowPicture || output.windowPicture->width() != width || output.windowPicture->height() != height)
        output.windowPicture = std::make_unique<ShmBuffer>(shm.get(), width, height);
    wl_surface_attach(output.windowSurface.get(), output.windowPicture->buffer(), 0, 0);
    wl_surface_damage_buffer(output.windowSurface.get(), 0, 0, width, height);
    wl_surface_commit(output.windowSurface.get());
}

// A size of 0 leaves it to us: the output's own.
void WaylandScreen::configured(Output& output, int logicalWidth, int logicalHeight) {
    output.logicalWidth = logicalWidth;
    output.logicalHeight = logicalHeight;
    output.configuredYet = true;
    refit(output);
}

bool WaylandScreen::showsPicture(const Output& output) const {
    return !picture || &output == outputs.front().get();
}

// New buffers when their size or the picture's place changed; a scale that
// changed alone needs only a new viewport and one whole picture.
void WaylandScreen::refit(Output& output) {
    if (!output.surface || !output.configuredYet)
        return;
    OutputGeometry geometry;
    geometry.logicalWidth = output.logicalWidth;
    geometry.logicalHeight = output.logicalHeight;
    geometry.modeWidth = output.sidesSwapped ? output.modeHeight : output.modeWidth;
    geometry.modeHeight = output.sidesSwapped ? output.modeWidth : output.modeHeight;
    geometry.scale = output.scale;
    geometry.preferredScale120 = output.preferredScale120;
    geometry.viewporter = output.viewport != nullptr;
    const SurfaceFit fit = fitSurface(geometry, showsPicture(output) ? picture : std::nullopt);
    if (fit.width < 1 || fit.height < 1)
        return;
    applyViewport(output, fit);
    const Rect& place = fit.picture;
    const bool samePlace = place.x == output.picture.x && place.y == output.picture.y &&
                           place.width == output.picture.width && place.height == output.picture.height;
    if (fit.width == output.width && fit.height == output.height && samePlace)
        return;
    output.width = fit.width;
    output.height = fit.height;
    output.frameCallback.reset();
    for (auto& buffer : output.buffers)
        buffer = std::make_unique<ShmBuffer>(shm.get(), fit.width, fit.height);
    output.unshown = {Rect{0, 0, fit.width, fit.height}};
    dropArea(output);
    output.picture = place;
    placeAreas();
}

// Set with the next commit, which the whole picture is made to need.
void WaylandScreen::applyViewport(Output& output, const SurfaceFit& fit) {
    if (fit.bufferScale != output.bufferScale) {
        output.bufferScale = fit.bufferScale;
        wl_surface_set_buffer_scale(output.surface.get(), fit.bufferScale);
        output.unshown = {Rect{0, 0, fit.width, fit.height}};
    }
    if (!output.viewport)
        return;
    const auto& shown = output.viewportShown;
    if (!fit.viewport) {
        if (shown) {
            wp_viewport_set_source(output.viewport.get(), wl_fixed_from_int(-1), wl_fixed_from_int(-1),
                                   wl_fixed_from_int(-1), wl_fixed_from_int(-1));
            wp_viewport_set_destination(output.viewport.get(), -1, -1);
            output.viewportShown.reset();
            output.unshown = {Rect{0, 0, fit.width, fit.height}};
        }
        return;
    }
    if (shown && shown->sourceX == fit.sourceX && shown->sourceY == fit.sourceY &&
        shown->sourceWidth == fit.sourceWidth && shown->sourceHeight == fit.sourceHeight &&
        shown->destinationWidth == fit.destinationWidth && shown->destinationHeight == fit.destinationHeight)
        return;
    wp_viewport_set_source(output.viewport.get(), wl_fixed_from_double(fit.sourceX),
                           wl_fixed_from_double(fit.sourceY), wl_fixed_from_double(fit.sourceWidth),
                           wl_fixed_from_double(fit.sourceHeight));
    wp_viewport_set_destination(output.viewport.get(), fit.destinationWidth, fit.destinationHeight);
    output.viewportShown = fit;
    output.unshown = {Rect{0, 0, fit.width, fit.height}};
}

// Spanning, every output shows an area of its own size. A picture of a
// chosen size shows on the first output alone.
void WaylandScreen::placeAreas() {
    for (auto& output : outputs) {
        if (output->area >= 0 || !showsPicture(*output) || output->width < 1)
            continue;
        giveArea(*output, output->picture.width, output->picture.height);
        output->unshown = {Rect{0, 0, output->width, output->height}};
        for (auto& buffer : output->buffers)
            buffer->miss(output->unshown);
    }
}

void WaylandScreen::giveArea(Output& output, int width, int height) {
    host.addArea(width, height);
    output.area = areasGiven++;
}

void WaylandScreen::dropArea(Output& output) {
    if (output.area < 0)
        return;
    host.removeArea(output.area);
    for (auto& other : outputs)
        if (other->area > output.area)
            --other->area;
    output.area = -1;
    --areasGiven;
}

void WaylandScreen::present(Canvas& canvas) {
    // A window is shown nothing before its first configure.
    for (auto& output : outputs)
        if (output->width > 0 && output->surface && output->configuredYet)
            present(*output, canvas);
    if (wl_display_flush(display.get()) < 0 && errno != EAGAIN)
        lost();
}

// Only what changed is copied and damaged; a buffer the compositor held
// meanwhile gets what it missed first.
void WaylandScreen::present(Output& output, Canvas& canvas) {
    if (output.area >= 0)
        takeChanges(output, canvas);
    ShmBuffer* const free = output.frameCallback ? nullptr : freeBuffer(output);
    if (!free)
        return;
    output.idle = output.unshown.empty();
    if (output.idle)
        return;
    ShmBuffer& buffer = *free;
    copyIn(output, buffer, canvas);
    wl_surface_attach(output.surface.get(), buffer.buffer(), 0, 0);
    buffer.attached();
    if (damagedWhole(output))
        output.unshown = {Rect{0, 0, output.width, output.height}};
    for (const Rect& rect : output.unshown)
        wl_surface_damage_buffer(output.surface.get(), rect.x, rect.y, rect.width, rect.height);
    output.unshown.clear();
    output.frameCallback.reset(wl_surface_frame(output.surface.get()));
    static const wl_callback_listener listener = {Output::frameDone};
    wl_callback_add_listener(output.frameCallback.get(), &listener, &output);
    wl_surface_commit(output.surface.get());
}

// The area's changes placed in the buffer, for the next picture and for
// each buffer.
void WaylandScreen::takeChanges(Output& output, Canvas& canvas) {
    std::vector<Rect>& changed = output.changed;
    canvas.takeChanges(output.area, changed);
    if (changed.empty())
        return;
    const Rect whole{0, 0, output.width, output.height};
    for (Rect& rect : changed) {
        rect.x += output.picture.x;
        rect.y += output.picture.y;
        rect = intersection(rect, whole);
    }
    changed.erase(std::remove_if(changed.begin(), changed.end(), isEmpty), changed.end());
    // Boxed beyond a few hundred: a long wait for the compositor must
    // not end in more damage requests than the connection holds.
    ChangeTracker::gather(output.unshown, changed);
    for (auto& buffer : output.buffers)
        buffer->miss(changed);
}

// KWin 5.27 (the compositor that offers fractional scales) repaints only
// part of what is damaged through a scaling viewport, and pieces of old
// bolts stay on the screen: there every picture is damaged whole.
bool WaylandScreen::damagedWhole(const Output& output) {
    const auto& viewport = output.viewportShown;
    return output.fractionalScale && viewport &&
           (viewport->sourceWidth != viewport->destinationWidth ||
            viewport->sourceHeight != viewport->destinationHeight);
}

// The area's pixels are 0x00RRGGBB. XRGB8888 ignores the top byte, but
// weston 10 takes it for alpha and shows a picture of 0x00 as black: it gets
// 0xff. Outside the picture the buffer stays as made, black.
void WaylandScreen::copyIn(const Output& output, ShmBuffer& buffer, Canvas& canvas) {
    BITMAP* const area = output.area >= 0 ? canvas.area(output.area) : nullptr;
    for (const Rect& missed : buffer.missedRects()) {
        if (!area)
            break;
        const Rect rect = intersection(missed, output.picture);
        for (int y = rect.y; y < rect.y + rect.height; ++y) {
            const auto* source = reinterpret_cast<const uint32_t*>(area->line[y - output.picture.y]);
            copyOpaque(source + (rect.x - output.picture.x), buffer.row(y) + rect.x, rect.width);
        }
    }
    buffer.filledIn();
}

bool WaylandScreen::handleEvents(std::chrono::steady_clock::time_point deadline) {
    wl_display* const connection = display.get();
    while (wl_display_prepare_read(connection) != 0)
        if (wl_display_dispatch_pending(connection) < 0)
            lost();
    if (wl_display_flush(connection) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(connection);
        lost();
    }
    if (pictureWanted(deadline)) {
        wl_display_cancel_read(connection);
        return true;
    }
    // An output that could show a picture but had nothing new gets its next
    // chance at the deadline; otherwise every output waits for the
    // compositor (or there is none), and only an event ends the wait.
    const bool anyFree = std::any_of(outputs.begin(), outputs.end(),
                                     [](const std::unique_ptr<Output>& output) { return canShow(*output); });
    timespec untilDeadline{0, 0};
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left.count() > 0) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        untilDeadline.tv_sec = seconds.count();
        untilDeadline.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count();
    }
    pollfd connectionFd{wl_display_get_fd(connection), POLLIN, 0};
    if (ppoll(&connectionFd, 1, anyFree ? &untilDeadline : nullptr, &waitMask) > 0) {
        if (wl_display_read_events(connection) < 0)
            lost();
    } else {
        wl_display_cancel_read(connection);
    }
    if (wl_display_dispatch_pending(connection) < 0)
        lost();
    retiredSurfaces.clear();  // nothing is queued now
    return pictureWanted(deadline);
}

// An output that the compositor asked for its next frame, with a buffer to
// draw it in, takes a picture at once; one that had nothing new at the last
// try, from the deadline on.
bool WaylandScreen::pictureWanted(std::chrono::steady_clock::time_point deadline) const {
    const bool late = std::chrono::steady_clock::now() >= deadline;
    return std::any_of(outputs.begin(), outputs.end(), [late](const std::unique_ptr<Output>& output) {
        return canShow(*output) && (late || !output->idle || !output->unshown.empty());
    });
}

bool WaylandScreen::canShow(const Output& output) {
    return output.width > 0 && output.surface && !output.frameCallback && freeBuffer(output);
}

// Not held by the compositor.
ShmBuffer* WaylandScreen::freeBuffer(const Output& output) {
    for (const auto& buffer : output.buffers)
        if (buffer && !buffer->isBusy())
            return buffer.get();
    return nullptr;
}

void WaylandScreen::roundtrip() {
    if (wl_display_roundtrip(display.get()) < 0)
        lost();
}

void WaylandScreen::lost() {
    throw std::runtime_error("lost the connection to the Wayland compositor");
}

}  // namespace platform::wayland

namespace platform {

std::unique_ptr<OutputScreen> openOutputScreen(AreaHost& host, const std::optional<PictureSize>& picture,
                                               std::string& whyNot) {
    const char* const name = std::getenv("WAYLAND_DISPLAY");
    // Without the variable libwayland would try wayland-0 anyway.
    if (!name || !*name) {
        whyNot = "WAYLAND_DISPLAY is not set";
        return nullptr;
    }
    wl_display* const display = wl_display_connect(nullptr);
    if (!display) {
        whyNot = std::string("no compositor answers on ") + name + " (" + std::strerror(errno) + ")";
        return nullptr;
    }
    return std::make_unique<wayland::WaylandScreen>(display, host, picture);
}

}  // namespace platform
