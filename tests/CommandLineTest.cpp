// The command line on Linux as a person types it: help and version in their
// usual spellings print and end, and a word the program does not take is an
// error naming it. Neither ever starts the saver: nothing is drawn on the
// display and the settings file stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/TestSupport.h"
#include "support/XClient.h"

using namespace testsupport;

namespace {

// Compared byte for byte after a run, so even a save that merely added a default key or reordered
// lines would be noticed.
const char* const settings =
    "bpp=0\nchance_of_new_thunder=999\ndoClearEveryFrame=0\nlaptopmode=0\nnr_of_thunders=6\nxRes=0\nyRes=0\n";

// The outcomes exclude one another: usage and version go to standard output with standard error
// empty, an error goes to standard error alone, and Nothing leaves both empty.
enum class Prints { Usage, Version, Nothing, ErrorNaming };

struct CommandLine {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    std::string name;
    std::vector<std::string> arguments;
    int exitCode;
    Prints prints;
    std::string named;  // the word an error must name
};

// GoogleTest finds this by argument type and shows the typed words in a failure message instead of
// the raw bytes of the struct.
void PrintTo(const CommandLine& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.arguments);
}

class TypedCommandLine : public ::testing::TestWithParam<CommandLine> {};

// Runs the built program as a separate process, so its exit code, both output streams, the display
// and the settings file are judged as a user would meet them.
TEST_P(TypedCommandLine, EndsAtOnceDrawingNothingAndLeavingTheSettingsAlone) {
    const CommandLine& c = GetParam();
    // Static, so one X server serves the whole table. Anything one case drew and left there would
    // also fail the cases after it.
    static Xvfb display(320, 200);
    XClient x(display.display());
    // A new folder for each case serves as settings home and working directory, so cases cannot
    // see each other's files or the user's own settings.
    TempDir xdg;
    std::filesystem::create_directories(xdg.file("fulmeno"));
    writeFile(xdg.file("fulmeno/fulmeno.ini"), settings);
    std::vector<std::string> command{builtProgram("fulmeno")};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    // XSCREENSAVER_WINDOW is taken out of the environment, so that a value set around the test run
    // cannot change how the program starts. The last argument limits the run, which turns a saver
    // that started by mistake into timedOut rather than a hang.
    const ProcessResult result = runProcess(
        command, {{"DISPLAY", display.display()}, {"XDG_CONFIG_HOME", xdg.path()}, {"XSCREENSAVER_WINDOW", unset}},
        xdg.path(), 10000);
    // Stops the test here, because the exit code and output of a run that was cut off say nothing.
    ASSERT_FALSE(result.timedOut) << "it kept running: the saver started";
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    switch (c.prints) {
    case Prints::Usage:
        // Searching backwards from position 0 can match only at the very start, so this means
        // "begins with". The help text below its first line may change freely.
        EXPECT_EQ(result.out.rfind("Usage: fulmeno [SWITCH] [OPTION]...\n", 0), 0u) << result.out;
        EXPECT_EQ(result.err, "");
        break;
    case Prints::Version:
        // The whole output is compared, so nothing may surround the name and version.
        EXPECT_EQ(result.out, std::string("fulmeno ") + FULMENO_VERSION + "\n");
        EXPECT_EQ(result.err, "");
        break;
    case Prints::Nothing:
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        break;
    case Prints::ErrorNaming:
        EXPECT_EQ(result.out, "");
        // The quotes are part of the search, so a named "0" is not satisfied by a digit elsewhere
        // in the message. The count below holds the error to exactly one line.
        EXPECT_NE(result.err.find("\"" + c.named + "\""), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        break;
    }
    EXPECT_EQ(x.captureScreen().litCount(), 0) << "something was drawn";
    EXPECT_EQ(readFile(xdg.file("fulmeno/fulmeno.ini")), settings);
}

// The named word is the one at fault, not always the first: "--new-bolts 9" names the value 9,
// while "--idle-after 5" without "--idle" names the option, since its value is fine. 86401 is one
// second more than a day, 24 x 60 x 60 = 86400. A preview switch with a window handle is accepted
// and ends silently with 0.
INSTANTIATE_TEST_SUITE_P(
    Linux, TypedCommandLine,
    ::testing::Values(CommandLine{"DashH", {"-h"}, 0, Prints::Usage, ""},
                      CommandLine{"DashHelp", {"-help"}, 0, Prints::Usage, ""},
                      CommandLine{"DashDashHelp", {"--help"}, 0, Prints::Usage, ""},
                      CommandLine{"DashQuestionMark", {"-?"}, 0, Prints::Usage, ""},
                      CommandLine{"SlashQuestionMark", {"/?"}, 0, Prints::Usage, ""},
                      CommandLine{"HelpBeforeASwitch", {"-h", "/s"}, 0, Prints::Usage, ""},
                      CommandLine{"DashV", {"-v"}, 0, Prints::Version, ""},
                      CommandLine{"DashVersion", {"-version"}, 0, Prints::Version, ""},
                      CommandLine{"DashDashVersion", {"--version"}, 0, Prints::Version, ""},
                      CommandLine{"PreviewWithHandle", {"/p", "1234"}, 0, Prints::Nothing, ""},
                      CommandLine{"PreviewWithHandleAfterAColon", {"/p:1234"}, 0, Prints::Nothing, ""},
                      CommandLine{"PreviewWithAnOption", {"-p", "1234", "--count", "3"}, 0, Prints::Nothing, ""},
                      CommandLine{"HelpAsAWord", {"help"}, 1, Prints::ErrorNaming, "help"},
                      CommandLine{"ADashAlone", {"-"}, 1, Prints::ErrorNaming, "-"},
                      CommandLine{"UnknownSwitchLetter", {"/x"}, 1, Prints::ErrorNaming, "/x"},
                      CommandLine{"SwitchLetterAfterAnyCharacter", {"xs"}, 1, Prints::ErrorNaming, "xs"},
                      CommandLine{"WordAfterTheSaverSwitch", {"/s", "extra"}, 1, Prints::ErrorNaming, "extra"},
                      CommandLine{"WordAfterWindowMode", {"--root", "extra"}, 1, Prints::ErrorNaming, "extra"},
                      CommandLine{"WordAfterAnOption", {"-s", "--count", "3", "extra"}, 1, Prints::ErrorNaming,
                                  "extra"},
                      CommandLine{"WordAfterTheConfigurationSwitch", {"/c:1234", "extra"}, 1, Prints::ErrorNaming,
                                  "extra"},
                      CommandLine{"SecondWordAfterThePreviewHandle", {"/p", "1234", "5678"}, 1,
                                  Prints::ErrorNaming, "5678"},
                      CommandLine{"SpeedOfZeroAsAHostMightNotPass", {"--root", "--speed", "0"}, 1,
                                  Prints::ErrorNaming, "0"},
                      CommandLine{"NewBoltsAboveTheScale", {"--new-bolts", "9", "--root"}, 1, Prints::ErrorNaming,
                                  "9"},
                      CommandLine{"IdleAfterZero", {"--idle", "--idle-after", "0"}, 1, Prints::ErrorNaming, "0"},
                      CommandLine{"IdleAfterOverADay", {"--idle-after", "86401", "--idle"}, 1, Prints::ErrorNaming,
                                  "86401"},
                      CommandLine{"IdleAfterInMinutes", {"--idle", "--idle-after", "4m"}, 1, Prints::ErrorNaming,
                                  "4m"},
                      CommandLine{"IdleWithAWord", {"--idle", "extra"}, 1, Prints::ErrorNaming, "extra"},
                      CommandLine{"IdleWithAWindowSwitch", {"--idle", "--root"}, 1, Prints::ErrorNaming, "--root"},
                      CommandLine{"IdleWithABadSaverOption", {"--idle", "--count", "0"}, 1, Prints::ErrorNaming, "0"},
                      CommandLine{"IdleAfterWithoutIdle", {"--idle-after", "5"}, 1, Prints::ErrorNaming,
                                  "--idle-after"},
                      CommandLine{"EnableWithoutIdle", {"--enable"}, 1, Prints::ErrorNaming, "--enable"},
                      CommandLine{"IdleAfterTheSaverSwitch", {"/s", "--idle"}, 1, Prints::ErrorNaming, "--idle"},
                      CommandLine{"EnableWithAWait", {"--idle", "--enable", "--idle-after", "5"}, 1,
                                  Prints::ErrorNaming, "--idle-after"},
                      CommandLine{"DisableWithASaverOption", {"--idle", "--disable", "--count", "3"}, 1,
                                  Prints::ErrorNaming, "--count"}),
    [](const auto& info) { return info.param.name; });

// The idle mode's wait in the settings file: a value it cannot use is named,
// and the file stays as it was (the idle mode only reads it).
TEST(IdleMinutesSetting, OutOfRangeOrNoNumberEndsNamingTheKey) {
    Xvfb display(320, 200);
    // A day has 24 x 60 = 1440 minutes, so 1441 is the first value above the range and 0 the first
    // below it.
    for (const std::string value : {"0", "1441", "four", "-3", ""}) {
        TempDir xdg;
        std::filesystem::create_directories(xdg.file("fulmeno"));
        // The settings text ends in a line feed, so the added key gets a line of its own.
        const std::string text = std::string(settings) + "idle_minutes=" + value + "\n";
        writeFile(xdg.file("fulmeno/fulmeno.ini"), text);
        // With WAYLAND_DISPLAY unset a Wayland client would still try the default socket in
        // XDG_RUNTIME_DIR. Pointing that at the temporary folder keeps the program away from the
        // tester's own session.
        const ProcessResult result =
            runProcess({builtProgram("fulmeno"), "--idle"},
                       {{"DISPLAY", display.display()}, {"XDG_CONFIG_HOME", xdg.path()}, {"WAYLAND_DISPLAY", unset},
                        {"XDG_RUNTIME_DIR", xdg.path()}},
                       xdg.path(), 10000);
        ASSERT_FALSE(result.timedOut) << value << ": the idle mode kept running";
        EXPECT_EQ(result.exitCode, 1) << value;
        EXPECT_NE(result.err.find("idle_minutes"), std::string::npos) << value << ": " << result.err;
        // The message must quote the refused value as well as name the key, so a user can find the
        // line to change.
        EXPECT_NE(result.err.find("\"" + value + "\""), std::string::npos) << value << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(readFile(xdg.file("fulmeno/fulmeno.ini")), text);
    }
}

}  // namespace
