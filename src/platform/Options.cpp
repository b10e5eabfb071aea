#include "platform/Options.h"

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

// The options that take a whole number.
struct ValueOption {
    const char* name;
    std::optional<int> PictureOptions::*value;
    OptionRange range;
};

const ValueOption valueOptions[] = {
    {"count", &PictureOptions::count, countRange},
    {"chance", &PictureOptions::chance, chanceRange},
    {"delay", &PictureOptions::delayMicroseconds, delayRange},
};

const ValueOption* valueOptionNamed(const std::string& name) {
    for (const ValueOption& option : valueOptions)
        if (name == option.name)
            return &option;
    return nullptr;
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

#ifdef _WIN32
// Windows and the tools that start screensavers there add tokens of their own.
constexpr bool unknownArgumentsAreErrors = false;
#else
constexpr bool unknownArgumentsAreErrors = true;
#endif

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
    options.*(valueOption->value) = wholeNumberIn(valueOption->range, option, argv[index + 1]);
    return 2;
}

void rejectUnknown(const std::string& argument) {
    if (!unknownArgumentsAreErrors)
        return;
    if (!argument.empty() && argument[0] == '-')
        throw OptionError("unknown option \"" + argument + "\" (fulmeno --help lists the options)");
    throw OptionError("unexpected argument \"" + argument + "\" (fulmeno --help lists the options)");
}

}  // namespace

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
    int index = afterModeSwitch ? 2 : 1;
    while (index < argc && argv[index] != nullptr) {
        const std::string argument = argv[index];
        if (const int used = takePictureOption(options, argc, argv, index)) {
            index += used;
            continue;
        }
        if (afterModeSwitch) {
            // /p's window handle and the like.
            if (argument.size() > 1 && argument[0] == '-')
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
