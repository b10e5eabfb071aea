// fulmeno-xscreensaver-setup on a user's own ~/.xscreensaver, in a home of
// its own: what it makes of the file, its mode, a link to it, and what it
// leaves beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "support/TestSupport.h"

using namespace testsupport;

namespace {

// The smallest file with a programs list. Each entry ends in a literal \n, and a backslash at the
// end of a line continues the list on the next, so the gears line, without one, is the last. The
// lines before and after the list are there to show that the rest of the file survives.
const char* const withList =
    "mode:\tone\nselected:\t1\nprograms:\t\t\\\n\t\tmaze --root\t\\n\\\n- GL:\t\tgears --root\t\\n\n\nlock:\tFalse\n";
// The same file once Fulmeno is in it: the gears line gains a continuing backslash, and Fulmeno's
// own line, now last, has none. Both suites use it, as the result of adding and as a file to
// remove from.
const char* const withFulmeno =
    "mode:\tone\nselected:\t1\nprograms:\t\t\\\n\t\tmaze --root\t\\n\\\n- GL:\t\tgears --root\t\\n\\\n"
    "\t\t\t\tfulmeno --root\t\t\t\t    \\n\n\nlock:\tFalse\n";
// No "programs:" line at all, which the script must refuse.
const char* const withoutList = "mode:\tone\nselected:\t1\nlock:\tFalse\n";

struct SetupCase {
    const char* name;
    const char* content;
    std::filesystem::perms mode;
    bool linked;    // ~/.xscreensaver links to a file in another folder
    bool accepted;  // otherwise an error that leaves the file as it was
};

// GoogleTest finds this by the argument's type and prints the case's name in a failure, where it
// would otherwise dump the struct's bytes.
void PrintTo(const SetupCase& c, std::ostream* out) {
    *out << c.name;
}

// A set, because directory_iterator gives entries in no fixed order and two listings must compare
// equal whenever they hold the same names.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// As ls and chmod write it: "644".
std::string octal(std::filesystem::perms mode) {
    std::ostringstream text;
    // The cast is needed because perms is a scoped enum, which a stream does not print. Owner read
    // and write, 0400 | 0200, comes out as "600".
    text << std::oct << static_cast<unsigned>(mode);
    return text.str();
}

class ExistingFile : public ::testing::TestWithParam<SetupCase> {};

TEST_P(ExistingFile, GainsFulmenosLineAndNothingElseChanges) {
    const SetupCase& c = GetParam();
    TempDir home;
    // Made in every case, linked or not, since namesIn throws on a folder that does not exist.
    std::filesystem::create_directory(home.file("dotfiles"));
    // The path of the regular file itself, so that content and mode are set and checked on the
    // link's target when there is a link.
    const std::string file = c.linked ? home.file("dotfiles/xscreensaver") : home.file(".xscreensaver");
    writeFile(file, c.content);
    std::filesystem::permissions(file, c.mode);
    // The link's text is relative and resolves against the folder that holds the link, here the
    // home.
    if (c.linked)
        std::filesystem::create_symlink("dotfiles/xscreensaver", home.file(".xscreensaver"));
    // Both listings are taken after the set-up and before the run, so that any difference later is
    // the script's doing.
    const std::set<std::string> homeBefore = namesIn(home.path());
    const std::set<std::string> dotfilesBefore = namesIn(home.file("dotfiles"));

    // HOME points at the temporary folder, so the script works on this file and not on that of
    // whoever runs the tests.
    const ProcessResult result =
        runProcess({FULMENO_SOURCE_DIR "/data/fulmeno-xscreensaver-setup"}, {{"HOME", home.path()}}, home.path());

    if (c.accepted) {
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // rfind with position 0 can match only at the start, so this asks whether the output
        // begins with these words.
        EXPECT_EQ(result.out.rfind("Added Fulmeno", 0), 0u) << result.out;
    } else {
        EXPECT_NE(result.exitCode, 0) << result.out;
        // Checks the reason as well as the exit code: a script that failed for something else, or
        // could not be started, would also exit with a code other than 0.
        EXPECT_NE(result.err.find("has no programs list"), std::string::npos) << result.err;
    }
    EXPECT_EQ(readFile(file), c.accepted ? withFulmeno : c.content);
    // Compared as text so that a failure shows "600" against "644" instead of raw enum values.
    EXPECT_EQ(octal(std::filesystem::status(file).permissions()), octal(c.mode));
    // is_symlink looks at the path itself without following it, so a link replaced by a regular
    // file with the right content still fails here.
    EXPECT_EQ(std::filesystem::is_symlink(home.file(".xscreensaver")), c.linked);
    if (c.linked) {
        // read_symlink returns the stored text unresolved: a link rewritten to an absolute path to
        // the same file would fail.
        EXPECT_EQ(std::filesystem::read_symlink(home.file(".xscreensaver")), "dotfiles/xscreensaver");
    }
    EXPECT_EQ(namesIn(home.path()), homeBefore) << "a file was left or removed beside ~/.xscreensaver";
    EXPECT_EQ(namesIn(home.file("dotfiles")), dotfilesBefore) << "a file was left or removed beside the link's target";
}

using std::filesystem::perms;
constexpr perms privateMode = perms::owner_read | perms::owner_write;
constexpr perms readableByAll = privateMode | perms::group_read | perms::others_read;

// The mode varies between 600 and 644 so that a rewritten file that merely got the default mode is
// noticed. Both refusals use withoutList, once directly and once through a link. The names become
// part of the test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(XscreensaverSetup, ExistingFile,
                         ::testing::Values(SetupCase{"Private", withList, privateMode, false, true},
                                           SetupCase{"ReadableByAll", withList, readableByAll, false, true},
                                           SetupCase{"SymbolicLink", withList, readableByAll, true, true},
                                           SetupCase{"NoProgramsList", withoutList, readableByAll, false, false},
                                           SetupCase{"LinkedWithoutProgramsList", withoutList, privateMode, true,
                                                     false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --remove on a list that holds Fulmeno: the file as it must be afterwards.
// "selected:" counts the list's entries from 0, so an entry after Fulmeno's
// moves up by one, and the list's new last line must not continue.
struct RemoveCase {
    const char* name;
    const char* before;
    const char* after;
};

void PrintTo(const RemoveCase& c, std::ostream* out) {
    *out << c.name;
}

// A suite of its own, because its parameter type differs from that of ExistingFile.
class Removal : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(Removal, TakesFulmenoOutAndKeepsTheChoiceAndTheListWhole) {
    const RemoveCase& c = GetParam();
    TempDir home;
    writeFile(home.file(".xscreensaver"), c.before);
    const ProcessResult result = runProcess({FULMENO_SOURCE_DIR "/data/fulmeno-xscreensaver-setup", "--remove"},
                                            {{"HOME", home.path()}}, home.path());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.rfind("Took Fulmeno out", 0), 0u) << result.out;
    EXPECT_EQ(readFile(home.file(".xscreensaver")), c.after);
    // Nothing else was put into this home, so the file must be its one entry.
    EXPECT_EQ(namesIn(home.path()), std::set<std::string>{".xscreensaver"}) << "a file was left beside it";
}

// With maze as entry 0, Fulmeno as 1 and gears as 2, a selection of 2 becomes 1 and a selection of
// 0 stays. If Fulmeno itself was selected there is nothing left to point at, so the mode turns to
// random and the selection to -1. In the first case Fulmeno is last, and the gears line before it
// must lose its backslash.
INSTANTIATE_TEST_SUITE_P(
    XscreensaverSetup, Removal,
    ::testing::Values(
        RemoveCase{"LastInTheList", withFulmeno,
                   "mode:\tone\nselected:\t1\nprograms:\t\t\\\n\t\tmaze --root\t\\n\\\n- GL:\t\tgears --root\t\\n\n\n"
                   "lock:\tFalse\n"},
        RemoveCase{"BeforeTheSelectedProgram",
                   "mode:\tone\nselected:\t2\nprograms:\t\t\\\n\t\tmaze --root\t\\n\\\n"
                   "\t\t\t\tfulmeno --root\t\t\t\t    \\n\\\n- GL:\t\tgears --root\t\\n\n\nlock:\tFalse\n",
                   "mode:\tone\nselected:\t1\nprograms:\t\t\\\n\t\tmaze --root\t\\n\\\n- GL:\t\tgears --root\t\\n\n\n"
                   "lock:\tFalse\n"},
        RemoveCase{"AfterTheSelectedProgram",
                   "mode:\tone\nselected:\t0\nprograms:\t\t\\\n\t\tmaze --root\t\\n\\\n"
                   "\t\t\t\tfulmeno --root\t\t\t\t    \\n\\\n- GL:\t\tgears --root\t\\n\n\nlock:\tFalse\n",
                   "mode:\tone\nselected:\t0\nprograms:\t\t\\\n\t\tmaze --root\t\\n\\\n- GL:\t\tgears --root\t\\n\n\n"
                   "lock:\tFalse\n"},
        RemoveCase{"TheSelectedProgram",
                   "mode:\tone\nselected:\t1\nprograms:\t\t\\\n\t\tmaze --root\t\\n\\\n"
                   "\t\t\t\tfulmeno --root\t\t\t\t    \\n\\\n- GL:\t\tgears --root\t\\n\n\nlock:\tFalse\n",
                   "mode:\t\trandom\nselected:\t-1\nprograms:\t\t\\\n\t\tmaze --root\t\\n\\\n"
                   "- GL:\t\tgears --root\t\\n\n\nlock:\tFalse\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
