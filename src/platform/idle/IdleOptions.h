#ifndef FULMENO_PLATFORM_IDLE_IDLEOPTIONS_H
#define FULMENO_PLATFORM_IDLE_IDLEOPTIONS_H

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/Options.h"

namespace platform::idle {

// The idle mode's command line: fulmeno --idle [--idle-after SECONDS]
// [picture options], or fulmeno --idle --enable or --disable alone.
struct IdleOptions {
    enum class Action { Wait, Enable, Disable };
    Action action = Action::Wait;
    std::optional<int> waitSeconds;
    // The picture options as given, for each saver this run starts.
    std::vector<std::string> saverArguments;
};

constexpr OptionRange idleAfterRange{1, 86400};
// The settings key of the wait, in minutes: by default one minute before
// GNOME and KDE Plasma blank the screen.
const char* const idleMinutesKey = "idle_minutes";
constexpr OptionRange idleMinutesRange{1, 1440};
constexpr int defaultIdleMinutes = 4;

// True when --idle (or -idle) is among the arguments of a command line that
// does not start with a mode switch.
bool isIdleCommand(int argc, char* argv[]);

// Reads an idle command line; throws OptionError as pictureOptionsFrom does.
IdleOptions idleOptionsFrom(int argc, char* argv[]);

// The wait before the saver starts: --idle-after, else the settings' value
// of idleMinutesKey (its text, when the file holds the key), else the
// default. Throws OptionError naming the key for a value out of range.
std::chrono::milliseconds idleWait(const IdleOptions& options, const std::optional<std::string>& minutesSetting);

}  // namespace platform::idle

#endif
