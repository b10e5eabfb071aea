/*
 * Finds the running executable through the kernel's /proc link and compares files by device and
 * inode, not by path text, so another link to the same file still matches.
 */
#include "platform/idle/ThisProgram.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform::idle {

namespace {

const char* const self = "/proc/self/exe";

}  // namespace

bool isThisProgram(const std::string& path) {
    struct stat file {};
    struct stat program {};
    return stat(path.c_str(), &file) == 0 && stat(self, &program) == 0 && file.st_dev == program.st_dev &&
           file.st_ino == program.st_ino;
}

std::string thisProgramPath() {
    char buffer[4096];
    const ssize_t length = readlink(self, buffer, sizeof buffer - 1);
    // readlink() adds no terminating null, so the length marks the end.
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string("fulmeno");
}

std::string thisProgramFile() {
    const std::string path = thisProgramPath();
    // Once the file was replaced, its path leads to another inode or to none, while the /proc link
    // still reaches the running one.
    return isThisProgram(path) ? path : self;
}

}  // namespace platform::idle
