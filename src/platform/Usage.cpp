#include "platform/Usage.h"

#include <cstring>

#include "platform/SettingsPath.h"

namespace platform {

namespace {

#ifdef _WIN32
const char* const switches =
    "  /s, or no switch  run full screen until Escape is pressed\n"
    "  /c                open the settings file in the program Windows uses for it\n"
    "  /p HWND, /p:HWND  draw the preview into the window HWND\n";
#else
const char* const switches =
    "  /s, or no switch  run full screen until Escape is pressed\n"
    "  /c                open the settings file in the desktop's program for text files\n"
    "  /p HANDLE         preview (draws nothing)\n"
    "  -root, --root     draw into the window whose id is in XSCREENSAVER_WINDOW,\n"
    "                    else into the root window (as xscreensaver starts it)\n"
    "  -window-id ID, --window-id ID\n"
    "                    draw into the X window ID (decimal or 0x hex)\n";
#endif

std::string usage(const char* programPath, const std::string& settingsFileName) {
    return std::string("Usage: fulmeno [SWITCH]\n"
                       "A lightning screensaver: bolts grow from the top of the screen to the bottom.\n\n") +
           switches +
           "  --help            show this text\n"
           "  --version         show the version\n\n"
           "Settings file: " +
           settingsLocation(programPath, settingsFileName).file + "\n";
}

}  // namespace

std::optional<std::string> informationRequested(int argc, char* argv[], const std::string& settingsFileName) {
    if (argc < 2 || argv[1] == nullptr)
        return std::nullopt;
    if (std::strcmp(argv[1], "--version") == 0)
        return std::string("fulmeno ") + FULMENO_VERSION + "\n";
    if (std::strcmp(argv[1], "--help") == 0)
        return usage(argv[0], settingsFileName);
    return std::nullopt;
}

}  // namespace platform
