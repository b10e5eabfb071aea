/*
 * Checks how ScreensaverBase chooses a run mode from the program arguments, reads its display
 * settings from a file and writes them back. The mode and path rules are static and are called
 * directly, while the fixture builds a RecordingSaver on a settings file in a temporary folder.
 * Such a test constructs the saver, may run it, then destroys it and reads the file, because a
 * save can happen in run() or in the destructor. The saver reports its calls into a log held by
 * the test, so that log has to outlive the saver.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "ScreensaverBase.h"
#include "support/TestSupport.h"

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Records which side run() took and whether a subclass override ever ran.
class RecordingSaver : public ScreensaverBase {
public:
    RecordingSaver(int argc, char* argv[], const std::string& name, std::vector<std::string>& log)
        : ScreensaverBase(argc, argv, name), log(log) {}

    int getXRes() const { return xRes; }
    int getYRes() const { return yRes; }
    int getBpp() const { return bpp; }
    bool getLaptopMode() const { return laptopMode; }
    // Filled by configure() with the text on disk at that moment, which lets a test prove that the
    // save came first. Stays empty when run() takes the other side.
    std::string configOnDiskAtConfigure;

protected:
    void configure() override {
        log.push_back("configure");
        configOnDiskAtConfigure = readFile(getConfig().getFileName());
    }
    void runScreensaver() override { log.push_back("runScreensaver"); }
    // Adds a marker key to the base defaults. A virtual call made in the base constructor resolves
    // to the base version, so the key would reach the file only if a reset ran on the finished
    // object.
    void resetConfiguration() override {
        ScreensaverBase::resetConfiguration();
        config->set("subclassKey", "1");
    }

private:
    std::vector<std::string>& log;
};

// Builds argv from strings; the program path defaults to a file in the folder.
struct Args {
    explicit Args(std::vector<std::string> words) : words(std::move(words)) {
        // The plain name would mean the parameter, which has just been moved from. The pointers
        // lead into the member strings, so those must not change or be copied away while argv is
        // in use.
        for (std::string& word : this->words)
            pointers.push_back(word.data());
        // A C argument vector ends with a null pointer after its last word. argc() counts the
        // words only, so the null is not included.
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> words;
    std::vector<char*> pointers;
};

// Holds all four display keys, which is what keeps the defaults from replacing them.
const char* const fullDisplayConfig = "xRes=1024\nyRes=768\nbpp=32\nlaptopmode=1\n";

// The text up to and including the last backslash is kept and the file name appended. A path with
// forward slashes has no backslash, so its folder is dropped, and a null program path acts like a
// bare name.
TEST(ScreensaverBase, ConfigPathUsesOnlyTheBackslash) {
    EXPECT_EQ(ScreensaverBase::configPathBeside("C:\\Saver\\prog.scr", "fulmeno.ini"), "C:\\Saver\\fulmeno.ini");
    EXPECT_EQ(ScreensaverBase::configPathBeside("prog.scr", "fulmeno.ini"), "fulmeno.ini");
    EXPECT_EQ(ScreensaverBase::configPathBeside("C:/Saver/prog.scr", "fulmeno.ini"), "fulmeno.ini");
    EXPECT_EQ(ScreensaverBase::configPathBeside("\\prog.scr", "fulmeno.ini"), "\\fulmeno.ini");
    EXPECT_EQ(ScreensaverBase::configPathBeside(nullptr, "fulmeno.ini"), "fulmeno.ini");
}

struct ModeCase {
    std::vector<std::string> args;
    int mode;
};

void PrintTo(const ModeCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.args) << " selects mode " << c.mode;
}

// GoogleTest allows only letters, digits and underscores in a case name and needs each name to be
// unique, so arguments such as "/c:1234" go through spelledOut. An empty list would give an empty
// name, hence the fixed word.
std::string argumentsName(const std::vector<std::string>& args) {
    if (args.empty())
        return "NoArgument";
    std::string name;
    for (const std::string& arg : args)
        name += (name.empty() ? "" : "_") + testsupport::spelledOut(arg);
    return name;
}

class RunModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(RunModes, SecondCharacterOfFirstArgumentSelects) {
    std::vector<std::string> words{"prog.scr"};
    // The case lists only the switches. The program path goes in front, so they start at index 1
    // as in a real call.
    words.insert(words.end(), GetParam().args.begin(), GetParam().args.end());
    Args args(words);
    EXPECT_EQ(ScreensaverBase::modeFromArguments(args.argc(), args.argv()), GetParam().mode);
}

// The letter counts in either case and "-c" works like "/c", so the first character is not tested
// for a slash. Text after the letter is ignored, as in "/c:1234". "c" has no second character and
// gives 0, and {"/s", "/c"} gives 0 because the later argument does not count.
INSTANTIATE_TEST_SUITE_P(
    ScreensaverBase, RunModes,
    ::testing::Values(ModeCase{{}, 0}, ModeCase{{"/s"}, 0}, ModeCase{{"-S"}, 0}, ModeCase{{"xs"}, 0},
                      ModeCase{{"/c"}, 1}, ModeCase{{"/C"}, 1}, ModeCase{{"-c"}, 1}, ModeCase{{"/c:1234"}, 1},
                      ModeCase{{"/p", "1234"}, 2}, ModeCase{{"/P"}, 2}, ModeCase{{"/x"}, 0}, ModeCase{{"/"}, 0},
                      ModeCase{{"c"}, 0}, ModeCase{{""}, 0}, ModeCase{{"/s", "/c"}, 0}),
    [](const auto& info) { return argumentsName(info.param.args); });

class ScreensaverBaseFile : public ::testing::Test {
protected:
    std::string iniPath() const { return dir.file("fulmeno.ini"); }
    // The program path is a bare name, so the settings file is resolved in
    // the working folder; tests hand the full path as the file name instead.
    std::unique_ptr<RecordingSaver> make(std::vector<std::string> switches) {
        std::vector<std::string> words{"prog.scr"};
        words.insert(words.end(), switches.begin(), switches.end());
        // Kept in the fixture so that the words stay alive after make() returns. Another call
        // frees the previous set, so an earlier saver should be gone by then.
        args = std::make_unique<Args>(words);
        return std::make_unique<RecordingSaver>(args->argc(), args->argv(), iniPath(), log);
    }

    // Outlives a saver that is local to a test, whose destructor may still write into this folder.
    TempDir dir;
    std::unique_ptr<Args> args;
    std::vector<std::string> log;
};

TEST_F(ScreensaverBaseFile, NoFileGivesDefaultsAndSavesOnDestruction) {
    auto saver = make({"/s"});
    EXPECT_EQ(saver->getXRes(), 800);
    EXPECT_EQ(saver->getYRes(), 600);
    EXPECT_EQ(saver->getBpp(), 0);
    EXPECT_FALSE(saver->getLaptopMode());
    EXPECT_TRUE(saver->isConfigModified());
    saver->run();
    EXPECT_EQ(log, std::vector<std::string>{"runScreensaver"});
    // Running the screensaver side does not save. The defaults reach the disk only when the saver
    // is destroyed.
    EXPECT_FALSE(fileExists(iniPath()));
    saver.reset();
    EXPECT_EQ(readFile(iniPath()), "bpp=0\nlaptopmode=0\nxRes=800\nyRes=600\n");
}

TEST_F(ScreensaverBaseFile, ConstructionNeverRunsASubclassReset) {
    auto saver = make({});
    saver.reset();
    EXPECT_EQ(readFile(iniPath()).find("subclassKey"), std::string::npos);
}

TEST_F(ScreensaverBaseFile, ConfigurationModeSavesBeforeConfigure) {
    auto saver = make({"/c"});
    saver->run();
    EXPECT_EQ(log, std::vector<std::string>{"configure"});
    EXPECT_EQ(saver->configOnDiskAtConfigure, "bpp=0\nlaptopmode=0\nxRes=800\nyRes=600\n");
    // Spoiling the file after run() has saved it shows that the destructor writes again: the
    // settings still count as modified after the first save.
    testsupport::writeFile(iniPath(), "edited\n");
    saver.reset();
    EXPECT_EQ(readFile(iniPath()), "bpp=0\nlaptopmode=0\nxRes=800\nyRes=600\n");
}

TEST_F(ScreensaverBaseFile, PreviewModeRunsTheScreensaverSide) {
    auto saver = make({"/p", "1234"});
    EXPECT_EQ(saver->getMode(), ScreensaverBase::PreviewMode);
    saver->run();
    EXPECT_EQ(log, std::vector<std::string>{"runScreensaver"});
}

TEST_F(ScreensaverBaseFile, OneMissingKeyResetsAllFour) {
    // Only laptopmode is missing, yet the three values that are present are given up too. The
    // unrelated nr_of_thunders key survives the reset and is saved with the defaults.
    writeFile(iniPath(), "xRes=1024\nyRes=768\nbpp=32\nnr_of_thunders=3\n");
    auto saver = make({"/s"});
    EXPECT_EQ(saver->getXRes(), 800);
    EXPECT_EQ(saver->getYRes(), 600);
    EXPECT_EQ(saver->getBpp(), 0);
    EXPECT_FALSE(saver->getLaptopMode());
    saver.reset();
    EXPECT_EQ(readFile(iniPath()), "bpp=0\nlaptopmode=0\nnr_of_thunders=3\nxRes=800\nyRes=600\n");
}

TEST_F(ScreensaverBaseFile, CompleteFileIsReadAndNeverWritten) {
    // The comment line and the unsorted keys make a rewrite visible, since a saved file lists its
    // keys in alphabetical order.
    const std::string content = std::string("# mine\n") + fullDisplayConfig;
    writeFile(iniPath(), content);
    for (const char* sw : {"/s", "/c", "/p"}) {
        auto saver = make({sw});
        EXPECT_EQ(saver->getXRes(), 1024);
        EXPECT_EQ(saver->getYRes(), 768);
        EXPECT_EQ(saver->getBpp(), 32);
        EXPECT_TRUE(saver->getLaptopMode());
        EXPECT_FALSE(saver->isConfigModified());
        saver->run();
        saver.reset();
        EXPECT_EQ(readFile(iniPath()), content) << sw;
    }
}

TEST_F(ScreensaverBaseFile, ValuesAreUsedWithoutRangeTest) {
    writeFile(iniPath(), "xRes=-5\nyRes=0\nbpp=7\nlaptopmode=0\n");
    auto saver = make({});
    EXPECT_EQ(saver->getXRes(), -5);
    EXPECT_EQ(saver->getYRes(), 0);
    EXPECT_EQ(saver->getBpp(), 7);
}

TEST_F(ScreensaverBaseFile, UnconvertibleValueKeepsDefaultWithoutReset) {
    // All four keys are present, which is enough to avoid a reset. Each field still ends at its
    // default, and the settings stay unmodified, so this text would not be overwritten.
    writeFile(iniPath(), "xRes=wide\nyRes=600x\nbpp=\nlaptopmode=yes\n");
    auto saver = make({});
    EXPECT_EQ(saver->getXRes(), 800);
    EXPECT_EQ(saver->getYRes(), 600);
    EXPECT_EQ(saver->getBpp(), 0);
    EXPECT_FALSE(saver->getLaptopMode());
    EXPECT_FALSE(saver->isConfigModified());
}

TEST_F(ScreensaverBaseFile, EmptyArgumentVectorDoesNotCrash) {
    // With a count of zero there is not even a program path, so the mode has to be chosen without
    // reading a word.
    char* argv[] = {nullptr};
    RecordingSaver saver(0, argv, iniPath(), log);
    EXPECT_EQ(saver.getMode(), ScreensaverBase::SaverMode);
}

TEST(ScreensaverBase, BareFileNameGoesUnderTheConfigFolderMadeOnFirstSave) {
    TempDir dir;
    const std::string previousConfigHome = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    std::vector<std::string> log;
    {
        // The inner scope ends the saver's life before the file is read, because the save happens
        // in its destructor. The program's name and folder play no part in the expected path.
        Args args({"/opt/saver/prog.scr", "/s"});
        RecordingSaver saver(args.argc(), args.argv(), "fulmeno.ini", log);
        EXPECT_EQ(saver.getConfig().getFileName(), dir.file("config/fulmeno/fulmeno.ini"));
        EXPECT_FALSE(fileExists(dir.file("config"))) << "nothing is made before the save";
    }
    // A variable that was unset comes back empty. The settings path rule treats both alike, as the
    // XdgEmpty and XdgUnset cases in SettingsPathTest show.
    setenv("XDG_CONFIG_HOME", previousConfigHome.c_str(), 1);
    EXPECT_EQ(readFile(dir.file("config/fulmeno/fulmeno.ini")), "bpp=0\nlaptopmode=0\nxRes=800\nyRes=600\n");
}

TEST(ScreensaverBase, MissingFolderOfAnAbsolutePathIsNotMade) {
    TempDir dir;
    std::vector<std::string> log;
    {
        Args args({"prog.scr", "/s"});
        // The modified defaults are due for saving when the scope ends, but the folder for them
        // does not exist. The destructor must neither create it nor let an error escape.
        RecordingSaver saver(args.argc(), args.argv(), dir.file("missing/fulmeno.ini"), log);
        EXPECT_TRUE(saver.isConfigModified());
    }
    EXPECT_FALSE(fileExists(dir.file("missing")));
}

TEST(ScreensaverBase, InvalidConfigErrorCarriesItsMessage) {
    const ScreensaverBase::InvalidConfigError error("the configurationfile is invalid\n");
    // Binding to the base type proves that a handler for std::runtime_error also catches this
    // error. The closing newline is part of the message.
    const std::runtime_error& base = error;
    EXPECT_STREQ(base.what(), "the configurationfile is invalid\n");
}

}  // namespace
