/*
 * Answers a request for help or the version with finished text instead of printing it, so the
 * caller decides where it goes and what happens next. The first argument is compared with the
 * platform's two word lists: a version word gives one short line, a help word makes usage() join
 * the constant text blocks below and add where the settings file lies. An empty optional tells the
 * caller to carry on with the command line. Nothing is kept between calls, and the texts differ by
 * platform only through the preprocessor branches.
 */
#include "platform/Usage.h"

#include <cstring>

#include "platform/SettingsPath.h"

namespace platform {

namespace {

#ifdef _WIN32
// Ends with a single line break because the options text, which usage() puts right after it, opens
// with one and so makes the blank line between them.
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

// For this run only, over the settings file's values; one dash will do.
const char* const options =
    "\nOptions, after the switch or alone (then it is the saver):\n"
    "  --count N         most bolts at once, 1 to 100 (nr_of_thunders)\n"
    "  --new-bolts N     how often a bolt starts at random, 1 (few) to 8 (every\n"
    "                    row), default 3 (chance_of_new_thunder)\n"
    "  --chance N        the same as a chance in 1000 less one, -1 (none) to 999\n"
    "  --clear, --no-clear\n"
    "                    show only each bolt's newest row, or not (doClearEveryFrame)\n"
    "  --speed N         window mode's growth speed, 1 (100 rows a second) to 9\n"
    "                    (10000), default 5 (1000)\n"
    "  --delay MICROSECONDS\n"
    "                    the same as the pause between rows, 100 to 100000 (1000)\n\n";

#ifdef _WIN32
// Defined on Windows too, so that usage() can join the same blocks on both platforms without a
// branch of its own.
const char* const idleMode = "";
#else
const char* const idleMode =
    "Idle mode: fulmeno --idle [--idle-after SECONDS] [OPTION]...\n"
    "  stays in the background of the session and runs the saver (fulmeno /s, with\n"
    "  the options given) whenever the user has been idle for idle_minutes of the\n"
    "  settings (default 4), unless an application holds the desktop awake; a key,\n"
    "  pointer motion or button ends it. The saver runs as a child process, so a\n"
    "  fault in it cannot end the idle mode. One per session. Needs\n"
    "  ext_idle_notifier_v1 or org_kde_kwin_idle (sway, KDE Plasma), GNOME's idle\n"
    "  monitor, or an X server (whose screensaver timer it sets to the wait while\n"
    "  it runs). SIGTERM, SIGINT or SIGHUP end both; exit code 0.\n"
    "  --idle-after SECONDS  the wait for this run, 1 to 86400\n"
    "  --idle --enable       start the idle mode at every login (XDG autostart);\n"
    "                        exit code 2 when a screensaver daemon already runs Fulmeno;\n"
    "                        a note on stderr when this program is not on PATH\n"
    "  --idle --disable      no longer start it at login\n\n";
#endif

#ifdef _WIN32
const char* const helpSwitches =
    "  --help            show this text\n"
    "  --version         show the version\n\n";
const char* const helpWords[] = {"--help"};
const char* const versionWords[] = {"--version"};
#else
const char* const helpSwitches =
    "  -h, -help, --help, -?, /?\n"
    "                    show this text\n"
    "  -v, -version, --version\n"
    "                    show the version\n\n";
// The help text above is not built from these lists: a word added here must be added there by
// hand, and the other way round.
const char* const helpWords[] = {"-h", "-help", "--help", "-?", "/?"};
const char* const versionWords[] = {"-v", "-version", "--version"};
#endif

// The array is taken by reference so that its length is deduced: lists of one, three or five words
// need no count or end mark. The whole word must match, case included, so "--helpme" and "--HELP"
// are not found.
template <std::size_t count>
bool isOneOf(const char* argument, const char* const (&words)[count]) {
    for (const char* word : words)
        if (std::strcmp(argument, word) == 0)
            return true;
    return false;
}

// The first piece is made a std::string because two plain literals held by pointers cannot be
// joined with +. The settings path is looked up at each call, so the help names the place that
// holds for this run.
std::string usage(const char* programPath, const std::string& settingsFileName) {
    return std::string("Usage: fulmeno [SWITCH] [OPTION]...\n"
                       "A lightning screensaver: bolts grow from the top of the screen to the bottom.\n\n") +
           switches + options + idleMode + helpSwitches + "Settings file: " +
           settingsLocation(programPath, settingsFileName).file + "\n";
}

}  // namespace

std::optional<std::string> informationRequested(int argc, char* argv[], const std::string& settingsFileName) {
    // With no argument there is nothing to compare, and strcmp must not be given a null pointer.
    if (argc < 2 || argv[1] == nullptr)
        return std::nullopt;
    // Whatever follows: asking for help must never start anything.
    if (isOneOf(argv[1], versionWords))
        return std::string("fulmeno ") + FULMENO_VERSION + "\n";
    if (isOneOf(argv[1], helpWords))
        return usage(argv[0], settingsFileName);
    // Later arguments are not looked at: "--count 5 --help" ends here, since its first word is in
    // neither list.
    return std::nullopt;
}

}  // namespace platform
