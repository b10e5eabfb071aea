// How a Wayland surface's buffer is sized and mapped to an output: at the
// output's own pixels whatever scale the compositor reports, and a picture
// of a chosen size scaled up to fill it with its aspect kept.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/wayland/SurfaceFit.h"

using platform::PictureSize;
using platform::wayland::fitSurface;
using platform::wayland::OutputGeometry;
using platform::wayland::SurfaceFit;

namespace {

OutputGeometry output(int logicalWidth, int logicalHeight, int modeWidth, int modeHeight, int scale,
                      int preferredScale120, bool viewporter) {
    OutputGeometry geometry;
    geometry.logicalWidth = logicalWidth;
    geometry.logicalHeight = logicalHeight;
    geometry.modeWidth = modeWidth;
    geometry.modeHeight = modeHeight;
    geometry.scale = scale;
    geometry.preferredScale120 = preferredScale120;
    geometry.viewporter = viewporter;
    return geometry;
}

struct NativeCase {
    const char* name;
    OutputGeometry geometry;
    int width, height, bufferScale;
    bool viewport;
};

void PrintTo(const NativeCase& c, std::ostream* out) {
    *out << c.name;
}

class NativeFit : public testing::TestWithParam<NativeCase> {};

TEST_P(NativeFit, BufferAtTheOutputsPixels) {
    const NativeCase& c = GetParam();
    const SurfaceFit fit = fitSurface(c.geometry, std::nullopt);
    EXPECT_EQ(fit.width, c.width);
    EXPECT_EQ(fit.height, c.height);
    EXPECT_EQ(fit.bufferScale, c.bufferScale);
    EXPECT_EQ(fit.viewport, c.viewport);
    if (c.viewport) {
        EXPECT_EQ(fit.sourceWidth, c.width);
        EXPECT_EQ(fit.sourceHeight, c.height);
        EXPECT_EQ(fit.destinationWidth, c.geometry.logicalWidth);
        EXPECT_EQ(fit.destinationHeight, c.geometry.logicalHeight);
    }
    // The drawing area is the whole buffer.
    EXPECT_EQ(fit.picture.x, 0);
    EXPECT_EQ(fit.picture.y, 0);
    EXPECT_EQ(fit.picture.width, c.width);
    EXPECT_EQ(fit.picture.height, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, NativeFit,
    testing::Values(
        NativeCase{"scale1", output(1280, 720, 1280, 720, 1, 0, true), 1280, 720, 1, false},
        NativeCase{"scale2", output(640, 360, 1280, 720, 2, 0, true), 1280, 720, 2, false},
        // sway 1.7 at 1.5: wl_output says 2, the mode tells the pixels.
        NativeCase{"sway1point5", output(1280, 720, 1920, 1080, 2, 0, true), 1920, 1080, 1, true},
        NativeCase{"sway1point25", output(1536, 864, 1920, 1080, 2, 0, true), 1920, 1080, 1, true},
        // Logical sizes that sway truncates off the mode's shape.
        NativeCase{"swayRounded1366at1point5", output(910, 512, 1366, 768, 2, 0, true), 1366, 768, 1, true},
        NativeCase{"swayRounded2560at1point75", output(1462, 822, 2560, 1440, 2, 0, true), 2560, 1440, 1, true},
        // KWin's preferred scale wins, rounded as the protocol says.
        NativeCase{"fractional1point5", output(1280, 720, 1920, 1080, 2, 180, true), 1920, 1080, 1, true},
        NativeCase{"fractionalRounded", output(1281, 721, 0, 0, 2, 180, true), 1922, 1082, 1, true},
        NativeCase{"fractionalOne", output(1280, 720, 1280, 720, 1, 120, true), 1280, 720, 1, true},
        // Without a viewporter: the reported scale, as before.
        NativeCase{"noViewporter", output(1280, 720, 1920, 1080, 2, 0, false), 2560, 1440, 2, false},
        // A surface that does not cover the output keeps the integer scale.
        NativeCase{"notCovering", output(1000, 720, 1920, 1080, 2, 0, true), 2000, 1440, 2, false},
        // A size left to us: the mode's.
        NativeCase{"sizeLeftToUs", output(0, 0, 1920, 1080, 2, 0, true), 1920, 1080, 2, false}),
    [](const testing::TestParamInfo<NativeCase>& info) { return std::string(info.param.name); });

struct ChosenCase {
    const char* name;
    OutputGeometry geometry;
    PictureSize chosen;
    // On the screen, in logical pixels: where the picture lands.
    double left, top, width, height;
};

void PrintTo(const ChosenCase& c, std::ostream* out) {
    *out << c.name;
}

class ChosenFit : public testing::TestWithParam<ChosenCase> {};

// The source rectangle, stretched over the whole surface, puts the picture
// where the case says, scaled alike both ways, and lies in the buffer.
TEST_P(ChosenFit, FillsTheOutputWithItsAspectKept) {
    const ChosenCase& c = GetParam();
    const SurfaceFit fit = fitSurface(c.geometry, c.chosen);
    ASSERT_TRUE(fit.viewport);
    EXPECT_EQ(fit.bufferScale, 1);
    EXPECT_EQ(fit.destinationWidth, c.geometry.logicalWidth);
    EXPECT_EQ(fit.destinationHeight, c.geometry.logicalHeight);
    EXPECT_EQ(fit.picture.width, c.chosen.width);
    EXPECT_EQ(fit.picture.height, c.chosen.height);
    EXPECT_GE(fit.sourceX, 0);
    EXPECT_GE(fit.sourceY, 0);
    EXPECT_LE(fit.sourceX + fit.sourceWidth, fit.width);
    EXPECT_LE(fit.sourceY + fit.sourceHeight, fit.height);
    const double across = fit.destinationWidth / fit.sourceWidth;
    const double down = fit.destinationHeight / fit.sourceHeight;
    EXPECT_NEAR(across, down, 1e-9);
    EXPECT_NEAR((fit.picture.x - fit.sourceX) * across, c.left, 1e-6);
    EXPECT_NEAR((fit.picture.y - fit.sourceY) * down, c.top, 1e-6);
    EXPECT_NEAR(fit.picture.width * across, c.width, 1e-6);
    EXPECT_NEAR(fit.picture.height * down, c.height, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ChosenFit,
    testing::Values(
        // Bars at the sides.
        ChosenCase{"wideOutput", output(1280, 720, 1280, 720, 1, 0, true), {800, 600}, 160, 0, 960, 720},
        // Bars at the top and bottom.
        ChosenCase{"tallOutput", output(1024, 1280, 1024, 1280, 1, 0, true), {800, 600}, 0, 256, 1024, 768},
        ChosenCase{"sameShape", output(1600, 1200, 1600, 1200, 1, 0, true), {800, 600}, 0, 0, 1600, 1200},
        // Larger than the output: scaled down.
        ChosenCase{"larger", output(1280, 720, 1280, 720, 1, 0, true), {1920, 1200}, 64, 0, 1152, 720},
        // A fractional scale: logical pixels are what the viewport fills.
        ChosenCase{"fractional", output(1280, 720, 1920, 1080, 2, 180, true), {800, 600}, 160, 0, 960, 720}),
    [](const testing::TestParamInfo<ChosenCase>& info) { return std::string(info.param.name); });

// Without a viewporter the picture keeps its pixels, centred.
TEST(ChosenFitWithoutViewporter, CentredAsItIs) {
    const SurfaceFit fit = fitSurface(output(1280, 720, 1280, 720, 1, 0, false), PictureSize{800, 600});
    EXPECT_FALSE(fit.viewport);
    EXPECT_EQ(fit.width, 1280);
    EXPECT_EQ(fit.height, 720);
    EXPECT_EQ(fit.picture.x, 240);
    EXPECT_EQ(fit.picture.y, 60);
}

// Nothing configured and no mode yet: nothing to show.
TEST(NativeFitUnknown, NoBuffer) {
    const SurfaceFit fit = fitSurface(OutputGeometry{}, std::nullopt);
    EXPECT_EQ(fit.width, 0);
    EXPECT_EQ(fit.height, 0);
}

}  // namespace
