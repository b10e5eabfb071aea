/*
 * Pins down the settings store: how text lines become entries, how values convert to numbers and
 * flags, and how a save reaches the disk. Most tests write a small file, load it through the
 * ConfigFile constructor, change the store in memory and then compare the file or a second load.
 * The save tests go on to file modes, owners, links, pipes and failing writes, and list the folder
 * to see that no temporary file stays behind. Those that need an ordinary user or a process limit
 * run the save in a forked child, so the test process itself keeps its rights.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <vector>

#include "ConfigFile.h"
#include "support/TestSupport.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

using Entries = std::map<std::string, std::string>;

// Returns the entries by value, because the ConfigFile they come from is gone at the end of the
// statement.
Entries loadText(const TempDir& dir, const std::string& text) {
    writeFile(dir.file("fulmeno.ini"), text);
    return ConfigFile(dir.file("fulmeno.ini")).getEntries();
}

struct LineCase {
    const char* name;
    std::string text;
    Entries expected;
};

// Failure messages show the case name, as the text itself may hold control characters.
void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.name;
}

class LineRules : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineRules, LoadsExactlyTheseEntries) {
    TempDir dir;
    EXPECT_EQ(loadText(dir, GetParam().text), GetParam().expected);
}

// A line is split at its first "=". Spaces go from the end of the key and from both ends of the
// value, and carriage returns from the end of the line, but tabs stay. So "xRes = 800 \r\n" splits
// into "xRes " and " 800 \r" and ends as xRes and 800. A "#" or "[" counts only as the very first
// character, which is why a space or a byte order mark before "#" turns the comment into an entry.
INSTANTIATE_TEST_SUITE_P(
    ConfigFile, LineRules,
    ::testing::Values(
        LineCase{"SpacesAroundSeparator", "xRes = 800\n", {{"xRes", "800"}}},
        LineCase{"TrailingSpacesOfValue", "xRes=800   \n", {{"xRes", "800"}}},
        LineCase{"LeadingSpacesStayInKey", "   xRes=800\n", {{"   xRes", "800"}}},
        LineCase{"TabBeforeSeparatorStaysInKey", "xRes\t=800\n", {{"xRes\t", "800"}}},
        LineCase{"TabAfterSeparatorStaysInValue", "xRes=\t800\n", {{"xRes", "\t800"}}},
        LineCase{"InnerSpacesOfValueKept", "name = two  words \n", {{"name", "two  words"}}},
        LineCase{"Comment", "#xRes=800\n", {}},
        LineCase{"HashAfterSpaceIsText", " #xRes=800\n", {{" #xRes", "800"}}},
        LineCase{"TrailingHashIsText", "xRes=800 # wide\n", {{"xRes", "800 # wide"}}},
        LineCase{"SectionHeaderIgnored", "[display]\nxRes=800\n", {{"xRes", "800"}}},
        LineCase{"NoSeparatorIgnored", "xRes 800\n", {}},
        LineCase{"FirstSeparatorSplits", "a=b=c\n", {{"a", "b=c"}}},
        LineCase{"EmptyKey", "=800\n", {{"", "800"}}},
        LineCase{"EmptyKeyAfterSpaces", "   = 800\n", {{"", "800"}}},
        LineCase{"EmptyValue", "xRes=\n", {{"xRes", ""}}},
        LineCase{"BlankValue", "xRes=    \n", {{"xRes", ""}}},
        LineCase{"LaterDuplicateWins", "xRes=800\nxRes=1024\n", {{"xRes", "1024"}}},
        LineCase{"LastLineWithoutLineEnd", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
        LineCase{"EmptyFile", "", {}},
        LineCase{"BlankLinesIgnored", "\n   \n\na=1\n", {{"a", "1"}}},
        LineCase{"LineStartingWithCrIgnored", "\rxRes=800\n", {}},
        LineCase{"CrLfReadsLikeLf", "xRes = 800 \r\nyRes=600\r\n", {{"xRes", "800"}, {"yRes", "600"}}},
        // Values never end in a CR, so what a save writes reads back the same.
        LineCase{"CrsAndSpacesEndingALineDropped", "a=1\r\r\nb=2 \r \nc=\r\n", {{"a", "1"}, {"b", "2"}, {"c", ""}}},
        LineCase{"CrAtEndOfLastLineDropped", "a=1\r", {{"a", "1"}}},
        LineCase{"InnerCrKept", "a\r=1\r2\n", {{"a\r", "1\r2"}}},
        LineCase{"SpacesAndCrOnlyIgnored", "  \r\n \r", {}},
        LineCase{"ByteOrderMarkIsText", "\xEF\xBB\xBFxRes=800\n", {{"\xEF\xBB\xBFxRes", "800"}}},
        LineCase{"ByteOrderMarkHidesComment", "\xEF\xBB\xBF#a=1\n", {{"\xEF\xBB\xBF#a", "1"}}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(ConfigFile, MissingFileOrFolderGivesEmptyStore) {
    TempDir dir;
    EXPECT_TRUE(ConfigFile(dir.file("absent.ini")).getEntries().empty());
    // The path names a folder here, which exists but holds no lines to read; it must give an empty
    // store just like a missing file.
    EXPECT_TRUE(ConfigFile(dir.path()).getEntries().empty());
}

TEST(ConfigFile, KeepsFileNameUnchanged) {
    EXPECT_EQ(ConfigFile("relative/odd name.ini").getFileName(), "relative/odd name.ini");
}

struct IntCase {
    std::string text;
    bool converts;
    // Not looked at when converts is false.
    int value;
};

// PrintToString quotes the text and escapes a tab, which would be invisible otherwise.
void PrintTo(const IntCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.text)
         << (c.converts ? " reads as " + std::to_string(c.value) : std::string(" keeps the value"));
}

class IntConversion : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntConversion, FollowsTheRules) {
    TempDir dir;
    writeFile(dir.file("c.ini"), "k=" + GetParam().text + "\n");
    ConfigFile config(dir.file("c.ini"));
    // No case converts to 4242, so finding it afterwards proves that the variable was not written.
    int value = 4242;
    // True means that the key exists, not that its text was a number: get returns it for "abc" too
    // and leaves the variable alone.
    EXPECT_TRUE(config.get("k", value));
    EXPECT_EQ(value, GetParam().converts ? GetParam().value : 4242);
}

// Leading white space, one sign and then decimal digits are read, up to the first other character:
// "800x600" gives 800, "0x10" gives 0 and "010" gives ten, not eight. Range is judged by value
// rather than length, so 2147483647 behind many zeros converts while 2147483648, one above
// INT_MAX, does not. Text without a digit right after the optional sign keeps the old value.
INSTANTIATE_TEST_SUITE_P(ConfigFile, IntConversion,
                         ::testing::Values(IntCase{"800", true, 800}, IntCase{"-1", true, -1},
                                           IntCase{"+7", true, 7}, IntCase{"007", true, 7},
                                           IntCase{"010", true, 10}, IntCase{"0x10", true, 0},
                                           IntCase{"0x1F", true, 0}, IntCase{"800px", true, 800},
                                           IntCase{"800x600", true, 800}, IntCase{"\t 12", true, 12},
                                           IntCase{"-0", true, 0}, IntCase{"2147483647", true, INT_MAX},
                                           IntCase{"-2147483648", true, INT_MIN},
                                           IntCase{"00000000000000000002147483647", true, INT_MAX},
                                           IntCase{"2147483648", false, 0}, IntCase{"-2147483649", false, 0},
                                           IntCase{"99999999999999999999999", false, 0},
                                           IntCase{"1,000", true, 1}, IntCase{"abc", false, 0},
                                           IntCase{"", false, 0}, IntCase{"-", false, 0},
                                           IntCase{"+", false, 0}, IntCase{"- 5", false, 0}),
                         [](const auto& info) { return testsupport::spelledOut(info.param.text); });

struct BoolCase {
    std::string text;
    bool converts;
    bool value;
};

void PrintTo(const BoolCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.text)
         << (c.converts ? (c.value ? " reads as 1" : " reads as 0") : " keeps the value");
}

class BoolConversion : public ::testing::TestWithParam<BoolCase> {};

// Tries both starting values, since a refused text that happened to equal the starting value would
// otherwise look like a conversion.
TEST_P(BoolConversion, AcceptsOnlyZeroAndOne) {
    TempDir dir;
    writeFile(dir.file("c.ini"), "k=" + GetParam().text + "\n");
    ConfigFile config(dir.file("c.ini"));
    for (const bool before : {false, true}) {
        bool value = before;
        EXPECT_TRUE(config.get("k", value));
        EXPECT_EQ(value, GetParam().converts ? GetParam().value : before) << "starting from " << before;
    }
}

// The number rules apply first and the result must then be 0 or 1, so "1abc" is true and "10" is
// refused. 4294967297 is 2^32 + 1, which cut down to 32 bits would wrongly read as 1.
INSTANTIATE_TEST_SUITE_P(ConfigFile, BoolConversion,
                         ::testing::Values(BoolCase{"1", true, true}, BoolCase{"0", true, false},
                                           BoolCase{"1abc", true, true}, BoolCase{"+1", true, true},
                                           BoolCase{"-0", true, false}, BoolCase{"01", true, true},
                                           BoolCase{"2", false, false}, BoolCase{"-1", false, false},
                                           BoolCase{"10", false, false}, BoolCase{"true", false, false},
                                           BoolCase{"false", false, false}, BoolCase{"yes", false, false},
                                           BoolCase{"on", false, false}, BoolCase{"", false, false},
                                           BoolCase{"4294967297", false, false}),
                         [](const auto& info) { return testsupport::spelledOut(info.param.text); });

TEST(ConfigFile, TextGetReturnsWholeValue) {
    TempDir dir;
    writeFile(dir.file("c.ini"), "k = two words \n");
    ConfigFile config(dir.file("c.ini"));
    // Starts with other text to show that get replaces the string rather than adding to it.
    std::string value = "untouched";
    EXPECT_TRUE(config.get("k", value));
    EXPECT_EQ(value, "two words");
}

// False is the answer for a key that is not there, and the caller's default survives, so defaults
// can be set before calling get.
TEST(ConfigFile, AbsentKeyLeavesEveryTypeUntouched) {
    TempDir dir;
    ConfigFile config(dir.file("none.ini"));
    int number = 5;
    bool flag = true;
    std::string text = "t";
    EXPECT_FALSE(config.get("xRes", number));
    EXPECT_FALSE(config.get("xRes", flag));
    EXPECT_FALSE(config.get("xRes", text));
    EXPECT_EQ(number, 5);
    EXPECT_TRUE(flag);
    EXPECT_EQ(text, "t");
}

TEST(ConfigFile, KeysAreCaseSensitive) {
    TempDir dir;
    writeFile(dir.file("c.ini"), "XRes=1024\n");
    ConfigFile config(dir.file("c.ini"));
    int value = 0;
    EXPECT_FALSE(config.get("xRes", value));
}

// Setting a key replaces or adds it in the store; the file keeps its old text until save() writes
// the whole store.
TEST(ConfigFile, SetChangesMemoryOnlyUntilSave) {
    TempDir dir;
    writeFile(dir.file("c.ini"), "xRes=800\n");
    ConfigFile config(dir.file("c.ini"));
    config.set("xRes", "1024");
    config.set("yRes", "768");
    int value = 0;
    EXPECT_TRUE(config.get("xRes", value));
    EXPECT_EQ(value, 1024);
    EXPECT_EQ(readFile(dir.file("c.ini")), "xRes=800\n");
    config.save();
    EXPECT_EQ(readFile(dir.file("c.ini")), "xRes=1024\nyRes=768\n");
}

// The file is written from the sorted store, not edited, so comments, blank lines, section headers
// and the duplicate xRes vanish. Capitals sort before small letters, "B" being 66 and "a" 97, so
// Beta comes first.
TEST(ConfigFile, SaveWritesKeysInByteOrderWithoutComments) {
    TempDir dir;
    writeFile(dir.file("c.ini"),
              "# settings\nyRes=600\nxRes=800\nlaptopmode=0\nnr_of_thunders=6\n\n[x]\nbpp = 0\n"
              "doClearEveryFrame=0\nchance_of_new_thunder=2\nalpha=1\nBeta=two words\nxRes=800\n");
    ConfigFile config(dir.file("c.ini"));
    config.save();
    EXPECT_EQ(readFile(dir.file("c.ini")),
              "Beta=two words\nalpha=1\nbpp=0\nchance_of_new_thunder=2\ndoClearEveryFrame=0\nlaptopmode=0\n"
              "nr_of_thunders=6\nxRes=800\nyRes=600\n");
}

// The accented key begins with byte 0xC3, 195 unsigned and above "z" at 122, so it comes last.
// Compared as signed bytes it would be -61 and come first. A key that is the beginning of another,
// "a" and "ab", goes before it.
TEST(ConfigFile, SaveOrdersBytesAsUnsigned) {
    TempDir dir;
    ConfigFile config(dir.file("c.ini"));
    config.set("\xC3\xA9t\xC3\xA9", "1");
    config.set("z", "2");
    config.set("ab", "3");
    config.set("a", "4");
    config.save();
    EXPECT_EQ(readFile(dir.file("c.ini")), "a=4\nab=3\nz=2\n\xC3\xA9t\xC3\xA9=1\n");
}

// Saving under another name is an export: it must not create the store's own file or change which
// file later saves go to.
TEST(ConfigFile, SaveToOtherNameKeepsOwnFileName) {
    TempDir dir;
    ConfigFile config(dir.file("own.ini"));
    config.set("a", "1");
    config.save(dir.file("other.ini"));
    EXPECT_EQ(readFile(dir.file("other.ini")), "a=1\n");
    EXPECT_FALSE(testsupport::fileExists(dir.file("own.ini")));
    config.set("b", "2");
    config.save("");
    EXPECT_EQ(readFile(dir.file("own.ini")), "a=1\nb=2\n");
    EXPECT_EQ(config.getFileName(), dir.file("own.ini"));
}

// The new text has 4 bytes and the old one many more, so a save that overwrote without cutting
// would leave the tail of the second line.
TEST(ConfigFile, SaveTruncatesLongerFile) {
    TempDir dir;
    writeFile(dir.file("c.ini"), "a=1\nbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb=2\n");
    ConfigFile config(dir.file("c.ini"));
    config.clear(false);
    config.set("a", "9");
    config.save();
    EXPECT_EQ(readFile(dir.file("c.ini")), "a=9\n");
}

// Neither target can be written, one lying in a missing folder and the other being a folder
// itself. save() must return normally and the store must stay usable.
TEST(ConfigFile, UnwritableTargetIsLeftAloneAndStoreKept) {
    TempDir dir;
    ConfigFile config(dir.file("c.ini"));
    config.set("a", "1");
    config.save(dir.file("missing-folder/c.ini"));
    config.save(dir.path());
    EXPECT_EQ(config.getEntries(), (Entries{{"a", "1"}}));
}

// clear(true) writes the emptied store, which leaves a file of zero bytes rather than removing it.
TEST(ConfigFile, ClearEmptiesAndOptionallySaves) {
    TempDir dir;
    writeFile(dir.file("c.ini"), "a=1\nb=2\n");
    ConfigFile config(dir.file("c.ini"));
    config.clear(false);
    EXPECT_TRUE(config.getEntries().empty());
    EXPECT_EQ(readFile(dir.file("c.ini")), "a=1\nb=2\n");
    config.clear(true);
    EXPECT_EQ(readFile(dir.file("c.ini")), "");
    EXPECT_TRUE(testsupport::fileExists(dir.file("c.ini")));
}

// The block ends the store's life with an unsaved change, which must be lost.
TEST(ConfigFile, DestructorNeverWrites) {
    TempDir dir;
    writeFile(dir.file("c.ini"), "a=1\n");
    {
        ConfigFile config(dir.file("c.ini"));
        config.set("a", "2");
    }
    EXPECT_EQ(readFile(dir.file("c.ini")), "a=1\n");
}

// Keys and values are written as they stand, and the next load applies the line rules. Key "k=v"
// with value "x" becomes the line "k=v=x", which splits at the first "=" into k and "v=x";
// "#hidden=1" reads back as a comment and disappears.
TEST(ConfigFile, RoundTripNormalisesWhatTheFormatCannotHold) {
    TempDir dir;
    ConfigFile config(dir.file("c.ini"));
    config.set("padded", "  value  ");
    config.set("k=v", "x");
    config.set("#hidden", "1");
    config.set("trail  ", "2");
    config.save();
    EXPECT_EQ(ConfigFile(dir.file("c.ini")).getEntries(),
              (Entries{{"k", "v=x"}, {"padded", "value"}, {"trail", "2"}}));
}

// Saving writes a new file beside the old one and renames it into place.

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted to compare with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Masks off the file type and keeps the permission bits together with set-user, set-group and
// sticky. The struct starts zeroed, so a failed stat also gives a defined result.
mode_t permissionsOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Runs the action in a child process and reports whether it got through.
// Root may write anywhere, so where permissions matter the child gives root
// up for the "nobody" user first.
bool inChild(const std::function<void()>& action, bool withoutRoot = false) {
    // The child works on copies, so its user, signal handling, limits and store changes do not
    // reach the test process; only its files do. A GoogleTest check made inside the action would
    // go unreported, as nothing but the exit status comes back.
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first, because a process that has given up root may no longer change it.
        // A run that is not root to begin with keeps its own user.
        if (withoutRoot && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        action();
        // Ends the child on the spot. Returning instead would let it run the remaining tests and
        // destroy the parent's temporary folders.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal and one that could not give up root, which exits with 2, both
    // count as not getting through.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder that the "nobody" user can enter and write into.
class SharedDir : public TempDir {
public:
    // chmod sets the mode exactly, where a mode given at creation would be reduced by the umask.
    SharedDir() { chmod(path().c_str(), 0777); }
    // Runs before the base destructor, so a folder that a test closed with 0555 is writable for
    // its owner again when the cleanup begins.
    ~SharedDir() { chmod(path().c_str(), 0700); }
};

TEST(ConfigFileSave, ReplacesTheWholeFileKeepingItsPermissionsAndLeavesNothingBeside) {
    TempDir dir;
    writeFile(dir.file("c.ini"), "old=1\n");
    // Given explicitly so that the check below does not depend on the umask of the test run.
    chmod(dir.file("c.ini").c_str(), 0640);
    ConfigFile config(dir.file("c.ini"));
    config.set("new", "2");
    config.save();
    EXPECT_EQ(readFile(dir.file("c.ini")), "new=2\nold=1\n");
    EXPECT_EQ(permissionsOf(dir.file("c.ini")), 0640u);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"c.ini"}));

    // A file that did not exist has no mode to keep, so it gets the ordinary one: 0666 without the
    // bits of 027 is 0640. The umask belongs to the whole process and is put back at once.
    const mode_t previousMask = umask(027);
    config.save(dir.file("fresh.ini"));
    umask(previousMask);
    EXPECT_EQ(permissionsOf(dir.file("fresh.ini")), 0640u);
}

struct LinkCase {
    const char* name;
    std::string linkText;  // relative to the folder of the link
    // When false the link points at nothing, and the save has to create the target instead of
    // replacing the link.
    bool targetExists;
};

void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

class LinkedSettings : public ::testing::TestWithParam<LinkCase> {};

// Users keep their settings elsewhere and link to them: the link must stay.
TEST_P(LinkedSettings, StayALinkAndTheFileItPointsToIsWritten) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    const std::string target = dir.file("real/settings.ini");
    if (GetParam().targetExists)
        writeFile(target, "old=1\n");
    // A second way into the same folder, used by the case whose path itself passes through a link.
    std::filesystem::create_directory_symlink(dir.file("real"), dir.file("via"));
    std::filesystem::create_symlink(GetParam().linkText, dir.file("fulmeno.ini"));

    ConfigFile config(dir.file("fulmeno.ini"));
    config.set("new", "2");
    config.save();

    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("fulmeno.ini")));
    // The link must also keep its text, not be rewritten as an absolute or resolved path.
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("fulmeno.ini")).string(), GetParam().linkText);
    EXPECT_EQ(readFile(target), GetParam().targetExists ? "new=2\nold=1\n" : "new=2\n");
    // The new file is made beside the target, so this is the folder where a leftover would show.
    EXPECT_EQ(namesIn(dir.file("real")), (std::vector<std::string>{"settings.ini"}));
}

INSTANTIATE_TEST_SUITE_P(ConfigFileSave, LinkedSettings,
                         ::testing::Values(LinkCase{"Relative", "real/settings.ini", true},
                                           LinkCase{"ThroughALinkedFolder", "via/settings.ini", true},
                                           LinkCase{"ToAFileNotYetMade", "real/settings.ini", false}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

struct InPlaceCase {
    const char* name;
    std::string old;  // the saved text is "new=2\nold=1\n"
};

void PrintTo(const InPlaceCase& c, std::ostream* out) {
    *out << c.name;
}

class FolderClosedToNewFiles : public ::testing::TestWithParam<InPlaceCase> {};

// Renaming needs a new file in the folder, which mode 0555 forbids, while 0666 lets the child
// write the existing one. The file has to be made before the folder is closed.
TEST_P(FolderClosedToNewFiles, FileIsWrittenInPlace) {
    SharedDir dir;
    writeFile(dir.file("c.ini"), GetParam().old);
    chmod(dir.file("c.ini").c_str(), 0666);
    chmod(dir.path().c_str(), 0555);
    ConfigFile config(dir.file("c.ini"));
    config.set("new", "2");
    // Loading and set() happen in the parent; the child inherits the filled store and does nothing
    // but save it.
    EXPECT_TRUE(inChild([&] { config.save(); }, true));
    EXPECT_EQ(readFile(dir.file("c.ini")), "new=2\nold=1\n");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"c.ini"}));
}

// The names describe the saved text, 12 bytes, against the old file: longer than its 6 bytes in
// the first case, shorter than the old file in the second.
INSTANTIATE_TEST_SUITE_P(ConfigFileSave, FolderClosedToNewFiles,
                         ::testing::Values(InPlaceCase{"Longer", "old=1\n"},
                                           // The comment is dropped, so the old file's tail must go.
                                           InPlaceCase{"Shorter", "old=1\n# a comment longer than the new text\n"}),
                         [](const ::testing::TestParamInfo<InPlaceCase>& info) { return info.param.name; });

struct UnwritableCase {
    const char* name;
    // Decides who owns the read-only file as the child sees it; an owner could lift the read-only
    // mode, another user could not.
    bool ownedBySaver;  // otherwise root's
};

void PrintTo(const UnwritableCase& c, std::ostream* out) {
    *out << c.name;
}

class UnwritableSettings : public ::testing::TestWithParam<UnwritableCase> {};

// A read-only file is left alone even where the folder would take a new
// one, and even when its owner could make it writable again.
TEST_P(UnwritableSettings, AreLeftAloneWithoutAMessage) {
    if (!GetParam().ownedBySaver && geteuid() != 0)
        GTEST_SKIP() << "only root can make a file that another user then tries to save";
    SharedDir dir;
    writeFile(dir.file("c.ini"), "old=1\n");
    chmod(dir.file("c.ini").c_str(), 0444);
    // 65534 is the user the child turns into. Without root the child keeps the test's own user,
    // who owns the file already.
    if (GetParam().ownedBySaver && geteuid() == 0) {
        ASSERT_EQ(chown(dir.file("c.ini").c_str(), 65534, 65534), 0);
    }
    ConfigFile config(dir.file("c.ini"));
    config.set("new", "2");
    // The capture redirects the file descriptor itself, and it begins before the fork, so whatever
    // the child prints is caught as well.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(inChild([&] { config.save(); }, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(readFile(dir.file("c.ini")), "old=1\n");
    // The mode is checked too, since an owner's save could have made the file writable, written it
    // and gone unnoticed.
    EXPECT_EQ(permissionsOf(dir.file("c.ini")), 0444u);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"c.ini"}));
}

INSTANTIATE_TEST_SUITE_P(ConfigFileSave, UnwritableSettings,
                         ::testing::Values(UnwritableCase{"OwnedByAnotherUser", false},
                                           UnwritableCase{"OwnedByTheSaver", true}),
                         [](const ::testing::TestParamInfo<UnwritableCase>& info) { return info.param.name; });

// Root saving a user's settings (a saver started with sudo) must not take
// the file away from that user.
TEST(ConfigFileSave, FileOfAnotherUserKeepsItsOwnerAndModeWhenRootSavesIt) {
    // Giving a file to another user takes root, so the case cannot be set up otherwise.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can save a file of another user";
    TempDir dir;
    writeFile(dir.file("c.ini"), "old=1\n");
    ASSERT_EQ(chown(dir.file("c.ini").c_str(), 65534, 65534), 0);
    chmod(dir.file("c.ini").c_str(), 0640);
    ConfigFile config(dir.file("c.ini"));
    config.set("new", "2");
    config.save();
    EXPECT_EQ(readFile(dir.file("c.ini")), "new=2\nold=1\n");
    struct stat info {};
    ASSERT_EQ(stat(dir.file("c.ini").c_str(), &info), 0);
    // A file newly made by root belongs to root, so the save has to hand owner and group over for
    // these two checks to hold.
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Only a folder closed to new files is a reason to write in place; when the
// new file cannot be made for another reason (here every name it could take
// is in use, as a full disk would refuse it), writing in place would cut the
// old file short on the way.
TEST(ConfigFileSave, NoNewFileBesideLeavesTheOldFileUntouched) {
    TempDir dir;
    const std::string old = "bpp=0\nlaptopmode=0\nxRes=1024\nyRes=768\n";
    writeFile(dir.file("c.ini"), old);
    // Occupies the names c.ini.new-<process id>-0 to -99. The save runs in this same process, so
    // the process id matches, and this loop has to change together with the naming scheme of the
    // save.
    for (int attempt = 0; attempt < 100; ++attempt)
        writeFile(dir.file("c.ini.new-" + std::to_string(getpid()) + "-" + std::to_string(attempt)), "");
    ConfigFile config(dir.file("c.ini"));
    config.set("nr_of_thunders", "6");
    config.save();
    EXPECT_EQ(readFile(dir.file("c.ini")), old);
    // The 100 blocking files and c.ini: nothing was added and none of the files in the way was
    // removed.
    EXPECT_EQ(namesIn(dir.path()).size(), 101u);
}

// A settings path may name a pipe that another program reads: it must
// stay a pipe rather than be replaced by a file.
TEST(ConfigFileSave, APipeStaysAPipeAndItsReaderGetsTheText) {
    TempDir dir;
    const std::string pipePath = dir.file("pipe.ini");
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
    // Opened first and without waiting, so the save's own open does not wait.
    const int reader = open(pipePath.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Loads from c.ini, which does not exist, and gets the pipe only as the target of the save, so
    // the load never reads from it.
    ConfigFile config(dir.file("c.ini"));
    config.set("new", "2");
    config.save(pipePath);
    std::string received;
    char buffer[256];
    // Reading ends at 0, which a pipe gives once its writer has closed it and the data is used up.
    // The few bytes fit into the pipe's own buffer, so the save can finish before this loop
    // begins.
    for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::string::size_type>(got));
    close(reader);
    EXPECT_EQ(received, "new=2\n");
    struct stat info {};
    // lstat looks at the path itself, so a link put in the pipe's place would not pass.
    ASSERT_EQ(lstat(pipePath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"pipe.ini"}));
}

// A write that fails half-way, as a full disk or a crash would end it: a
// file size limit lets only the first bytes through.
TEST(ConfigFileSave, WriteFailingHalfWayLeavesTheOldFileComplete) {
    TempDir dir;
    const std::string old = "bpp=0\nlaptopmode=0\nxRes=1024\nyRes=768\n";
    writeFile(dir.file("c.ini"), old);
    ConfigFile config(dir.file("c.ini"));
    config.set("nr_of_thunders", "6");
    // Done in a child because an ordinary process cannot raise a hard limit again once it has
    // lowered it.
    EXPECT_TRUE(inChild([&] {
        // The signal's default action would kill the child; ignored, it lets the write past the
        // limit fail with an error that save() has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // The complete new text has 55 bytes, so 16 stop the write well inside it.
        const rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        config.save();
    }));
    EXPECT_EQ(readFile(dir.file("c.ini")), old);
    // The cut-off new file must have been removed again.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"c.ini"}));
}

}  // namespace
