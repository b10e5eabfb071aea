#ifndef FULMENO_PLATFORM_WAYLAND_SEAT_H
#define FULMENO_PLATFORM_WAYLAND_SEAT_H

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <set>

#include "platform/InputSource.h"
#include "platform/wayland/WaylandHandle.h"

namespace platform::wayland {

// The keyboard and pointer of one seat. Keys are read by their keysym in
// the keymap the compositor sends: a key code alone means nothing (virtual
// keyboards make up their own).
class Seat : public InputSource {
public:
    Seat();
    // The seat to read; only the first one the compositor names is.
    void attach(wl_seat* seat);
    bool isAttached() const { return seat != nullptr; }
    ~Seat() override;
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;

    bool escapePressed() override;
    bool startHeld() override;
    // The compositor asked for the window to close: ends as Escape does.
    void closeRequested() { escapeLatched = true; }

private:
    static void capabilities(void* data, wl_seat* seat, uint32_t caps);
    static void name(void* data, wl_seat* seat, const char* name);
    static void keymap(void* data, wl_keyboard* keyboard, uint32_t format, int32_t fd, uint32_t size);
    static void keyboardEnter(void* data, wl_keyboard* keyboard, uint32_t serial, wl_surface* surface, wl_array* keys);
    static void keyboardLeave(void* data, wl_keyboard* keyboard, uint32_t serial, wl_surface* surface);
    static void key(void* data, wl_keyboard* keyboard, uint32_t serial, uint32_t time, uint32_t key, uint32_t state);
    static void modifiers(void* data, wl_keyboard* keyboard, uint32_t serial, uint32_t depressed, uint32_t latched,
                          uint32_t locked, uint32_t group);
    static void repeatInfo(void* data, wl_keyboard* keyboard, int32_t rate, int32_t delay);
    static void pointerEnter(void* data, wl_pointer* pointer, uint32_t serial, wl_surface* surface, wl_fixed_t x,
                             wl_fixed_t y);
    static void pointerLeave(void* data, wl_pointer* pointer, uint32_t serial, wl_surface* surface);
    static void motion(void* data, wl_pointer* pointer, uint32_t time, wl_fixed_t x, wl_fixed_t y);
    static void button(void* data, wl_pointer* pointer, uint32_t serial, uint32_t time, uint32_t button,
                       uint32_t state);
    static void axis(void* data, wl_pointer* pointer, uint32_t time, uint32_t axis, wl_fixed_t value);
    static void frame(void* data, wl_pointer* pointer);
    static void axisSource(void* data, wl_pointer* pointer, uint32_t source);
    static void axisStop(void* data, wl_pointer* pointer, uint32_t time, uint32_t axis);
    static void axisDiscrete(void* data, wl_pointer* pointer, uint32_t axis, int32_t discrete);

    void pressed(uint32_t key);
    xkb_keysym_t keysym(uint32_t key) const;

    Handle<wl_seat> seat;
    Handle<wl_keyboard> keyboard;
    Handle<wl_pointer> pointer;
    Handle<xkb_context> context;
    Handle<xkb_keymap> xkbKeymap;
    Handle<xkb_state> state;
    bool escapeLatched = false;
    std::set<uint32_t> heldStartKeys;
    bool leftButtonHeld = false;
};

}  // namespace platform::wayland

#endif
