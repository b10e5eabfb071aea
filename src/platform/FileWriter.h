#ifndef FULMENO_PLATFORM_FILEWRITER_H
#define FULMENO_PLATFORM_FILEWRITER_H

#include <string>

namespace platform {

// Writes text as the whole new content of the file at path, so that a crash
// or power loss leaves either the old file or the new one, never a part: the
// text goes to a new file in the same folder, reaches the disk, and is then
// renamed over the old one. A symbolic link stays a link: the file it points
// to is replaced. Where no new file can be made beside it (a folder without
// write permission) or the target is not a plain file, it is written in
// place instead. A file that cannot be written is left alone. On Windows
// each LF is written as CR LF, as text files are there.
// Returns false when nothing was written.
bool writeTextFileReplacing(const std::string& path, const std::string& text);

}  // namespace platform

#endif
