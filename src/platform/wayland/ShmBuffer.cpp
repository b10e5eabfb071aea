/*
 * Makes a pixel buffer that this process writes and the compositor reads through the same shared
 * memory. The constructor creates and maps the memory, fills it with opaque black and wraps it in
 * a wl_buffer; from then on only the release event clears the busy mark. The listener holds this
 * object's address, so it must stay where it was made.
 */
#include "platform/wayland/ShmBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/ChangeTracker.h"

namespace platform::wayland {

namespace {

std::runtime_error systemFailure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Unnamed shared memory the compositor maps too.
class SharedMemory {
public:
    explicit SharedMemory(std::size_t size) : fd(memfd_create("fulmeno", MFD_CLOEXEC)) {
        if (fd < 0)
            throw systemFailure("could not make shared memory for a Wayland buffer");
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            close(fd);
            throw systemFailure("could not size shared memory for a Wayland buffer");
        }
    }
    ~SharedMemory() { close(fd); }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    const int fd;
};

}  // namespace

ShmBuffer::ShmBuffer(wl_shm* shm, int width, int height)
    : pixelsWide(width), pixelsHigh(height), size(static_cast<std::size_t>(width) * height * 4) {
    // Closes the descriptor when the constructor ends or throws; the mapping does not need it any
    // longer.
    const SharedMemory memory(size);
    void* const mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory.fd, 0);
    if (mapped == MAP_FAILED)
        throw systemFailure("could not map a Wayland buffer");
    pixels = static_cast<std::uint32_t*>(mapped);
    // The size is in bytes and pixels take 4: 1920 by 1080 is 8294400 bytes, 2073600 pixels.
    std::fill(pixels, pixels + size / 4, opaque);
    // The buffer keeps the pool's memory after the pool is gone.
    wl_shm_pool* const pool = wl_shm_create_pool(shm, memory.fd, static_cast<int32_t>(size));
    handle.reset(wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888));
    wl_shm_pool_destroy(pool);
    static const wl_buffer_listener listener = {released};
    wl_buffer_add_listener(handle.get(), &listener, this);
    // Nothing has been copied in yet, so the first use has to fill the whole picture.
    missed.push_back(Rect{0, 0, width, height});
}

ShmBuffer::~ShmBuffer() {
    // Reset by hand, because members go only after this body, when the pixels are already
    // unmapped.
    handle.reset();
    munmap(pixels, size);
}

void ShmBuffer::released(void* data, wl_buffer*) {
    static_cast<ShmBuffer*>(data)->busy = false;
}

void ShmBuffer::miss(const std::vector<Rect>& rects) {
    ChangeTracker::gather(missed, rects);
}

}  // namespace platform::wayland
