#ifndef FULMENO_SCREENSAVERBASE_H
#define FULMENO_SCREENSAVERBASE_H

#include <memory>
#include <stdexcept>
#include <string>

#include "ConfigFile.h"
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
    // Declared before config, which is built from it.
    const platform::SettingsLocation settingsLocation;

protected:
    virtual void configure() = 0;
    virtual void runScreensaver() = 0;
    virtual void resetConfiguration();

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
