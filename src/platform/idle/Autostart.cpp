/*
 * Turns the start at login on and off by writing or deleting one desktop entry in the user's
 * autostart folder. Before writing, it looks for a screensaver daemon that already shows Fulmeno,
 * which takes both a running process in /proc and that daemon's own settings naming Fulmeno. The
 * entry holds the quoted path of the running program, and a program outside PATH only adds a
 * warning. Outcomes go back as an exit code with text; nothing is printed here. Enabling and
 * disabling find the same file only while HOME and XDG_CONFIG_HOME stay the same.
 */
#include "platform/idle/Autostart.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/FileWriter.h"
#include "platform/idle/ThisProgram.h"

// POSIX leaves this declaration to the program. outputOf() hands it on so that the command runs in
// this session's environment.
extern char** environ;

namespace platform::idle {

namespace {

// Disabling looks for this name alone, so after a change here entries written under the earlier
// name would stay behind.
const char* const entryName = "fulmeno-idle.desktop";

std::string home() {
    const char* const value = std::getenv("HOME");
    return value != nullptr ? value : "";
}

// A relative or empty XDG_CONFIG_HOME counts as unset, as the XDG base directory rules ask.
std::string configHome() {
    const char* const value = std::getenv("XDG_CONFIG_HOME");
    return value != nullptr && value[0] == '/' ? value : home() + "/.config";
}

std::string entryPath() {
    return configHome() + "/autostart/" + entryName;
}

// A file that is missing or cannot be read gives empty text, which the callers take as "Fulmeno
// not found there".
std::string textOf(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder of PATH holds this very program under its own name.
bool onPath(const std::string& program) {
    const char* const path = std::getenv("PATH");
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the name.
    const std::string name = program.substr(program.rfind('/') + 1);
    std::istringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && isThisProgram(folder + "/" + name))
            return true;
    return false;
}

// The cast matters: isalnum is undefined for negative values, which bytes above 127 can be as
// plain char. Empty text is not plain, so execWord() would write it as a pair of quotes.
bool isPlainWord(const std::string& text) {
    for (const char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._+-", c)))
            return false;
    return !text.empty();
}

// Exec's quoting: inside double quotes ", `, $ and \ take a backslash, and
// the entry's own string escapes double every backslash again, the one of
// a \ too.
std::string execWord(const std::string& word) {
    if (isPlainWord(word))
        return word;
    std::string quoted = "\"";
    for (const char c : word) {
        // In the file a $ thus becomes two backslashes and $, and a backslash becomes four. A % is
        // doubled because a single one starts a field code in Exec.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += "\\\\";
        quoted += c == '%' ? std::string("%%") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return quoted + "\"";
}

// Only the path goes through execWord(); --idle stays outside the quotes as an argument of its
// own. The path is fixed when the entry is written, so a program moved later needs enabling again.
std::string entryText() {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Fulmeno idle mode\n"
           "Comment=Starts the Fulmeno lightning screensaver when the session is idle\n"
           "Exec=" + execWord(thisProgramPath()) + " --idle\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool makeFolders(const std::string& path) {
    // Starts at 1 to skip the root's slash: /home/u/.config/autostart tries /home, /home/u and
    // /home/u/.config, then the full path after the loop. A folder that exists already is no
    // failure.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// A process of this user's with that short name (the kernel keeps 15
// characters of it).
bool runningNamed(const std::string& name) {
    DIR* const processes = opendir("/proc");
    if (processes == nullptr)
        return false;
    bool found = false;
    while (const dirent* const entry = readdir(processes)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        struct stat status {};
        // A process may end between readdir and here; stat then fails and the entry is passed
        // over.
        if (stat(folder.c_str(), &status) != 0 || status.st_uid != getuid())
            continue;
        std::string command = textOf(folder + "/comm");
        if (!command.empty() && command.back() == '\n')
            command.pop_back();
        // "xfce4-screensaver" is compared as "xfce4-screensav"; the full name could never equal
        // what the kernel reports.
        if (command == name.substr(0, 15)) {
            found = true;
            break;
        }
    }
    closedir(processes);
    return found;
}

// ~/.xscreensaver lists Fulmeno among the programs, not turned off with a
// leading dash, and the mode is not "off".
bool xscreensaverListsFulmeno() {
    std::istringstream lines(textOf(home() + "/.xscreensaver"));
    std::string line;
    bool inPrograms = false;
    bool listed = false;
    while (std::getline(lines, line)) {
        // Decides at once, whether the line comes before or after the programs.
        if (line.rfind("mode:", 0) == 0 && line.find("off") != std::string::npos)
            return false;
        if (line.rfind("programs:", 0) == 0) {
            inPrograms = true;
            // Cuts off the nine characters of "programs:" so that a program on the same line is
            // tested like those on the lines below.
            line = line.substr(9);
        } else if (!inPrograms) {
            continue;
        }
        const std::size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line[start] != '-' && line.find("fulmeno") != std::string::npos)
            listed = true;
        // A backslash at the line's end continues the list; the first line without one closes it,
        // so later settings that mention fulmeno do not count.
        inPrograms = !line.empty() && line.back() == '\\';
    }
    return listed;
}

// What a command prints, or empty when it cannot run.
std::string outputOf(const char* const argv[]) {
    int pipeEnds[2];
    // Close-on-exec keeps both pipe ends out of the child, while the copy that dup2 makes on
    // descriptor 1 stays open there.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int error =
        posix_spawnp(&child, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end must go before reading, or read() would never see the end of the
    // output.
    close(pipeEnds[1]);
    std::string output;
    char buffer[512];
    ssize_t got = 0;
    while (error == 0 && (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    // Reaps the child so that no zombie stays. After a failed spawn there is no child, and its pid
    // must not be used.
    if (error == 0)
        waitpid(child, &status, 0);
    return output;
}

bool mateThemeIsFulmeno() {
    const char* const argv[] = {"gsettings", "get", "org.mate.screensaver", "themes", nullptr};
    return outputOf(argv).find("screensavers-fulmeno") != std::string::npos;
}

bool xfceThemeIsFulmeno() {
    return textOf(configHome() + "/xfce4/xfconf/xfce-perchannel-xml/xfce4-screensaver.xml")
               .find("screensavers-fulmeno") != std::string::npos;
}

}  // namespace

// The process check comes first in each pair: settings can outlast a daemon no longer in use, and
// gsettings is started only when mate-screensaver runs.
std::string daemonHostingFulmeno() {
    if (runningNamed("xscreensaver") && xscreensaverListsFulmeno())
        return "xscreensaver";
    if (runningNamed("mate-screensaver") && mateThemeIsFulmeno())
        return "mate-screensaver";
    if (runningNamed("xfce4-screensaver") && xfceThemeIsFulmeno())
        return "xfce4-screensaver";
    return std::string();
}

AutostartResult enableAutostart() {
    const std::string daemon = daemonHostingFulmeno();
    if (!daemon.empty())
        return {alreadyHostedExitCode, "fulmeno: " + daemon +
                                           " already runs Fulmeno as its screensaver; the idle mode is not "
                                           "turned on beside it"};
    const std::string path = entryPath();
    // The folders come first, since the entry cannot be created without them; if they fail, no
    // write is tried.
    if (!makeFolders(configHome() + "/autostart") || !writeTextFileReplacing(path, entryText()))
        return {1, "fulmeno: could not write " + path + ": " + std::strerror(errno)};
    AutostartResult result{0, "fulmeno: the idle mode starts at every login now (" + path + ")"};
    // A build folder's program: the entry holds as long as that folder.
    const std::string program = thisProgramPath();
    // The entry is already written, so this leaves the exit code at 0 and only fills the warning.
    if (!onPath(program))
        result.warning = "fulmeno: " + program + " is not on PATH: the idle mode starts at login only while it " +
                         "stays there (after installing Fulmeno, run fulmeno --idle --enable again)";
    return result;
}

AutostartResult disableAutostart() {
    const std::string path = entryPath();
    if (unlink(path.c_str()) == 0)
        return {0, "fulmeno: the idle mode no longer starts at login (" + path + " removed)"};
    // No entry is the state asked for, so disabling twice succeeds both times.
    if (errno == ENOENT)
        return {0, "fulmeno: the idle mode was not set to start at login (no " + path + ")"};
    return {1, "fulmeno: could not remove " + path + ": " + std::strerror(errno)};
}

}  // namespace platform::idle
