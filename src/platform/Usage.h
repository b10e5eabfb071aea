#ifndef FULMENO_PLATFORM_USAGE_H
#define FULMENO_PLATFORM_USAGE_H

#include <optional>
#include <string>

namespace platform {

// The text that --help or --version (on Linux also -h, -help, -?, /?, -v
// and -version) as the whole first argument asks for, whatever follows it;
// nothing for any other command line.
// argv[0] and the settings file name locate the settings file the help names.
std::optional<std::string> informationRequested(int argc, char* argv[], const std::string& settingsFileName);

}  // namespace platform

#endif
