#ifndef FULMENO_PLATFORM_IDLE_IDLEMODE_H
#define FULMENO_PLATFORM_IDLE_IDLEMODE_H

#include <optional>
#include <string>

namespace platform::idle {

// fulmeno --idle: starts the full-screen saver whenever the session is idle
// for the wait, ends it when the user is back; with --enable or --disable,
// turns that on or off at login. minutesSetting is the settings file's text
// for the wait, when it holds one. Returns the exit code; a bad command line
// throws OptionError.
int runIdleMode(int argc, char* argv[], const std::optional<std::string>& minutesSetting);

}  // namespace platform::idle

#endif
