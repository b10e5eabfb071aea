/* Holds a Wayland idle inhibitor, as a video player does: a small window
 * with zwp_idle_inhibit_manager_v1's inhibitor on it. Prints "holding" once
 * the compositor has mapped the window; releases it by ending (SIGTERM).
 * Usage: hold-idle-inhibitor (WAYLAND_DISPLAY names the compositor) */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

/* Width and height of the window in pixels, used for the buffer and for the damaged area alike. */
enum { SIZE = 64 };

/* What the callbacks hand back to main. It starts zeroed, so an interface the compositor does not
   offer stays NULL, and main checks for that. */
struct globals {
    struct wl_compositor *compositor;
    struct wl_shm *shm;
    struct xdg_wm_base *wm_base;
    struct zwp_idle_inhibit_manager_v1 *inhibit_manager;
    /* Set by the first configure event; main waits for it before it attaches a buffer. */
    int configured;
};

/* Called for each interface the compositor announces, while main waits in its first roundtrip.
   Interfaces not named here are passed over. Each is bound at version 1, which every compositor
   offering the interface supports. */
static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version) {
    struct globals *globals = data;
    (void)version;
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        globals->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 1);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        globals->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (strcmp(interface, xdg_wm_base_interface.name) == 0)
        globals->wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    else if (strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) == 0)
        globals->inhibit_manager = wl_registry_bind(registry, name, &zwp_idle_inhibit_manager_v1_interface, 1);
}

/* Does nothing, but the listener needs an entry here: libwayland aborts when an event arrives for
   a NULL handler. */
static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

/* The compositor pings to see whether the client still responds; without the pong it may treat the
   window as hung. */
static void ping(void *data, struct xdg_wm_base *wm_base, uint32_t serial) {
    (void)data;
    xdg_wm_base_pong(wm_base, serial);
}

static const struct xdg_wm_base_listener wm_base_listener = {ping};

/* xdg-shell wants the configure acknowledged before the commit that first shows content. */
static void surface_configure(void *data, struct xdg_surface *surface, uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    ((struct globals *)data)->configured = 1;
}

static const struct xdg_surface_listener surface_listener = {surface_configure};

/* A grey square: a window must show to count as watched. */
static struct wl_buffer *grey_buffer(struct wl_shm *shm) {
    /* Four bytes a pixel: 64 * 4 = 256 bytes a row, 256 * 64 = 16384 in all. */
    const int stride = SIZE * 4, bytes = stride * SIZE;
    /* Memory with a descriptor but no name in the file system, since the compositor gets it by
       descriptor. */
    int fd = memfd_create("hold-idle-inhibitor", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, bytes) < 0)
        return NULL;
    void *pixels = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        return NULL;
    }
    /* The same byte in red, green and blue gives grey; the fourth byte of XRGB8888 is ignored. */
    memset(pixels, 0x80, bytes);
    /* The pixels stay in the memory file, so the mapping is not needed after they are written. */
    munmap(pixels, bytes);
    struct wl_shm_pool *pool = wl_shm_create_pool(shm, fd, bytes);
    struct wl_buffer *buffer = wl_shm_pool_create_buffer(pool, 0, SIZE, SIZE, stride, WL_SHM_FORMAT_XRGB8888);
    /* The buffer keeps the pool's memory alive on the compositor's side, and libwayland has
       duplicated the descriptor for sending, so both can go here. */
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

int main(void) {
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "hold-idle-inhibitor: no Wayland display\n");
        return 1;
    }
    struct globals globals = {0};
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &globals);
    /* Returns after the compositor has answered everything sent so far, so all its globals have
       been announced by now. */
    wl_display_roundtrip(display);
    if (!globals.compositor || !globals.shm || !globals.wm_base || !globals.inhibit_manager) {
        fprintf(stderr, "hold-idle-inhibitor: the compositor lacks xdg-shell or idle-inhibit\n");
        return 1;
    }
    xdg_wm_base_add_listener(globals.wm_base, &wm_base_listener, NULL);
    struct wl_surface *surface = wl_compositor_create_surface(globals.compositor);
    struct xdg_surface *xdg_surface = xdg_wm_base_get_xdg_surface(globals.wm_base, surface);
    xdg_surface_add_listener(xdg_surface, &surface_listener, &globals);
    struct xdg_toplevel *toplevel = xdg_surface_get_toplevel(xdg_surface);
    xdg_toplevel_set_title(toplevel, "hold-idle-inhibitor");
    /* A commit without a buffer: it asks for the first configure event, and attaching a buffer
       before that event is a protocol error. */
    wl_surface_commit(surface);
    /* Dispatching also sends the queued requests. A lost connection returns -1 and ends the loop. */
    while (!globals.configured && wl_display_dispatch(display) >= 0) {
    }
    struct wl_buffer *buffer = grey_buffer(globals.shm);
    if (!buffer) {
        perror("hold-idle-inhibitor: buffer");
        return 1;
    }
    zwp_idle_inhibit_manager_v1_create_inhibitor(globals.inhibit_manager, surface);
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, SIZE, SIZE);
    /* This commit carries the buffer and maps the window. */
    wl_surface_commit(surface);
    /* Waits until the compositor has processed the commit, so that "holding" is not printed too
       early. */
    wl_display_roundtrip(display);
    printf("holding\n");
    /* Into a pipe stdout is fully buffered, and the waiting reader would see nothing until the
       program ends. */
    fflush(stdout);
    /* Keeps the connection open and answers pings; ends when the compositor closes the connection. */
    while (wl_display_dispatch(display) >= 0) {
    }
    return 0;
}
