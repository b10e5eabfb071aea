// Runs the built program as a user would: in a folder of its own, on a
// virtual display, with real key presses and screenshots.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>

#include "FulmenoScreensaver.h"
#include "support/TestSupport.h"
#include "support/XClient.h"

using namespace testsupport;

namespace {

const char* const noRandomBolts = "xRes=800\nyRes=600\nbpp=0\nlaptopmode=0\nchance_of_new_thunder=-1\n";
const char* const sevenDefaultKeys =
    "bpp=0\nchance_of_new_thunder=2\ndoClearEveryFrame=0\nlaptopmode=0\nnr_of_thunders=6\nxRes=800\nyRes=600\n";

int checkBoltPixels(const Image& image);

class EndToEnd : public ::testing::Test {
protected:
    EndToEnd() : display(800, 600) { std::filesystem::create_directories(work.file("config/fulmeno")); }

    std::map<std::string, std::string> displayEnv() const {
        return {{"DISPLAY", display.display()},
                {"XDG_CURRENT_DESKTOP", unset},
                {"DESKTOP_SESSION", unset},
                {"XDG_CONFIG_HOME", work.file("config")}};
    }
    // Starts saver mode and waits until its window is up.
    std::unique_ptr<Process> startSaver() {
        auto saver = std::make_unique<Process>(std::vector<std::string>{builtProgram("fulmeno"), "/s"}, displayEnv(),
                                               work.path());
        waitForWindow(*saver);
        return saver;
    }
    std::string ini() const { return work.file("config/fulmeno/fulmeno.ini"); }

    // Escape is only seen once the keyboard is installed, so keep pressing
    // it until the program has gone.
    ProcessResult pressEscapeUntilDone(Process& saver) {
        for (int attempt = 0; attempt < 40 && saver.running(); ++attempt)
            holdKey(display.display(), "Escape", 250);
        return saver.wait(5000);
    }
    // Waits until the program's window is up.
    void waitForWindow(Process& saver) {
        for (int attempt = 0; attempt < 100 && saver.running(); ++attempt) {
            if (runProcess({"xdotool", "search", "--name", "^fulmeno$"}, displayEnv()).exitCode == 0)
                return;
            sleepMs(50);
        }
    }
    Image shot(const std::string& name) { return screenshot(display.display(), work.file(name)); }

    // Bolts grow a row per frame and a finished one blanks a frame, so watch
    // a series of screenshots: every one must look right, and the fullest
    // must show grown bolts.
    void expectGrownBolts() {
        int mostLit = 0;
        int mostRuns = 0;
        for (int attempt = 0; attempt < 15; ++attempt) {
            const Image image = shot("bolts.ppm");
            const int runs = checkBoltPixels(image);
            if (image.litCount() > mostLit) {
                mostLit = image.litCount();
                mostRuns = runs;
            }
            sleepMs(40);
        }
        EXPECT_GT(mostLit, 1000);
        EXPECT_GT(mostRuns, 20);
    }

