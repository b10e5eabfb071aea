#include "platform/SettingsPath.h"

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace platform {

std::string pathBesideProgram(const char* programPath, const std::string& fileName) {
    // A program started with an empty argument vector has no path at all.
    const std::string program = programPath ? programPath : "";
    const std::string::size_type lastBackslash = program.rfind('\\');
    if (lastBackslash == std::string::npos)
        return fileName;
    return program.substr(0, lastBackslash) + '\\' + fileName;
}

#ifdef _WIN32

SettingsLocation settingsLocation(const char* programPath, const std::string& fileName) {
    return {pathBesideProgram(programPath, fileName), std::string()};
}

void prepareSettingsFolder(const SettingsLocation&) {}

#else

namespace {

const char* const applicationFolder = "/fulmeno";

std::string environmentValue(const char* name) {
    const char* const value = std::getenv(name);
    return value ? value : "";
}

// HOME, or the account's home when a daemon or a cron job left HOME out.
std::string homeFolder() {
    const std::string home = environmentValue("HOME");
    if (!home.empty())
        return home;
    const passwd* const account = getpwuid(getuid());
    return account && account->pw_dir ? account->pw_dir : "";
}

// The base folder of user settings; relative values of the variable are
// ignored, as the XDG base directory rules ask.
std::string configHome() {
    const std::string configured = environmentValue("XDG_CONFIG_HOME");
    if (!configured.empty() && configured[0] == '/')
        return configured;
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

}  // namespace

SettingsLocation settingsLocation(const char*, const std::string& fileName) {
    if (!fileName.empty() && fileName[0] == '/')
        return {fileName, std::string()};
    const std::string base = configHome();
    // No home at all: the working folder is the only place left.
    if (base.empty())
        return {fileName, std::string()};
    const std::string folder = base + applicationFolder;
    return {folder + '/' + fileName, folder};
}

void prepareSettingsFolder(const SettingsLocation& location) {
    const std::string& folder = location.folder;
    if (folder.empty())
        return;
    for (std::string::size_type end = folder.find('/', 1); ; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return;
        if (end == std::string::npos)
            return;
    }
}

#endif

}  // namespace platform
