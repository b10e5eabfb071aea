/*
 * Turns the settings file and the command line into the state that decides what the program does.
 * Construction loads the display settings, falls back to defaults when a key is absent, then picks
 * the mode. After that, run() hands control to the subclass's configure() or runScreensaver().
 * Defaults stay in memory until saveConfig() writes them.
 */
#include "ScreensaverBase.h"

#include <cctype>

namespace {

const char* const invalidConfigMessage = "the configurationfile is invalid\n";

}  // namespace

ScreensaverBase::ScreensaverBase(int argc, char* argv[], const std::string& configFileName)
    : options(platform::pictureOptionsFrom(argc, argv)),
      settingsLocation(platform::settingsLocation(argc > 0 ? argv[0] : nullptr, configFileName)),
      config(std::make_unique<ConfigFile>(settingsLocation.file)) {
    try {
        readDisplaySettings();
    } catch (const InvalidConfigError&) {
        // Only this class's defaults: the subclasses are not built yet.
        ScreensaverBase::resetConfiguration();
        readDisplaySettings();
    }
    mode = modeFromArguments(argc, argv);
}

ScreensaverBase::~ScreensaverBase() {
    if (configModified)
        saveConfig();
}

std::string ScreensaverBase::configPathBeside(const char* programPath, const std::string& configFileName) {
    return platform::pathBesideProgram(programPath, configFileName);
}

void ScreensaverBase::saveConfig() const {
    platform::prepareSettingsFolder(settingsLocation);
    config->save();
}

int ScreensaverBase::modeFromArguments(int argc, char* argv[]) {
    // The second character is read below, so an argument shorter than two characters must leave
    // here.
    if (argc <= 1 || argv[1] == nullptr || argv[1][0] == '\0' || argv[1][1] == '\0')
        return SaverMode;
    // -count, -chance and -clear would otherwise read as /c.
    if (platform::isPictureOption(argv[1]))
        return SaverMode;
    // Only the second character counts: "/c", "-C" and "/config" all select configuration. The
    // cast matters because tolower is undefined for negative char values.
    switch (std::tolower(static_cast<unsigned char>(argv[1][1]))) {
    case 'c':
        return ConfigurationMode;
    case 'p':
        return PreviewMode;
    default:
        return SaverMode;
    }
}

void ScreensaverBase::readDisplaySettings() {
    // Only an absent key throws; "xRes=abc" passes and leaves xRes as it was.
    if (!config->get("xRes", xRes) || !config->get("yRes", yRes) || !config->get("bpp", bpp) ||
        !config->get("laptopmode", laptopMode))
        throw InvalidConfigError(invalidConfigMessage);
}

void ScreensaverBase::resetConfiguration() {
    config->set("xRes", "800");
    config->set("yRes", "600");
    config->set("bpp", "0");
    config->set("laptopmode", "0");
    configModified = true;
}

void ScreensaverBase::run() {
    if (mode == ConfigurationMode) {
        // Written first, so a configure() that opens the file finds the defaults in it.
        if (configModified)
            saveConfig();
        configure();
    } else {
        runScreensaver();
    }
}