    Xvfb display;
    TempDir work;
};

void expectCleanExit(const ProcessResult& result) {
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

// Every lit pixel has the colour of its row, and every row of a bolt is a run
// of at least five pixels unless the screen's edge cuts it.
int checkBoltPixels(const Image& image) {
    int fiveWideRuns = 0;
    for (int y = 0; y < image.height; ++y) {
        const int fade = std::max(0, 255 - y);
        int x = 0;
        while (x < image.width) {
            if (!image.lit(x, y)) {
                ++x;
                continue;
            }
            const int runStart = x;
            for (; x < image.width && image.lit(x, y); ++x) {
                const unsigned char* p = image.at(x, y);
                EXPECT_EQ(std::vector<int>({p[0], p[1], p[2]}), std::vector<int>({fade, fade, 255}))
                    << "pixel " << x << "," << y;
                if (p[0] != fade || p[1] != fade || p[2] != 255)
                    return 0;
            }
            const int length = x - runStart;
            if (runStart > 0 && x < image.width) {
                EXPECT_GE(length, 5) << "run at " << runStart << "," << y;
            }
            fiveWideRuns += length == 5 ? 1 : 0;
        }
    }
    return fiveWideRuns;
}

// The switch as Windows passes it and in the other spellings it takes, each
// run for real: the mode it picks, and nothing after it taken for an option.
struct SwitchCase {
    const char* name;
    std::vector<std::string> words;
};

void PrintTo(const SwitchCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.words);
}

std::string switchCaseName(const ::testing::TestParamInfo<SwitchCase>& info) {
    return info.param.name;
}

std::vector<std::string> programWith(const std::vector<std::string>& words) {
    std::vector<std::string> command{builtProgram("fulmeno")};
    command.insert(command.end(), words.begin(), words.end());
    return command;
}

class SaverSwitch : public EndToEnd, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SaverSwitch, RunsWithoutSettingsAndWritesAllKeysAfterEscape) {
    auto saver = std::make_unique<Process>(programWith(GetParam().words), displayEnv(), work.path());
    waitForWindow(*saver);
    const ProcessResult result = pressEscapeUntilDone(*saver);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(readFile(ini()), sevenDefaultKeys);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, SaverSwitch,
                         ::testing::Values(SwitchCase{"SlashS", {"/s"}}, SwitchCase{"DashS", {"-s"}},
                                           SwitchCase{"DashUpperS", {"-S"}}),
                         switchCaseName);

TEST_F(EndToEnd, CompleteSettingsAreLeftExactlyAsTheyWere) {
    const std::string mine = "# my settings\nxRes = 640\nyRes=480\nbpp=32\nlaptopmode=1\nchance_of_new_thunder=5\n";
    writeFile(ini(), mine);
    auto saver = startSaver();
    const ProcessResult result = pressEscapeUntilDone(*saver);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(readFile(ini()), mine);
}

class HeldInput : public EndToEnd, public ::testing::WithParamInterface<std::string> {};

TEST_P(HeldInput, DrawsBoltsFadingFromWhiteToBlue) {
    writeFile(ini(), noRandomBolts);
    auto saver = startSaver();
    sleepMs(300);
    EXPECT_EQ(shot("before.ppm").litCount(), 0);
    // Hold until the first bolt shows (the program may still be installing
    // its input handlers), then a little longer.
    const bool mouse = GetParam() == "mouse";
    if (mouse)
        xdotool(display.display(), {"mousemove", "400", "300", "mousedown", "1"});
    else
        xdotool(display.display(), {"keydown", "a"});
    for (int attempt = 0; attempt < 50 && shot("wait.ppm").litCount() == 0; ++attempt)
        sleepMs(200);
    sleepMs(300);
    xdotool(display.display(), {mouse ? "mouseup" : "keyup", mouse ? "1" : "a"});
    expectGrownBolts();
    expectCleanExit(pressEscapeUntilDone(*saver));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, HeldInput, ::testing::Values("key", "mouse"),
                         [](const auto& info) { return info.param == "key" ? "KeyA" : "LeftMouseButton"; });

TEST_F(EndToEnd, NoBoltWithoutATriggerWhenTheRandomOneIsOff) {
    writeFile(ini(), noRandomBolts);
    auto saver = startSaver();
    sleepMs(1500);
    EXPECT_EQ(shot("quiet.ppm").litCount(), 0);
    expectCleanExit(pressEscapeUntilDone(*saver));
}

TEST_F(EndToEnd, RandomBoltsAppearOnTheirOwn) {
    writeFile(ini(), "xRes=800\nyRes=600\nbpp=0\nlaptopmode=1\nchance_of_new_thunder=5\n");
    auto saver = startSaver();
    sleepMs(500);
    expectGrownBolts();
    expectCleanExit(pressEscapeUntilDone(*saver));
}

struct TapCase {
    const char* name;
    bool laptopMode;
};

void PrintTo(const TapCase& c, std::ostream* out) {
    *out << c.name;
}

