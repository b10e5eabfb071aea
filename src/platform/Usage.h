#ifndef FULMENO_PLATFORM_USAGE_H
#define FULMENO_PLATFORM_USAGE_H

#include <optional>
#include <string>

namespace platform {

// The text that --help or --version, as the whole first argument, asks for;
// nothing for any other command line. programPath and the settings file name
// locate the settings file that the help names.
std::optional<std::string> informationRequested(int argc, char* argv[], const std::string& settingsFileName);

}  // namespace platform

#endif
