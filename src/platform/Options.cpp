#include "platform/Options.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/DrawingWindow.h"

namespace platform {

namespace {

// One dash or two, as daemons write them.
std::string withoutDashes(const std::string& argument) {
    if (argument.rfind("--", 0) == 0)
        return argument.substr(2);
    if (argument.rfind("-", 0) == 0)
        return argument.substr(1);
    return std::string();
}

const int speedDelays[] = {10000, 5623, 3162, 1778, 1000, 562, 316, 178, 100};
const double newBoltsChances[] = {0.3, 1, 3, 10, 30, 100, 300, 1000};
static_assert(sizeof speedDelays / sizeof speedDelays[0] == speedRange.high - speedRange.low + 1);
static_assert(sizeof newBoltsChances / sizeof newBoltsChances[0] == newBoltsRange.high - newBoltsRange.low + 1);

// The options that take a whole number, and what each sets. Two that set
// the same thing: the last one given wins.
struct ValueOption {
    const char* name;
    OptionRange range;
    void (*apply)(PictureOptions& options, int value);
};

const ValueOption valueOptions[] = {
    {"count", countRange, [](PictureOptions& options, int value) { options.count = value; }},
    {"chance", chanceRange,
     [](PictureOptions& options, int value) {
         options.chance = value;
         options.newBoltsPerThousand.reset();
     }},
    {"new-bolts", newBoltsRange,
     [](PictureOptions& options, int value) {
         options.newBoltsPerThousand = newBoltsPerThousandOf(value);
         options.chance.reset();
     }},
    {"delay", delayRange, [](PictureOptions& options, int value) { options.delayMicroseconds = value; }},
    {"speed", speedRange, [](PictureOptions& options, int value) { options.delayMicroseconds = delayOfSpeed(value); }},
};

const ValueOption* valueOptionNamed(const std::string& name) {
    for (const ValueOption& option : valueOptions)
        if (name == option.name)
            return &option;
    return nullptr;
}

#ifdef _WIN32
// Windows and the tools that start screensavers there add tokens of their own.
constexpr bool unknownArgumentsAreErrors = false;
#else
constexpr bool unknownArgumentsAreErrors = true;
#endif

// On Linux a mode switch is a slash or dash, one of the letters s, c and p,
// and nothing more unless a colon follows (/c:1234): "help" or "-" alone
// must not start the full-screen saver. Windows starts us only with its own
// switches, and tools there add words of their own.
bool isWellFormedModeSwitch(const char* argument) {
    if (!unknownArgumentsAreErrors)
        return true;
    const std::string text = argument;
    return text.size() >= 2 && (text[0] == '/' || text[0] == '-') &&
           std::string("sScCpP").find(text[1]) != std::string::npos && (text.size() == 2 || text[2] == ':');
}

// /p HANDLE: the preview's window handle follows as a word of its own.
bool takesHandle(const char* modeSwitch) {
    return std::strlen(modeSwitch) == 2 && (modeSwitch[1] == 'p' || modeSwitch[1] == 'P');
}

bool isIdleWord(const std::string& argument) {
    const std::string name = withoutDashes(argument);
    return name == "idle" || name == "idle-after" || name == "enable" || name == "disable";
}

}  // namespace

std::string optionName(const std::string& argument) {
    return withoutDashes(argument);
}

std::string wanted(const OptionRange& range) {
    return "a whole number from " + std::to_string(range.low) + " to " + std::to_string(range.high);
}

// Digits with an optional minus and nothing else: "3x" is no count.
int wholeNumberIn(const OptionRange& range, const std::string& option, const std::string& text) {
    int value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < range.low || value > range.high)
        throw OptionError(option + " needs " + wanted(range) + ", not \"" + text + "\"");
    return value;
}

// Takes the picture option at argv[index] and its value; returns how many
// arguments it used, 0 when it is none.
int takePictureOption(PictureOptions& options, int argc, char* argv[], int index) {
    const std::string option = argv[index];
    const std::string name = withoutDashes(option);
    if (name == "clear" || name == "no-clear") {
        options.clear = name == "clear";
        return 1;
    }
    const ValueOption* const valueOption = valueOptionNamed(name);
    if (valueOption == nullptr)
        return 0;
    if (index + 1 >= argc || argv[index + 1] == nullptr)
        throw OptionError(option + " needs a value: " + wanted(valueOption->range));
    valueOption->apply(options, wholeNumberIn(valueOption->range, option, argv[index + 1]));
    return 2;
}

void rejectUnknown(const std::string& argument) {
    if (!unknownArgumentsAreErrors)
        return;
    if (withoutDashes(argument) == "idle")
        throw OptionError("option \"" + argument + "\" does not go with a switch (fulmeno --help lists the options)");
    if (isIdleWord(argument))
        throw OptionError("option \"" + argument + "\" goes with --idle only (fulmeno --help lists the options)");
    if (!argument.empty() && argument[0] == '-')
        throw OptionError("unknown option \"" + argument + "\" (fulmeno --help lists the options)");
    throw OptionError("unexpected argument \"" + argument + "\" (fulmeno --help lists the options)");
}

int delayOfSpeed(int speed) {
    return speedDelays[std::clamp(speed, speedRange.low, speedRange.high) - speedRange.low];
}

double newBoltsPerThousandOf(int newBolts) {
    return newBoltsChances[std::clamp(newBolts, newBoltsRange.low, newBoltsRange.high) - newBoltsRange.low];
}

void PictureOptions::override(const std::string& key, int& value) const {
    const std::optional<int>& given = key == "nr_of_thunders" ? count
                                      : key == "chance_of_new_thunder" ? chance
                                                                        : std::optional<int>();
    if (given)
        value = *given;
}

void PictureOptions::override(const std::string& key, bool& value) const {
    if (key == "doClearEveryFrame" && clear)
        value = *clear;
}

bool isModeSwitch(const char* firstArgument) {
    if (firstArgument == nullptr || firstArgument[0] != '-')
        return true;
    const std::size_t length = std::strlen(firstArgument);
    return length <= 2 || firstArgument[2] == ':';
}

bool isPictureOption(const char* argument) {
    if (argument == nullptr)
        return false;
    const std::string name = withoutDashes(argument);
    return name == "clear" || name == "no-clear" || pictureOptionValues(argument) == 1;
}

int pictureOptionValues(const char* argument) {
    if (argument == nullptr)
        return 0;
    return valueOptionNamed(withoutDashes(argument)) ? 1 : 0;
}

PictureOptions pictureOptionsFrom(int argc, char* argv[]) {
    PictureOptions options;
    if (argc < 2 || argv[1] == nullptr)
        return options;
    const bool afterModeSwitch = isModeSwitch(argv[1]);
    if (afterModeSwitch && !isWellFormedModeSwitch(argv[1]))
        rejectUnknown(argv[1]);
    int index = afterModeSwitch ? 2 : 1;
    while (index < argc && argv[index] != nullptr) {
        const std::string argument = argv[index];
        if (const int used = takePictureOption(options, argc, argv, index)) {
            index += used;
            continue;
        }
        if (afterModeSwitch) {
            if (!(index == 2 && takesHandle(argv[1])))
                rejectUnknown(argument);
            ++index;
            continue;
        }
        if (const int values = windowSwitchValues(argument); values >= 0) {
            index += 1 + values;  // a missing id is window mode's own error
            continue;
        }
        rejectUnknown(argument);
        ++index;
    }
    return options;
}

}  // namespace platform
