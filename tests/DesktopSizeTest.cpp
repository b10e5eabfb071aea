// On a display whose size no setting names, so the desktop size shows.
#include <allegro.h>
#include <gtest/gtest.h>

#include "AllegroScreensaver.h"
#include "support/TestSupport.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Registered during static initialisation, so gtest sets the display up before the test body runs.
// 1366x768 differs from the default 800x600, so falling back to that default fails the size
// checks.
const auto* const virtualDisplay =
    ::testing::AddGlobalTestEnvironment(new testsupport::VirtualDisplayEnvironment(1366, 768));

class BareSaver : public AllegroScreensaver {
public:
    using AllegroScreensaver::AllegroScreensaver;

protected:
    void configure() override {}
    void drawFrame() override {}
};

TEST(DesktopSize, ZeroByZeroTakesTheDesktopsSizeAndKeepsTheSetting) {
    TempDir dir;
    const std::string settings = "xRes=0\nyRes=0\nbpp=0\nlaptopmode=0\ndoClearEveryFrame=0\n";
    writeFile(dir.file("fulmeno.ini"), settings);
    // Named strings give argv writable characters that outlive the saver; the count of 2 leaves
    // out the closing null.
    std::string words[] = {"fulmeno", "/s"};
    char* argv[] = {words[0].data(), words[1].data(), nullptr};
    {
        BareSaver saver(2, argv, dir.file("fulmeno.ini"));
        EXPECT_EQ(SCREEN_W, 1366);
        EXPECT_EQ(SCREEN_H, 768);
        ASSERT_NE(saver.getBackBuffer(), nullptr);
        EXPECT_EQ(saver.getBackBuffer()->w, 1366);
        EXPECT_EQ(saver.getBackBuffer()->h, 768);
    }
    // Read after the saver's destructor has run; comparing the whole text catches 1366 written
    // over xRes=0, or even reordered keys.
    EXPECT_EQ(readFile(dir.file("fulmeno.ini")), settings);
}

}  // namespace