class EscapeTap : public EndToEnd, public ::testing::WithParamInterface<TapCase> {
protected:
    // Keys count only once the keyboard is installed, a moment after the
    // window shows: hold A until its bolts show.
    void waitForKeyboard(Process& saver) {
        XClient x(display.display());
        xdotool(display.display(), {"keydown", "a"});
        for (int attempt = 0; attempt < 250 && saver.running() && x.capture(0, 0, 800, 4).litCount() == 0; ++attempt)
            sleepMs(20);
        xdotool(display.display(), {"keyup", "a"});
    }
};

// A tap as short as a user's quickest, pressed and released between two
// looks at the keyboard, must end the saver as a held key does.
TEST_P(EscapeTap, EveryShortTapEndsTheSaver) {
    writeFile(ini(), std::string("xRes=800\nyRes=600\nbpp=0\nchance_of_new_thunder=-1\nlaptopmode=") +
                         (GetParam().laptopMode ? "1" : "0") + "\n");
    int ended = 0;
    for (int tap = 0; tap < 20; ++tap) {
        auto saver = startSaver();
        waitForKeyboard(*saver);
        // Half the delay lies between the press and the release: about 10 ms.
        xdotool(display.display(), {"key", "--delay", "20", "Escape"});
        // A missed tap never ends it; a loaded machine only makes the end slow.
        const ProcessResult result = saver->wait(20000);
        EXPECT_FALSE(result.timedOut) << "tap " << tap << " was missed";
        EXPECT_EQ(result.exitCode, 0) << "tap " << tap << ": " << result.err;
        if (!result.timedOut && result.exitCode == 0)
            ++ended;
    }
    EXPECT_EQ(ended, 20);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, EscapeTap,
                         ::testing::Values(TapCase{"LaptopMode", true}, TapCase{"FullSpeed", false}),
                         [](const ::testing::TestParamInfo<TapCase>& info) { return info.param.name; });

struct StopSignal {
    const char* name;
    int number;
};

void PrintTo(const StopSignal& stopSignal, std::ostream* out) {
    *out << stopSignal.name;
}

class StoppedBySignal : public EndToEnd, public ::testing::WithParamInterface<StopSignal> {};

// Idle launchers and session managers end programs with these signals.
TEST_P(StoppedBySignal, EndsCleanlyLikeEscape) {
    auto saver = startSaver();
    sleepMs(300);
    saver->sendSignal(GetParam().number);
    const ProcessResult result = saver->wait(5000);
    EXPECT_EQ(result.signal, 0);
    expectCleanExit(result);
    EXPECT_EQ(readFile(ini()), sevenDefaultKeys);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, StoppedBySignal,
                         ::testing::Values(StopSignal{"Interrupt", SIGINT}, StopSignal{"Terminate", SIGTERM},
                                           StopSignal{"HangUp", SIGHUP}),
                         [](const ::testing::TestParamInfo<StopSignal>& info) { return info.param.name; });

// Xlib's own answer, exit() inside the X call that noticed, could leave the
// process waiting for its own input thread for ever.
TEST_F(EndToEnd, LostXServerEndsTheSaverAtOnceWithAMessage) {
    auto saver = startSaver();
    sleepMs(300);
    kill(display.serverPid(), SIGTERM);
    const ProcessResult result = saver->wait(5000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "an error occured: lost the connection to the X display\n");
}

TEST_F(EndToEnd, KeyboardHeldByAnotherClientIsGivenAsTheReason) {
    auto first = startSaver();
    sleepMs(500);  // its window shows a moment before it grabs the keyboard
    TempDir secondWork;
    const ProcessResult second = runProcess({builtProgram("fulmeno"), "/s"}, displayEnv(), secondWork.path());
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err,
              "x: 800, y: 600, bpp: 0\nan error occured: could not set up the video device\n"
              "reason: Can not grab keyboard\n");
    expectCleanExit(pressEscapeUntilDone(*first));
}

TEST_F(EndToEnd, ModeThatCannotBeSetIsReported) {
    writeFile(ini(), "xRes=0\nyRes=600\nbpp=16\nlaptopmode=0\n");
    const ProcessResult result = runProcess({builtProgram("fulmeno"), "/s"}, displayEnv(), work.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "x: 0, y: 600, bpp: 16\nan error occured: could not set up the video device\n");
    EXPECT_EQ(result.out, "");
}

