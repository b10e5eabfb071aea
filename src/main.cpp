#include <allegro.h>

#include <iostream>
#include <stdexcept>

#include "ConfigFile.h"
#include "FulmenoScreensaver.h"
#include "platform/Options.h"
#include "platform/SettingsPath.h"
#include "platform/Usage.h"
#ifndef _WIN32
#include "platform/idle/IdleMode.h"
#include "platform/idle/IdleOptions.h"
#endif

namespace {

const char* const settingsFileName = "fulmeno.ini";

#ifndef _WIN32
// The idle mode's wait as the settings file holds it; the file is only read.
std::optional<std::string> idleMinutesSetting(const char* programPath) {
    const ConfigFile settings(platform::settingsLocation(programPath, settingsFileName).file);
    std::string minutes;
    if (!settings.get(platform::idle::idleMinutesKey, minutes))
        return std::nullopt;
    return minutes;
}
#endif

}  // namespace

int main(int argc, char* argv[]) {
    try {
        // Asked before the saver exists, so it neither writes settings nor starts Allegro.
        if (const auto information = platform::informationRequested(argc, argv, settingsFileName)) {
            std::cout << *information;
            return std::cout.flush() ? 0 : 1;
        }
#ifndef _WIN32
        if (platform::idle::isIdleCommand(argc, argv))
            return platform::idle::runIdleMode(argc, argv, idleMinutesSetting(argv[0]));
#endif
        FulmenoScreensaver screensaver(argc, argv, settingsFileName);
        screensaver.run();
        return 0;
    } catch (const AllegroScreensaver::VideoModeError& error) {
        std::cerr << "an error occured: " << error.what() << std::endl;
        if (!error.reason().empty())
            std::cerr << "reason: " << error.reason() << std::endl;
    } catch (const std::runtime_error& error) {
        std::cerr << "an error occured: " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "an unexpected error occured, programm will be terminated\n";
    }
    // A failed run must not look like a successful one to the caller.
    return 1;
}
END_OF_MAIN()
