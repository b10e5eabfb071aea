/* Sends keys and pointer events to KWin through its fake input protocol, so
 * tests can act as the user there. Reads one command a line on stdin:
 *   key_down KEYSYM | key_up KEYSYM | button_down left|right |
 *   button_up left|right | pointer_move DX DY
 * and answers "ok" when ready, then to each once the compositor has taken
 * it, or with an error line. One connection for all: a key held stays held until key_up. */
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input* fake_input;

static void global_added(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                         uint32_t version) {
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void global_removed(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global_added, global_removed};

/* The protocol takes evdev key codes: the one that gives the keysym on the
 * first level of the default (us) keymap, which KWin uses unless told. */
struct search {
    xkb_keysym_t keysym;
    xkb_keycode_t found;
};

static void match_key(struct xkb_keymap* keymap, xkb_keycode_t code, void* data) {
    struct search* search = data;
    const xkb_keysym_t* syms;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
    if (!search->found && count == 1 && syms[0] == search->keysym)
        search->found = code;
}

static int evdev_key(struct xkb_keymap* keymap, const char* name) {
    struct search search = {xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS), 0};
    if (search.keysym == XKB_KEY_NoSymbol)
        return -1;
    xkb_keymap_key_for_each(keymap, match_key, &search);
    return search.found ? (int)search.found - 8 : -1;
}

static int evdev_button(const char* name) {
    if (strcmp(name, "left") == 0)
        return BTN_LEFT;
    if (strcmp(name, "right") == 0)
        return BTN_RIGHT;
    return -1;
}

/* Returns NULL when the command was sent, else why not. */
static const char* send_command(struct xkb_keymap* keymap, const char* line) {
    char verb[32], what[64];
    double dx, dy;
    if (sscanf(line, "pointer_move %lf %lf", &dx, &dy) == 2) {
        org_kde_kwin_fake_input_pointer_motion(fake_input, wl_fixed_from_double(dx), wl_fixed_from_double(dy));
        return NULL;
    }
    if (sscanf(line, "%31s %63s", verb, what) != 2)
        return "unknown command";
    const int pressed = strstr(verb, "_down") != NULL;
    if (strncmp(verb, "key_", 4) == 0) {
        const int code = evdev_key(keymap, what);
        if (code < 0)
            return "no key gives that keysym";
        org_kde_kwin_fake_input_keyboard_key(fake_input, code, pressed);
        return NULL;
    }
    if (strncmp(verb, "button_", 7) == 0) {
        const int code = evdev_button(what);
        if (code < 0)
            return "no such button";
        org_kde_kwin_fake_input_button(fake_input, code, pressed);
        return NULL;
    }
    return "unknown command";
}

int main(void) {
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "fake-input: cannot connect to the compositor\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!fake_input) {
        fprintf(stderr, "fake-input: the compositor offers no org_kde_kwin_fake_input version 4\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "fulmeno tests", "acting as the user");
    struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct xkb_keymap* keymap = xkb_keymap_new_from_names(context, NULL, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        fprintf(stderr, "fake-input: no default keymap\n");
        return 1;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("ok\n");
    char line[128];
    while (fgets(line, sizeof line, stdin)) {
        const char* const error = send_command(keymap, line);
        if (wl_display_roundtrip(display) < 0) {
            printf("error: lost the compositor\n");
            return 1;
        }
        printf("%s%s\n", error ? "error: " : "ok", error ? error : "");
    }
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    wl_display_disconnect(display);
    return 0;
}
