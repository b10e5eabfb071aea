#ifndef FULMENO_PLATFORM_SETTINGSPATH_H
#define FULMENO_PLATFORM_SETTINGSPATH_H

#include <string>

namespace platform {

// Where the settings file lives, and the folder of ours to create before it
// is first saved (empty when there is none to create).
struct SettingsLocation {
    std::string file;
    std::string folder;
};

// Linux: $XDG_CONFIG_HOME/fulmeno/NAME, else ~/.config/fulmeno/NAME; an
// absolute NAME is used as it is. Windows: beside the program.
SettingsLocation settingsLocation(const char* programPath, const std::string& fileName);

// The folder of argv[0] up to its last backslash, then the file name; the
// bare file name when argv[0] has no backslash.
std::string pathBesideProgram(const char* programPath, const std::string& fileName);

// Creates the location's folder and its missing parents (mode 0700) if they
// are missing. A folder that cannot be made is left to the save to meet.
void prepareSettingsFolder(const SettingsLocation& location);

}  // namespace platform

#endif
