#include <allegro.h>

#include <iostream>
#include <stdexcept>

#include "FulmenoScreensaver.h"
#include "platform/Usage.h"

namespace {

const char* const settingsFileName = "fulmeno.ini";

}  // namespace

int main(int argc, char* argv[]) {
    try {
        // Asked before the saver exists, so it neither writes settings nor starts Allegro.
        if (const auto information = platform::informationRequested(argc, argv, settingsFileName)) {
            std::cout << *information;
            return std::cout.flush() ? 0 : 1;
        }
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
