#ifndef FULMENO_PLATFORM_IDLE_THISPROGRAM_H
#define FULMENO_PLATFORM_IDLE_THISPROGRAM_H

#include <string>

namespace platform::idle {

// The file at path is this very program (the same file, by any name).
bool isThisProgram(const std::string& path);

// Where this program was started from: its absolute path, or "fulmeno"
// where the kernel does not tell.
std::string thisProgramPath();

// This program's file by its path, so that what runs it carries the
// program's name (ps, pgrep -x fulmeno); /proc/self/exe where that path is
// gone or holds another program since (an upgrade).
std::string thisProgramFile();

}  // namespace platform::idle

#endif
