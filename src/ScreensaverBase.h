#ifndef FULMENO_SCREENSAVERBASE_H
#define FULMENO_SCREENSAVERBASE_H

#include <memory>
#include <stdexcept>
#include <string>

#include "ConfigFile.h"
#include "platform/Options.h"
#include "platform/SettingsPath.h"

// Root of the screensaver classes: run mode from the command line, the
// settings file (beside the program on Windows, under ~/.config on Linux)
// and the display settings read from it.
class ScreensaverBase {
public:
    class InvalidConfigError : public std::runtime_error {
    public:
        explicit InvalidConfigError(const std::string& message) : std::runtime_error(message) {}
    };

    enum RunMode { SaverMode = 0, ConfigurationMode = 1, PreviewMode = 2 };

    ScreensaverBase(int argc, char* argv[], const std::string& configFileName);
    ScreensaverBase(const ScreensaverBase&) = delete;
    ScreensaverBase& operator=(const ScreensaverBase&) = delete;
    virtual ~ScreensaverBase();

    void run();

    int getMode() const { return mode; }
    bool isConfigModified() const { return configModified; }
    const ConfigFile& getConfig() const { return *config; }

    // The settings file's path on Windows: the directory of argv[0] (up to
    // its last backslash) followed by the file name.
    static std::string configPathBeside(const char* programPath, const std::string& configFileName);
    static int modeFromArguments(int argc, char* argv[]);

private:
    // Read first: a command line that cannot run stops the program before
    // the settings file is touched.
    const platform::PictureOptions options;
    // Declared before config, which is built from it.
    const platform::SettingsLocation settingsLocation;

protected:
    virtual void configure() = 0;
    virtual void runScreensaver() = 0;
    virtual void resetConfiguration();

    // The settings file's value of the key, then the command line's for this
    // run in its place; true when the file holds the key. Options never
    // reach the store, so they are never saved.
    template <typename T>
    bool getSetting(const std::string& key, T& value) const {
        const bool inFile = config->get(key, value);
        options.override(key, value);
        return inFile;
    }
    const platform::PictureOptions& commandLineOptions() const { return options; }

    const std::unique_ptr<ConfigFile> config;
    int xRes = 800;
    int yRes = 600;
    int bpp = 0;
    bool laptopMode = false;
    int mode = SaverMode;

private:
    void readDisplaySettings();
    void saveConfig() const;

    bool configModified = false;
};

#endif
