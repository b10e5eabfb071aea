/*
 * Turns the events of one Wayland seat into two polled answers: whether an end was asked for, and
 * whether a start key or the left button is down. The listener callbacks run while the connection
 * dispatches and get the Seat back through their data pointer. Capabilities create or drop the
 * devices, the keymap then yields the xkb state, and that state translates the key codes of later
 * events. Until a keymap has been compiled, every key reads as no symbol and changes nothing.
 */
#include "platform/wayland/Seat.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform::wayland {

namespace {

// Key codes of the seat are evdev codes; xkb's are 8 higher.
const uint32_t evdevToXkb = 8;

}  // namespace

Seat::Seat() : context(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {}

// Takes ownership of the seat. libwayland keeps the addresses of the listener and of this object,
// so the listener is static and the Seat must not move.
void Seat::attach(wl_seat* boundSeat) {
    seat.reset(boundSeat);
    static const wl_seat_listener listener = {capabilities, name};
    wl_seat_add_listener(seat.get(), &listener, this);
}

Seat::~Seat() = default;

// Reading clears the latch, so a press between two polls is reported once, even if the key is
// already up again.
bool Seat::escapePressed() {
    const bool pressed = escapeLatched;
    escapeLatched = false;
    return pressed;
}

bool Seat::startHeld() {
    return leftButtonHeld || !heldStartKeys.empty();
}

// May come again whenever devices change, so an existing device is kept. Caps of 3 (pointer 1,
// keyboard 2) followed by 1 drops the keyboard and leaves the pointer as it was.
void Seat::capabilities(void* data, wl_seat* seat, uint32_t caps) {
    Seat& self = *static_cast<Seat*>(data);
    const bool hasKeyboard = caps & WL_SEAT_CAPABILITY_KEYBOARD;
    if (hasKeyboard && !self.keyboard) {
        static wl_keyboard_listener listener{};
        listener.keymap = keymap;
        listener.enter = keyboardEnter;
        listener.leave = keyboardLeave;
        listener.key = key;
        listener.modifiers = modifiers;
        listener.repeat_info = repeatInfo;
        self.keyboard.reset(wl_seat_get_keyboard(seat));
        wl_keyboard_add_listener(self.keyboard.get(), &listener, &self);
    } else if (!hasKeyboard) {
        self.keyboard.reset();
        // A destroyed keyboard sends no more releases, and its keys would otherwise count as held
        // for good.
        self.heldStartKeys.clear();
    }
    const bool hasPointer = caps & WL_SEAT_CAPABILITY_POINTER;
    if (hasPointer && !self.pointer) {
        // Every event the bound version can send needs a handler, even an empty one: libwayland
        // aborts on a null entry.
        static wl_pointer_listener listener{};
        listener.enter = pointerEnter;
        listener.leave = pointerLeave;
        listener.motion = motion;
        listener.button = button;
        listener.axis = axis;
        listener.frame = frame;
        listener.axis_source = axisSource;
        listener.axis_stop = axisStop;
        listener.axis_discrete = axisDiscrete;
        self.pointer.reset(wl_seat_get_pointer(seat));
        wl_pointer_add_listener(self.pointer.get(), &listener, &self);
    } else if (!hasPointer) {
        self.pointer.reset();
        self.leftButtonHeld = false;
    }
}

void Seat::name(void*, wl_seat*, const char*) {}

void Seat::keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    Seat& self = *static_cast<Seat*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && self.context) {
        void* const text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            self.xkbKeymap.reset(xkb_keymap_new_from_string(self.context.get(), static_cast<const char*>(text),
                                                            XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
            munmap(text, size);
            // A keymap that does not compile leaves no state, and keysym() then answers with no
            // symbol.
            self.state.reset(self.xkbKeymap ? xkb_state_new(self.xkbKeymap.get()) : nullptr);
        }
    }
    // The descriptor is ours on every path, also when the format is not read.
    close(fd);
}

// Keys already held when the keyboard comes to us: a held A starts bolts,
// but an Escape still down from before does not end the saver.
void Seat::keyboardEnter(void* data, wl_keyboard*, uint32_t, wl_surface*, wl_array* keys) {
    Seat& self = *static_cast<Seat*>(data);
    const auto* key = static_cast<const uint32_t*>(keys->data);
    // The array's size is in bytes: 8 bytes are two key codes.
    for (std::size_t count = keys->size / sizeof(uint32_t); count > 0; --count, ++key) {
        const xkb_keysym_t sym = self.keysym(*key);
        if (sym == XKB_KEY_a || sym == XKB_KEY_A)
            self.heldStartKeys.insert(*key);
    }
}

// Releases after this go elsewhere, so held keys are forgotten; an Escape already latched stays.
void Seat::keyboardLeave(void* data, wl_keyboard*, uint32_t, wl_surface*) {
    static_cast<Seat*>(data)->heldStartKeys.clear();
}

// A release is matched by key code, not by keysym, since Shift or the layout may have changed
// while the key was down. Erasing a code that is not held does nothing.
void Seat::key(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
    Seat& self = *static_cast<Seat*>(data);
    if (state == WL_KEYBOARD_KEY_STATE_PRESSED)
        self.pressed(key);
    else
        self.heldStartKeys.erase(key);
}

void Seat::pressed(uint32_t key) {
    const xkb_keysym_t sym = keysym(key);
    if (sym == XKB_KEY_Escape)
        escapeLatched = true;
    else if (sym == XKB_KEY_a || sym == XKB_KEY_A)
        heldStartKeys.insert(key);
}

// Escape is evdev code 1 and so 9 for xkb. The symbol follows the current modifiers, which is why
// callers test both a and A.
xkb_keysym_t Seat::keysym(uint32_t key) const {
    return state ? xkb_state_key_get_one_sym(state.get(), key + evdevToXkb) : XKB_KEY_NoSymbol;
}

// The compositor works out the modifiers itself, so key events are never fed into the state. The
// group goes in as the locked layout.
void Seat::modifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
                     uint32_t group) {
    Seat& self = *static_cast<Seat*>(data);
    if (self.state)
        xkb_state_update_mask(self.state.get(), depressed, latched, locked, 0, 0, group);
}

void Seat::repeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

// No pointer shows over the picture.
void Seat::pointerEnter(void*, wl_pointer* pointer, uint32_t serial, wl_surface*, wl_fixed_t, wl_fixed_t) {
    wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
}

// The button's release may not reach us once the pointer is gone.
void Seat::pointerLeave(void* data, wl_pointer*, uint32_t, wl_surface*) {
    static_cast<Seat*>(data)->leftButtonHeld = false;
}

void Seat::motion(void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {}

void Seat::button(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
    if (button == BTN_LEFT)
        static_cast<Seat*>(data)->leftButtonHeld = state == WL_POINTER_BUTTON_STATE_PRESSED;
}

void Seat::axis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
void Seat::frame(void*, wl_pointer*) {}
void Seat::axisSource(void*, wl_pointer*, uint32_t) {}
void Seat::axisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void Seat::axisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}

}  // namespace platform::wayland