// A Wayland socket that nobody listens on any more, as a compositor killed
// with SIGKILL leaves it.
void makeStaleSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    EXPECT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(listener);
}

TEST_F(EndToEnd, StaleWaylandSocketRunsOnTheXDisplay) {
    makeStaleSocket(work.file("wayland-stale"));
    auto env = displayEnv();
    env["XDG_RUNTIME_DIR"] = work.path();
    env["WAYLAND_DISPLAY"] = "wayland-stale";
    Process saver({builtProgram("fulmeno"), "/s"}, env, work.path());
    waitForWindow(saver);
    EXPECT_TRUE(saver.running()) << "no window on the X display";
    expectCleanExit(pressEscapeUntilDone(saver));
}

struct NoDisplayCase {
    const char* name;
    const char* waylandDisplay;
    const char* message;
};

class NoDisplay : public EndToEnd, public ::testing::WithParamInterface<NoDisplayCase> {};

// Both displays tried are named, each with why it failed.
TEST_P(NoDisplay, GivesAClearErrorWithoutACrash) {
    makeStaleSocket(work.file("wayland-stale"));
    const ProcessResult result = runProcess({builtProgram("fulmeno"), "/s"},
                                            {{"DISPLAY", unset},
                                             {"WAYLAND_DISPLAY", GetParam().waylandDisplay},
                                             {"XDG_RUNTIME_DIR", work.path()},
                                             {"XDG_CONFIG_HOME", work.file("config")}},
                                            work.path());
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, GetParam().message);
    EXPECT_EQ(readFile(ini()), "bpp=0\nlaptopmode=0\nxRes=800\nyRes=600\n") << "defaults are kept";
    EXPECT_FALSE(fileExists(work.file("fulmeno.ini"))) << "nothing in the working folder";
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, NoDisplay,
    ::testing::Values(NoDisplayCase{"NeitherSet", unset,
                                    "an error occured: no display to run on: Wayland: WAYLAND_DISPLAY is not set; "
                                    "X: DISPLAY is not set\n"},
                      NoDisplayCase{"StaleWaylandSocket", "wayland-stale",
                                    "an error occured: no display to run on: Wayland: no compositor answers on "
                                    "wayland-stale (Connection refused); X: DISPLAY is not set\n"}),
    [](const auto& info) { return std::string(info.param.name); });

class PreviewSwitch : public EndToEnd, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(PreviewSwitch, ReturnsAtOnce) {
    const ProcessResult result = runProcess(programWith(GetParam().words), displayEnv(), work.path());
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(shot("preview.ppm").litCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, PreviewSwitch,
                         ::testing::Values(SwitchCase{"SlashP", {"/p", "1234"}}, SwitchCase{"DashP", {"-p", "1234"}},
                                           SwitchCase{"SlashPColon", {"/p:1234"}}),
                         switchCaseName);

// A handler for text files, registered the way desktops do, that records
// what it was asked to open and then stays open until the test lets it go.
class ConfigurationMode : public EndToEnd {
protected:
    void SetUp() override {
        std::filesystem::create_directories(xdg.file("data/applications"));
        std::filesystem::create_directories(xdg.file("config"));
        writeFile(xdg.file("record.sh"), "#!/bin/sh\n"
                                         "{ pwd; printf '%s\\n' \"$@\"; cat \"$1\"; } > \"" + xdg.file("opened.tmp") + "\"\n"
                                         "mv \"" + xdg.file("opened.tmp") + "\" \"" + xdg.file("opened") + "\"\n"
                                         // Also ends once the test's folder is gone, so no handler
                                         // outlives the test and holds its output open.
                                         "while [ ! -e \"" + xdg.file("release") + "\" ] && [ -d \"" +
                                         xdg.path() + "\" ]; do sleep 0.05; done\n");
        chmod(xdg.file("record.sh").c_str(), 0755);
        writeFile(xdg.file("data/applications/fulmeno-recorder.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + xdg.file("record.sh") +
                      " %f\nMimeType=text/plain;\n");
        writeFile(xdg.file("config/mimeapps.list"), "[Default Applications]\ntext/plain=fulmeno-recorder.desktop\n");
    }
    void TearDown() override { writeFile(xdg.file("release"), ""); }

    std::map<std::string, std::string> openerEnv() const {
        auto env = displayEnv();
        env["XDG_DATA_HOME"] = xdg.file("data");
        env["XDG_CONFIG_HOME"] = xdg.file("config");
        return env;
    }
    std::string waitForOpened() const {
        for (int attempt = 0; attempt < 300 && !fileExists(xdg.file("opened")); ++attempt)
            sleepMs(50);
        return fileExists(xdg.file("opened")) ? readFile(xdg.file("opened")) : std::string("(never opened)");
    }

    TempDir xdg;
};

class ConfigurationSwitch : public ConfigurationMode, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ConfigurationSwitch, OpensTheSettingsFileAndReturnsWithoutWaiting) {
    const ProcessResult result = runProcess(programWith(GetParam().words), openerEnv(), work.path());
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fileExists(xdg.file("release"))) << "the handler was still open when the program ended";
    // The handler ran in the program's folder, was handed the settings file
    // in the folder of settings, made for it, and found it already written.
    EXPECT_EQ(waitForOpened(), work.path() + "\n" + xdg.file("config/fulmeno/fulmeno.ini") + "\n" +
                                   "bpp=0\nchance_of_new_thunder=2\nlaptopmode=0\nnr_of_thunders=6\nxRes=800\nyRes=600\n");
}

