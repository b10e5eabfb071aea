/*
 * Checks where the settings file is placed and how its folder is made ready. Each placement case
 * sets or removes XDG_CONFIG_HOME and HOME for its own duration, asks settingsLocation for a file
 * and a folder, and compares both. That pair is also what prepareSettingsFolder takes, with an
 * empty folder meaning that there is nothing to create. The environment is shared by the whole
 * process, so the changes are undone when each case ends.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/SettingsPath.h"
#include "support/TestSupport.h"

using testsupport::TempDir;

namespace {

// Sets or removes an environment variable for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name(name) {
        // The old value is copied before the change, because setenv and unsetenv may invalidate
        // the pointer that getenv returned.
        if (const char* previous = std::getenv(name))
            saved = previous;
        // No value removes the variable, while an empty string sets it to empty. The cases need
        // both states.
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable() {
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }
    // A copy would restore the variable a second time, perhaps after a later scope had set it.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object. String literals do.
    const char* name;
    std::optional<std::string> saved;
};

struct PathCase {
    const char* name;
    std::optional<std::string> xdgConfigHome;
    std::optional<std::string> home;
    std::string fileName;
    std::string file;
    std::string folder;
};

void PrintTo(const PathCase& rule, std::ostream* out) { *out << rule.name; }

// Reads the home folder from the user database and not from HOME, so the expected value also holds
// in cases that unset or empty HOME.
std::string accountHome() { return getpwuid(getuid())->pw_dir; }

class SettingsPathRule : public ::testing::TestWithParam<PathCase> {};

TEST_P(SettingsPathRule, PlacesTheFile) {
    const PathCase& rule = GetParam();
    // Both objects must stay alive across the settingsLocation call, since their destructors put
    // the old values back.
    const ScopedVariable xdg("XDG_CONFIG_HOME", rule.xdgConfigHome);
    const ScopedVariable home("HOME", rule.home);
    const platform::SettingsLocation location = platform::settingsLocation("/usr/bin/fulmeno", rule.fileName);
    EXPECT_EQ(location.file, rule.file) << rule.name;
    EXPECT_EQ(location.folder, rule.folder) << rule.name;
}

// An absolute file name wins over everything and gives no folder. Otherwise an absolute
// XDG_CONFIG_HOME is used, then .config under HOME, then .config under the account's home. An
// empty variable counts as unset, and a relative XDG_CONFIG_HOME such as "conf" is passed over.
INSTANTIATE_TEST_SUITE_P(
    SettingsPath, SettingsPathRule,
    ::testing::Values(
        PathCase{"XdgSet", "/x/conf", "/home/u", "fulmeno.ini", "/x/conf/fulmeno/fulmeno.ini", "/x/conf/fulmeno"},
        PathCase{"XdgUnset", std::nullopt, "/home/u", "fulmeno.ini", "/home/u/.config/fulmeno/fulmeno.ini",
                 "/home/u/.config/fulmeno"},
        PathCase{"XdgEmpty", "", "/home/u", "fulmeno.ini", "/home/u/.config/fulmeno/fulmeno.ini",
                 "/home/u/.config/fulmeno"},
        PathCase{"XdgRelativeIsIgnoredAsTheXdgRulesAsk", "conf", "/home/u", "fulmeno.ini",
                 "/home/u/.config/fulmeno/fulmeno.ini", "/home/u/.config/fulmeno"},
        PathCase{"XdgOnly", "/x/conf", std::nullopt, "fulmeno.ini", "/x/conf/fulmeno/fulmeno.ini",
                 "/x/conf/fulmeno"},
        PathCase{"HomeUnsetTakesTheAccountsHome", std::nullopt, std::nullopt, "fulmeno.ini",
                 accountHome() + "/.config/fulmeno/fulmeno.ini", accountHome() + "/.config/fulmeno"},
        PathCase{"HomeEmptyTakesTheAccountsHome", "", "", "fulmeno.ini",
                 accountHome() + "/.config/fulmeno/fulmeno.ini", accountHome() + "/.config/fulmeno"},
        PathCase{"AbsoluteNameIsUsedAsItIs", "/x/conf", "/home/u", "/tmp/t/fulmeno.ini", "/tmp/t/fulmeno.ini",
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsPath, WindowsRuleTakesTheFolderUpToTheLastBackslash) {
    EXPECT_EQ(platform::pathBesideProgram("C:\\Saver\\prog.scr", "fulmeno.ini"), "C:\\Saver\\fulmeno.ini");
    EXPECT_EQ(platform::pathBesideProgram("/usr/bin/fulmeno", "fulmeno.ini"), "fulmeno.ini");
    EXPECT_EQ(platform::pathBesideProgram(nullptr, "fulmeno.ini"), "fulmeno.ini");
}

mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    // Drops the file type bits and keeps the permissions with the set-id and sticky bits. If stat
    // fails, the zeroed structure gives 0.
    return status.st_mode & 07777;
}

TEST(SettingsPath, PreparingCreatesOnlyTheMissingFoldersPrivately) {
    TempDir dir;
    // A starting mode other than 0700 is needed, or the later check could not tell an untouched
    // folder from one that was changed.
    chmod(dir.path().c_str(), 0755);
    const std::string folder = dir.file("a/b/fulmeno");
    platform::prepareSettingsFolder({folder + "/fulmeno.ini", folder});
    EXPECT_EQ(modeOf(dir.file("a")), 0700u);
    EXPECT_EQ(modeOf(dir.file("a/b")), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(dir.path()), 0755u) << "an existing folder keeps its mode";
    platform::prepareSettingsFolder({folder + "/fulmeno.ini", folder});  // already there: nothing to do
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(SettingsPath, PreparingWithoutAFolderOfOursTouchesNothing) {
    TempDir dir;
    // The file's parent is missing, but the empty folder field says it is not ours to make.
    platform::prepareSettingsFolder({dir.file("missing/fulmeno.ini"), ""});
    EXPECT_FALSE(testsupport::fileExists(dir.file("missing")));
}

}  // namespace
