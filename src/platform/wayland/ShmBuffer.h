#ifndef FULMENO_PLATFORM_WAYLAND_SHMBUFFER_H
#define FULMENO_PLATFORM_WAYLAND_SHMBUFFER_H

#include <wayland-client.h>

#include <cstdint>
#include <vector>

#include "platform/Presenter.h"
#include "platform/wayland/WaylandHandle.h"

namespace platform::wayland {

// A black XRGB8888 picture in shared memory that the compositor reads. It is
// busy from being attached until the compositor releases it; meanwhile
// whatever changed is noted as missed, to be copied in before its next use.
class ShmBuffer {
public:
    ShmBuffer(wl_shm* shm, int width, int height);
    ~ShmBuffer();
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    // The top byte that every pixel carries (see WaylandScreen::copyIn).
    static constexpr std::uint32_t opaque = 0xff000000u;

    wl_buffer* buffer() const { return handle.get(); }
    bool isBusy() const { return busy; }
    void attached() { busy = true; }
    int width() const { return pixelsWide; }
    int height() const { return pixelsHigh; }
    std::uint32_t* row(int y) const { return pixels + static_cast<std::size_t>(y) * pixelsWide; }

    // Rectangles that changed since this buffer was last filled in.
    void miss(const std::vector<Rect>& rects);
    const std::vector<Rect>& missedRects() const { return missed; }
    void filledIn() { missed.clear(); }

private:
    static void released(void* data, wl_buffer* buffer);

    int pixelsWide;
    int pixelsHigh;
    std::size_t size;
    std::uint32_t* pixels = nullptr;
    Handle<wl_buffer> handle;
    bool busy = false;
    std::vector<Rect> missed;
};

}  // namespace platform::wayland

#endif
