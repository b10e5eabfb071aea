#ifndef FULMENO_PLATFORM_OPTIONS_H
#define FULMENO_PLATFORM_OPTIONS_H

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// A command line that cannot be run; the message names the argument.
class OptionError : public std::runtime_error {
public:
    explicit OptionError(const std::string& message) : std::runtime_error(message) {}
};

// The picture options as screensaver daemons pass them (--count 3 or
// -count 3): values for this run only, on top of the settings file's.
struct PictureOptions {
    std::optional<int> count;              // nr_of_thunders
    std::optional<int> chance;             // chance_of_new_thunder
    std::optional<bool> clear;             // doClearEveryFrame
    std::optional<int> delayMicroseconds;  // window mode's pause between row steps; --speed too
    // --new-bolts: the chance of a random bolt in thousandths, fractions
    // included; in place of chance_of_new_thunder + 1.
    std::optional<double> newBoltsPerThousand;

    // Replaces the value read for the settings key when the command line
    // gave one.
    void override(const std::string& key, int& value) const;
    void override(const std::string& key, bool& value) const;
};

// Ranges of the options with a value.
struct OptionRange {
    int low;
    int high;
};
constexpr OptionRange countRange{1, 100};
constexpr OptionRange chanceRange{-1, 999};
constexpr OptionRange delayRange{100, 100000};
constexpr int defaultDelayMicroseconds = 1000;
// The dialogs' scales: larger is faster or more, and none of them holds 0,
// which some hosts drop instead of passing.
constexpr OptionRange speedRange{1, 9};
constexpr int defaultSpeed = 5;
constexpr OptionRange newBoltsRange{1, 8};
constexpr int defaultNewBolts = 3;

// The pause between rows of a speed: 100 to 10000 rows a second, each step
// about 1.78 times the one before, the default one row a millisecond.
int delayOfSpeed(int speed);
// The chance of a random bolt, in thousandths, of a step of the new-bolts
// scale: 0.3 to 1000, each step about three times the one before; the
// default is chance_of_new_thunder's default of 2 (3 in 1000).
double newBoltsPerThousandOf(int newBolts);

// The Windows way of starting a screensaver: a first argument such as /s,
// -c, /p or /c:1234, of which only the second character counts. Anything
// else that starts with a dash is an option.
bool isModeSwitch(const char* firstArgument);

// True for --count, -clear and the like, which as the first argument select
// the saver, not the mode their second letter would name.
bool isPictureOption(const char* argument);
// 1 for a picture option that takes a value, 0 for any other argument.
int pictureOptionValues(const char* argument);

// Reads every argument. After a mode switch, the arguments that start with a
// dash are picture options and the others (such as /p's window handle) are
// left alone; otherwise each argument is a picture option with its value or
// one of window mode's switches. Throws OptionError on a missing or bad
// value and, except on Windows, on an argument it does not know.
PictureOptions pictureOptionsFrom(int argc, char* argv[]);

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

}  // namespace platform

#endif
