#include "platform/FileWriter.h"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

std::string folderOf(const std::string& path) {
#ifdef _WIN32
    const std::string::size_type separator = path.find_last_of("\\/");
#else
    const std::string::size_type separator = path.rfind('/');
#endif
    if (separator == std::string::npos)
        return ".";
    return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

}  // namespace

#ifdef _WIN32

namespace {

// Text mode turns each LF into CR LF.
bool writeAndCommit(const std::string& path, const std::string& text) {
    FILE* const file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    written = _commit(_fileno(file)) == 0 && written;
    return std::fclose(file) == 0 && written;
}

}  // namespace

bool writeTextFileReplacing(const std::string& path, const std::string& text) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
            return false;
        // Moving a file over a link would replace the link itself.
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return writeAndCommit(path, text);
    }
    char tempName[MAX_PATH];
    if (GetTempFileNameA(folderOf(path).c_str(), "ful", 0, tempName) == 0)
        return writeAndCommit(path, text);
    if (!writeAndCommit(tempName, text) ||
        !MoveFileExA(tempName, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(tempName);
        return false;
    }
    return true;
}

#else

namespace {

// Owns an open file descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }
    // Write errors of network file systems may only show here.
    bool close() {
        const int result = ::close(fd);
        fd = -1;
        return result == 0;
    }

private:
    int fd;
};

bool writeAll(int fd, const std::string& text) {
    std::string::size_type done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::string::size_type>(written);
    }
    return true;
}

// Follows symbolic links to the path they finally name, which need not
// exist yet, and tells what is there: false when nothing is. Stops after as
// many links as the kernel follows.
bool resolveLinks(std::string& path, struct stat& info) {
    for (int hop = 0; hop < 40; ++hop) {
        if (lstat(path.c_str(), &info) != 0)
            return false;
        if (!S_ISLNK(info.st_mode))
            return true;
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target);
        if (length <= 0 || length == static_cast<ssize_t>(sizeof target))
            return true;
        const std::string linkText(target, static_cast<std::string::size_type>(length));
        path = linkText[0] == '/' ? linkText : folderOf(path) + '/' + linkText;
    }
    return true;
}

// A device or a pipe cannot be renamed over; neither can a folder that takes
// no new file.
bool writeInPlace(const std::string& path, const std::string& text) {
    Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.isOpen())
        return false;
    const bool written = writeAll(file.get(), text);
    fsync(file.get());  // devices do not sync; that is no failure
    return file.close() && written;
}

bool isWritable(const std::string& path) {
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// A new file beside the target, named after it; the kernel applies the umask.
std::string createFileBeside(const std::string& target, int& fd) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = target + ".new-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return candidate;
        if (errno != EEXIST)
            break;
    }
    return std::string();
}

// The rename itself reaches the disk only with the folder.
void syncFolder(const std::string& folder) {
    const Descriptor directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.isOpen())
        fsync(directory.get());
}

enum class BesideResult { Replaced, WriteInPlace, Failed };

// The new file takes the old one's place, so it takes its permissions and
// owner too. Only root may give a file away: where that fails, the old file
// is written in place instead and keeps its owner.
bool takeOverOwnerAndMode(int fd, const struct stat& old) {
    if (fchmod(fd, old.st_mode & 07777) != 0)
        return false;
    return (old.st_uid == geteuid() && old.st_gid == getegid()) || fchown(fd, old.st_uid, old.st_gid) == 0;
}

BesideResult replaceFromBeside(const std::string& target, const std::string& text, const struct stat* old) {
    int fd = -1;
    const std::string temporary = createFileBeside(target, fd);
    // Only a folder closed to new files is a reason to write in place; on a
    // full disk that would truncate the old file and leave it short.
    if (temporary.empty())
        return errno == EACCES || errno == EPERM ? BesideResult::WriteInPlace : BesideResult::Failed;
    Descriptor file(fd);
    if (old && !takeOverOwnerAndMode(file.get(), *old)) {
        file.close();
        unlink(temporary.c_str());
        return BesideResult::WriteInPlace;
    }
    const bool complete = writeAll(file.get(), text) && fsync(file.get()) == 0;
    if (!file.close() || !complete || rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return BesideResult::Failed;
    }
    syncFolder(folderOf(target));
    return BesideResult::Replaced;
}

}  // namespace

bool writeTextFileReplacing(const std::string& path, const std::string& text) {
    std::string target = path;
    struct stat info {};
    const bool exists = resolveLinks(target, info);
    if (exists) {
        if (S_ISLNK(info.st_mode))  // a loop of links
            return false;
        if (!S_ISREG(info.st_mode))
            return writeInPlace(target, text);
        if (!isWritable(target))
            return false;
    } else if (errno != ENOENT) {
        return false;
    }
    switch (replaceFromBeside(target, text, exists ? &info : nullptr)) {
    case BesideResult::Replaced:
        return true;
    case BesideResult::WriteInPlace:
        return writeInPlace(target, text);
    case BesideResult::Failed:
        break;
    }
    return false;
}

#endif

}  // namespace platform
