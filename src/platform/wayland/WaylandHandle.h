/*
 * Gives each Wayland and xkb object a unique_ptr that knows how to give it back. Handle uses
 * Releaser, which calls the release overload chosen by the pointer's type, so a reset or a
 * destructor ends in the matching library call. The order between several handles is left to their
 * owner: a toplevel, for instance, has to go before its xdg_surface.
 */
#ifndef FULMENO_PLATFORM_WAYLAND_WAYLANDHANDLE_H
#define FULMENO_PLATFORM_WAYLAND_WAYLANDHANDLE_H

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-shell-client-protocol.h"
// The protocol names an argument "namespace", a C++ keyword.
#define namespace name_space
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

namespace platform::wayland {

// How each client-side object is given back.
inline void release(wl_registry* object) { wl_registry_destroy(object); }
inline void release(wl_compositor* object) { wl_compositor_destroy(object); }
inline void release(wl_shm* object) { wl_shm_destroy(object); }
inline void release(wl_buffer* object) { wl_buffer_destroy(object); }
inline void release(wl_surface* object) { wl_surface_destroy(object); }
inline void release(wl_subcompositor* object) { wl_subcompositor_destroy(object); }
inline void release(wl_subsurface* object) { wl_subsurface_destroy(object); }
// Dropping a callback that is still pending means its done event is not delivered.
inline void release(wl_callback* object) { wl_callback_destroy(object); }
inline void release(wl_output* object) { wl_output_destroy(object); }
inline void release(wl_seat* object) { wl_seat_destroy(object); }
inline void release(wl_keyboard* object) { wl_keyboard_destroy(object); }
inline void release(wl_pointer* object) { wl_pointer_destroy(object); }
inline void release(xdg_wm_base* object) { xdg_wm_base_destroy(object); }
inline void release(xdg_surface* object) { xdg_surface_destroy(object); }
inline void release(xdg_toplevel* object) { xdg_toplevel_destroy(object); }
inline void release(wp_viewporter* object) { wp_viewporter_destroy(object); }
inline void release(wp_viewport* object) { wp_viewport_destroy(object); }
inline void release(wp_fractional_scale_manager_v1* object) { wp_fractional_scale_manager_v1_destroy(object); }
inline void release(wp_fractional_scale_v1* object) { wp_fractional_scale_v1_destroy(object); }
inline void release(zwlr_layer_surface_v1* object) { zwlr_layer_surface_v1_destroy(object); }
// Before version 3 the layer shell had no destroy request.
inline void release(zwlr_layer_shell_v1* object) {
    // The version is the one bound, not the newest known: bound at 2, only the local proxy is
    // freed, as the compositor would not know the request; at 4 the request is sent.
    if (zwlr_layer_shell_v1_get_version(object) >= ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION)
        zwlr_layer_shell_v1_destroy(object);
    else
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(object));
}
// The xkb objects are counted: this drops our reference, and a keymap lives on while a state uses
// it.
inline void release(xkb_context* object) { xkb_context_unref(object); }
inline void release(xkb_keymap* object) { xkb_keymap_unref(object); }
inline void release(xkb_state* object) { xkb_state_unref(object); }

// A new type needs its overload above this point. The objects' types are in the global namespace,
// so argument-dependent lookup does not find overloads declared here later.
template <typename T>
struct Releaser {
    // unique_ptr does not call this for null, so the overloads need no check.
    void operator()(T* object) const { release(object); }
};

// Owns one object and gives it back when it goes.
template <typename T>
using Handle = std::unique_ptr<T, Releaser<T>>;

}  // namespace platform::wayland

#endif
