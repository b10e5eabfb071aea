/* The floor the Wayland saver's cost is measured against: a client that
 * covers every output with an overlay of its own pixels, as the saver does,
 * and on every frame the compositor asks for fills one box of the given size
 * in a free buffer of two, damages only that box and commits. Nothing else:
 * no drawing beyond the box, no clock, no input.
 *   wayland-floor BOX-WIDTH BOX-HEIGHT
 * Runs until SIGTERM or SIGINT, then prints "frames N" (pictures committed). */
#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

/* Everything after start-up runs from callbacks on one thread, inside the dispatch loop in main.
   Binding the globals fills the static table of outputs, cover gives each entry a layer surface,
   and the compositor's configure event then brings the size, which leads to the buffers and the
   first picture. From there each commit asks for the frame callback that draws the next one. When
   both buffers are held this chain pauses, and a buffer's release restarts it. */
enum { most_outputs = 8, buffers_per_output = 2 };

struct output;

struct buffer {
    /* Lets the release event, which is handed only the buffer, find the output that may be waiting
       for it. */
    struct output* owner;
    struct wl_buffer* handle;
    uint32_t* pixels;
    /* Set when show attaches the buffer and cleared by its release event; in between the
       compositor may still read the pixels, so they must not be written. */
    int busy;
};

struct output {
    struct wl_output* output;
    struct wl_surface* surface;
    struct zwlr_layer_surface_v1* layer;
    struct wl_callback* frame;
    /* Asked for a frame while the compositor held both buffers. */
    int waiting;
    struct buffer buffers[buffers_per_output];
    int width;
    int height;
    /* Pictures committed on this output. It picks the box's row and colour, and 0 marks the first
       picture, which needs full damage. */
    long shown;
};

static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct zwlr_layer_shell_v1* layer_shell;
static struct output outputs[most_outputs];
static int output_count;
static int box_width;
static int box_height;
/* Summed over the outputs: two outputs with 60 pictures each give 120. */
static long frames;
/* The one thing the signal handler touches, hence the type; the loop in main reads it. */
static volatile sig_atomic_t stop;

static void global_added(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                         uint32_t version) {
    (void)data;
    (void)version;
    /* The compositor is bound at version 4 because wl_surface_damage_buffer first appears there.
       Outputs past the eighth are ignored, which keeps the index inside the table. */
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0)
        layer_shell = wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1);
    else if (strcmp(interface, wl_output_interface.name) == 0 && output_count < most_outputs)
        outputs[output_count++].output = wl_registry_bind(registry, name, &wl_output_interface, 1);
}

static void global_removed(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static void show(struct output* output);

static void released(void* data, struct wl_buffer* handle) {
    (void)handle;
    struct buffer* buffer = data;
    buffer->busy = 0;
    /* No frame callback is pending after show has found both buffers held, so drawing has to
       resume from here. */
    if (buffer->owner->waiting)
        show(buffer->owner);
}

static const struct wl_buffer_listener buffer_listener = {released};

static void make_buffer(struct output* owner, struct buffer* buffer, int width, int height) {
    buffer->owner = owner;
    /* Four bytes a pixel, widened before multiplying: 1920 by 1080 takes 8294400 bytes. */
    const size_t size = (size_t)width * height * 4;
    const int fd = memfd_create("wayland-floor", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, (off_t)size) != 0) {
        perror("wayland-floor: shared memory");
        exit(1);
    }
    buffer->pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (buffer->pixels == MAP_FAILED) {
        perror("wayland-floor: mmap");
        exit(1);
    }
    for (size_t i = 0; i < size / 4; ++i)
        buffer->pixels[i] = 0xff000000u;
    struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, (int32_t)size);
    buffer->handle = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
    /* The buffer keeps the pool's memory alive, and libwayland sends its own duplicate of the
       descriptor, so both can go now. The mapping also outlives the close. */
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(buffer->handle, &buffer_listener, buffer);
}

static void frame_done(void* data, struct wl_callback* callback, uint32_t time) {
    (void)time;
    struct output* output = data;
    /* A frame callback fires once; show asks for a new one with the next commit. */
    wl_callback_destroy(callback);
    output->frame = NULL;
    show(output);
}

static const struct wl_callback_listener frame_listener = {frame_done};

/* A box that moves down a row each frame and changes colour, so every
 * picture differs from the last where it is damaged. */
