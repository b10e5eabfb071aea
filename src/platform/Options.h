#ifndef FULMENO_PLATFORM_OPTIONS_H
#define FULMENO_PLATFORM_OPTIONS_H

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

// For the other rooms of the command line (the idle mode's): the option's
// name without its one or two dashes (empty for a word without); the value
// of OPTION read as a whole number in the range, or OptionError naming it;
// the picture option at argv[index] with its value taken into options,
// returning how many arguments it used (0: none); and the error for an
// argument nobody knows (none on Windows, where tools add words of their
// own).
std::string optionName(const std::string& argument);
int wholeNumberIn(const OptionRange& range, const std::string& option, const std::string& text);
std::string wanted(const OptionRange& range);
int takePictureOption(PictureOptions& options, int argc, char* argv[], int index);
void rejectUnknown(const std::string& argument);

}  // namespace platform

#endif