// Windows' dialog passes its window after a colon.
INSTANTIATE_TEST_SUITE_P(EndToEnd, ConfigurationSwitch,
                         ::testing::Values(SwitchCase{"SlashC", {"/c"}}, SwitchCase{"DashCColon", {"-c:1234"}}),
                         switchCaseName);

TEST_F(ConfigurationMode, PathIsNeverReadAsAnOptionOrACommand) {
    // openFile itself, from a folder holding a file whose relative name
    // starts with a dash and holds shell syntax.
    const std::string name = "-x;$(touch pwned).ini";
    writeFile(work.file(name), "k=v\n");
    const std::string previous = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    for (const auto& [key, value] : openerEnv()) {
        if (value == unset)
            unsetenv(key.c_str());
        else
            setenv(key.c_str(), value.c_str(), 1);
    }
    openFile(name);
    std::filesystem::current_path(previous);
    EXPECT_EQ(waitForOpened(), work.path() + "\n./" + name + "\nk=v\n");
    EXPECT_FALSE(fileExists(work.file("pwned")));
}

// Asked for as the first argument they print and end, before any display
// or settings file is touched: no DISPLAY here would fail any saver start.
class InformationSwitch : public ::testing::TestWithParam<std::string> {};

TEST_P(InformationSwitch, PrintsAndTouchesNothing) {
    TempDir work;
    const ProcessResult result =
        runProcess({builtProgram("fulmeno"), GetParam(), "/s"},
                   {{"DISPLAY", unset}, {"XDG_CONFIG_HOME", work.file("config")}}, work.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    if (GetParam() == "--version") {
        EXPECT_EQ(result.out, std::string("fulmeno ") + FULMENO_VERSION + "\n");
    } else {
        EXPECT_EQ(result.out.rfind("Usage: fulmeno [SWITCH] [OPTION]...\n", 0), 0u) << result.out;
        for (const char* mention : {"/s", "/c", "/p", "-root, --root", "-window-id ID, --window-id ID", "--count N",
                                    "--chance N", "--clear, --no-clear", "--delay MICROSECONDS"})
            EXPECT_NE(result.out.find(mention), std::string::npos) << mention;
        EXPECT_NE(result.out.find("\nSettings file: " + work.file("config/fulmeno/fulmeno.ini") + "\n"),
                  std::string::npos)
            << result.out;
    }
    EXPECT_TRUE(std::filesystem::is_empty(work.path())) << "a file or folder was made";
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, InformationSwitch, ::testing::Values("--help", "--version"),
                         [](const auto& info) { return info.param.substr(2); });

}  // namespace