static void show(struct output* output) {
    struct buffer* buffer = NULL;
    for (int i = 0; i < buffers_per_output && !buffer; ++i)
        if (!output->buffers[i].busy)
            buffer = &output->buffers[i];
    /* Returning here commits nothing and requests no callback, so this flag is what lets the next
       release continue the chain. */
    output->waiting = buffer == NULL;
    if (!buffer)
        return;
    const int width = box_width < output->width ? box_width : output->width;
    const int height = box_height < output->height ? box_height : output->height;
    /* The modulus keeps the box inside the output. With a height of 1080 and a box of 100, the top
       runs from 0 to 980 and is 0 again at picture 981. A box as tall as the output stays at 0. */
    const int top = (int)(output->shown % (output->height - height + 1));
    /* Picture 1 gets 0xff010203; picture 256 gives 0x01020300, which the mask cuts to 0x020300
       before the top byte is set. */
    const uint32_t colour = 0xff000000u | (uint32_t)(output->shown * 0x010203u & 0xffffffu);
    for (int y = top; y < top + height; ++y)
        for (int x = 0; x < width; ++x)
            buffer->pixels[(size_t)y * output->width + x] = colour;
    wl_surface_attach(output->surface, buffer->handle, 0, 0);
    buffer->busy = 1;
    /* The surface has no content before its first picture, so all of it counts as changed; later
       only the box does. */
    if (output->shown == 0)
        wl_surface_damage_buffer(output->surface, 0, 0, output->width, output->height);
    else
        wl_surface_damage_buffer(output->surface, 0, top, width, height);
    /* The request belongs to the surface state that the next commit applies, so it must come
       before the commit. */
    output->frame = wl_surface_frame(output->surface);
    wl_callback_add_listener(output->frame, &frame_listener, output);
    wl_surface_commit(output->surface);
    ++output->shown;
    ++frames;
}

static void configured(void* data, struct zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width,
                       uint32_t height) {
    struct output* output = data;
    /* The acknowledgement has to precede the commit that answers this configure, which show makes
       below. */
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    /* A repeated size keeps the present buffers and leaves the running frame chain alone. The
       sizes start at 0, so the first real size gets past this. */
    if (output->width == (int)width && output->height == (int)height)
        return;
    output->width = (int)width;
    output->height = (int)height;
    for (int i = 0; i < buffers_per_output; ++i)
        make_buffer(output, &output->buffers[i], output->width, output->height);
    show(output);
}

static void closed(void* data, struct zwlr_layer_surface_v1* layer) {
    (void)data;
    (void)layer;
}

static const struct zwlr_layer_surface_v1_listener layer_listener = {configured, closed};

static void cover(struct output* output) {
    output->surface = wl_compositor_create_surface(compositor);
    output->layer = zwlr_layer_shell_v1_get_layer_surface(layer_shell, output->surface, output->output,
                                                          ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "wayland-floor");
    zwlr_layer_surface_v1_add_listener(output->layer, &layer_listener, output);
    /* No size is requested, which is allowed only with opposite edges anchored; the compositor
       then chooses the full extent and reports it in configure. */
    zwlr_layer_surface_v1_set_anchor(output->layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                        ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                        ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                        ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    /* With -1 the surface reaches the output's edges instead of making room for panels. */
    zwlr_layer_surface_v1_set_exclusive_zone(output->layer, -1);
    /* A commit without a buffer asks for the first configure; attaching one before that is a
       protocol error. */
    wl_surface_commit(output->surface);
}

static void note_stop(int signal) {
    (void)signal;
    stop = 1;
}

int main(int argc, char* argv[]) {
    /* The count is tested first, so no missing argument is read. atoi gives 0 for text without a
       number, which is refused like a size below 1. */
    if (argc != 3 || (box_width = atoi(argv[1])) < 1 || (box_height = atoi(argv[2])) < 1) {
        fprintf(stderr, "usage: wayland-floor BOX-WIDTH BOX-HEIGHT\n");
        return 2;
    }
    struct sigaction action = {0};
    action.sa_handler = note_stop;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "wayland-floor: no Wayland compositor\n");
        return 1;
    }
    static const struct wl_registry_listener registry_listener = {global_added, global_removed};
    wl_registry_add_listener(wl_display_get_registry(display), &registry_listener, NULL);
    /* Waits until the compositor has answered the registry request, so its globals are bound
       before the check below. */
    wl_display_roundtrip(display);
    if (!compositor || !shm || !layer_shell || output_count == 0) {
        fprintf(stderr, "wayland-floor: the compositor offers no layer-shell overlay, shm or output\n");
        return 1;
    }
    for (int i = 0; i < output_count; ++i)
        cover(&outputs[i]);
    while (!stop) {
        /* A dispatch that fails after a stop request counts as a normal end, so the total is still
           printed. */
        if (wl_display_dispatch(display) < 0 && !stop) {
            fprintf(stderr, "wayland-floor: lost the compositor\n");
            return 1;
        }
    }
    printf("frames %ld\n", frames);
    return 0;
}
