/*
 * Decides whether a command line asks for the idle mode, reads it into an IdleOptions, and works
 * out the wait. idleOptionsFrom() walks the arguments once, each branch moving the index past what
 * it used, and checks combinations after the walk. idleWait() then joins the parsed options with
 * the settings text.
 */
#include "platform/idle/IdleOptions.h"

namespace platform::idle {

bool isIdleCommand(int argc, char* argv[]) {
    if (argc < 2 || argv[1] == nullptr)
        return false;
    // A leading mode switch ends the search, unless it can also be read as a picture option.
    if (isModeSwitch(argv[1]) && !isPictureOption(argv[1]))
        return false;
    for (int index = 1; index < argc && argv[index] != nullptr; ++index)
        if (optionName(argv[index]) == "idle")
            return true;
    return false;
}

IdleOptions idleOptionsFrom(int argc, char* argv[]) {
    IdleOptions options;
    // Takes the parsed picture values and is then dropped: the saver gets the arguments as typed.
    PictureOptions checked;
    bool actionGiven = false;
    std::string firstOption;  // other than --idle, --enable and --disable
    for (int index = 1; index < argc && argv[index] != nullptr;) {
        const std::string argument = argv[index];
        const std::string name = optionName(argument);
        if (name == "idle") {
            ++index;
        } else if (name == "enable" || name == "disable") {
            // One flag covers both switches, so "--enable --enable" is refused as well.
            if (actionGiven)
                throw OptionError("--enable and --disable go alone with --idle");
            options.action = name == "enable" ? IdleOptions::Action::Enable : IdleOptions::Action::Disable;
            actionGiven = true;
            ++index;
        } else if (name == "idle-after") {
            if (index + 1 >= argc || argv[index + 1] == nullptr)
                throw OptionError(argument + " needs a value: " + wanted(idleAfterRange));
            options.waitSeconds = wholeNumberIn(idleAfterRange, argument, argv[index + 1]);
            // Kept for the error after the loop, so "--idle-after 60 --enable" fails in either
            // order.
            firstOption = firstOption.empty() ? argument : firstOption;
            index += 2;
        } else if (const int used = takePictureOption(checked, argc, argv, index)) {
            options.saverArguments.insert(options.saverArguments.end(), argv + index, argv + index + used);
            firstOption = firstOption.empty() ? argument : firstOption;
            index += used;
        } else {
            rejectUnknown(argument);
            ++index;
        }
    }
    // The login entry runs the plain idle mode: its settings live in the file.
    if (options.action != IdleOptions::Action::Wait && !firstOption.empty())
        throw OptionError("option \"" + firstOption + "\" does not go with --enable or --disable (the wait is " +
                          "the setting " + idleMinutesKey + ")");
    return options;
}

std::chrono::milliseconds idleWait(const IdleOptions& options, const std::optional<std::string>& minutesSetting) {
    // "--idle-after 90" gives 90000 ms, and the setting is then not even parsed, so a bad one goes
    // unreported; without the option, a setting of "5" gives 300000 ms.
    if (options.waitSeconds)
        return std::chrono::seconds(*options.waitSeconds);
    if (!minutesSetting)
        return std::chrono::minutes(defaultIdleMinutes);
    return std::chrono::minutes(wholeNumberIn(idleMinutesRange, std::string("the setting ") + idleMinutesKey,
                                              *minutesSetting));
}

}  // namespace platform::idle
