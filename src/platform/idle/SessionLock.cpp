/*
 * Builds a lock file path from the session's display and holds an exclusive flock on that file for
 * the object's life. The constructor opens, then checks, then locks, and closes the descriptor
 * itself on every failure after the open, because a constructor that throws runs no destructor. On
 * success the descriptor stays in fd, and closing it in the destructor lets the lock go.
 */
#include "platform/idle/SessionLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::idle {

namespace {

// The display names the session: wayland-1, :0, or a socket's path.
std::string sessionKey() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (display == nullptr || *display == '\0')
        display = std::getenv("DISPLAY");
    std::string key = display != nullptr && *display != '\0' ? display : "none";
    // A slash would split the file name into folders: /run/wl-0 becomes _run_wl-0.
    for (char& c : key)
        if (c == '/')
            c = '_';
    return key;
}

std::string lockFailure(const std::string& path) {
    return "could not make the lock file " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string SessionLock::path() {
    const char* const runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/fulmeno-idle-" + sessionKey() + ".lock";
    // /tmp is everyone's: the user's id in the name, and the file checked below.
    return "/tmp/fulmeno-idle-" + std::to_string(getuid()) + "-" + sessionKey() + ".lock";
}

SessionLock::SessionLock() {
    const std::string file = path();
    // O_NOFOLLOW refuses a symbolic link in the file's place; O_CLOEXEC keeps programs started
    // from here from inheriting the descriptor and the lock with it.
    fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error(lockFailure(file));
    struct stat status {};
    if (fstat(fd, &status) != 0 || status.st_uid != getuid() || !S_ISREG(status.st_mode)) {
        close(fd);
        throw std::runtime_error("the lock file " + file + " is not a file of this user's");
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Both values are taken from errno before close() can overwrite it.
        const bool held = errno == EWOULDBLOCK;
        const std::string failure = lockFailure(file);
        close(fd);
        if (held)
            throw AlreadyRunning("the idle mode already runs in this session (" + file + ")");
        throw std::runtime_error(failure);
    }
}

SessionLock::~SessionLock() {
    close(fd);
}

}  // namespace platform::idle
