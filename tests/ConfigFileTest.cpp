#include <gtest/gtest.h>

#include <climits>

#include "ConfigFile.h"
#include "support/TestSupport.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

using Entries = std::map<std::string, std::string>;

Entries loadText(const TempDir& dir, const std::string& text) {
    writeFile(dir.file("fulmeno.ini"), text);
    return ConfigFile(dir.file("fulmeno.ini")).getEntries();
}

struct LineCase {
    const char* name;
    std::string text;
    Entries expected;
};

class LineRules : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineRules, LoadsExactlyTheseEntries) {
    TempDir dir;
    EXPECT_EQ(loadText(dir, GetParam().text), GetParam().expected);
}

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
    EXPECT_TRUE(ConfigFile(dir.path()).getEntries().empty());
}

TEST(ConfigFile, KeepsFileNameUnchanged) {
    EXPECT_EQ(ConfigFile("relative/odd name.ini").getFileName(), "relative/odd name.ini");
}

struct IntCase {
    std::string text;
    bool converts;
    int value;
};

class IntConversion : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntConversion, FollowsTheRules) {
    TempDir dir;
    writeFile(dir.file("c.ini"), "k=" + GetParam().text + "\n");
    ConfigFile config(dir.file("c.ini"));
    int value = 4242;
    EXPECT_TRUE(config.get("k", value));
    EXPECT_EQ(value, GetParam().converts ? GetParam().value : 4242);
}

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
                                           IntCase{"+", false, 0}, IntCase{"- 5", false, 0}));

struct BoolCase {
    std::string text;
    bool converts;
    bool value;
};

class BoolConversion : public ::testing::TestWithParam<BoolCase> {};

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

INSTANTIATE_TEST_SUITE_P(ConfigFile, BoolConversion,
                         ::testing::Values(BoolCase{"1", true, true}, BoolCase{"0", true, false},
                                           BoolCase{"1abc", true, true}, BoolCase{"+1", true, true},
                                           BoolCase{"-0", true, false}, BoolCase{"01", true, true},
                                           BoolCase{"2", false, false}, BoolCase{"-1", false, false},
                                           BoolCase{"10", false, false}, BoolCase{"true", false, false},
                                           BoolCase{"false", false, false}, BoolCase{"yes", false, false},
                                           BoolCase{"on", false, false}, BoolCase{"", false, false},
                                           BoolCase{"4294967297", false, false}));

TEST(ConfigFile, TextGetReturnsWholeValue) {
    TempDir dir;
    writeFile(dir.file("c.ini"), "k = two words \n");
    ConfigFile config(dir.file("c.ini"));
    std::string value = "untouched";
    EXPECT_TRUE(config.get("k", value));
    EXPECT_EQ(value, "two words");
}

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

TEST(ConfigFile, SaveTruncatesLongerFile) {
    TempDir dir;
    writeFile(dir.file("c.ini"), "a=1\nbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb=2\n");
    ConfigFile config(dir.file("c.ini"));
    config.clear(false);
    config.set("a", "9");
    config.save();
    EXPECT_EQ(readFile(dir.file("c.ini")), "a=9\n");
}

TEST(ConfigFile, UnwritableTargetIsLeftAloneAndStoreKept) {
    TempDir dir;
    ConfigFile config(dir.file("c.ini"));
    config.set("a", "1");
    config.save(dir.file("missing-folder/c.ini"));
    config.save(dir.path());
    EXPECT_EQ(config.getEntries(), (Entries{{"a", "1"}}));
}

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

TEST(ConfigFile, DestructorNeverWrites) {
    TempDir dir;
    writeFile(dir.file("c.ini"), "a=1\n");
    {
        ConfigFile config(dir.file("c.ini"));
        config.set("a", "2");
    }
    EXPECT_EQ(readFile(dir.file("c.ini")), "a=1\n");
}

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

}  // namespace
