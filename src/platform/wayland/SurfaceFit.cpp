#include "platform/wayland/SurfaceFit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace platform::wayland {

namespace {

// The fractional-scale protocol rounds halves away from zero.
int scaled120(int logical, int scale120) {
    return static_cast<int>(std::lround(logical * static_cast<double>(scale120) / 120.0));
}

// The surface covers the whole output when its logical size has the mode's
// shape (within a pixel's rounding).
bool coversMode(const OutputGeometry& output) {
    const long crossDifference = std::labs(static_cast<long>(output.modeWidth) * output.logicalHeight -
                                           static_cast<long>(output.modeHeight) * output.logicalWidth);
    return crossDifference <= std::max(output.modeWidth, output.modeHeight);
}

// The buffer at the output's own pixels. A compositor that reports a
// fractional scale rounded up to a whole one (sway 1.7 says 2 for 1.5)
// would otherwise get a larger buffer and squeeze it.
SurfaceFit nativeFit(const OutputGeometry& output) {
    SurfaceFit fit;
    const bool logicalKnown = output.logicalWidth > 0 && output.logicalHeight > 0;
    if (!logicalKnown) {
        fit.width = output.modeWidth;
        fit.height = output.modeHeight;
        fit.bufferScale = output.scale;
        return fit;
    }
    const bool integerScaleFits = output.modeWidth == output.logicalWidth * output.scale &&
                                  output.modeHeight == output.logicalHeight * output.scale;
    if (output.viewporter && output.preferredScale120 > 0) {
        fit.width = scaled120(output.logicalWidth, output.preferredScale120);
        fit.height = scaled120(output.logicalHeight, output.preferredScale120);
        fit.viewport = true;
    } else if (output.viewporter && output.modeWidth > 0 && !integerScaleFits && coversMode(output)) {
        fit.width = output.modeWidth;
        fit.height = output.modeHeight;
        fit.viewport = true;
    } else {
        fit.width = output.logicalWidth * output.scale;
        fit.height = output.logicalHeight * output.scale;
        fit.bufferScale = output.scale;
    }
    if (fit.viewport) {
        fit.sourceWidth = fit.width;
        fit.sourceHeight = fit.height;
        fit.destinationWidth = output.logicalWidth;
        fit.destinationHeight = output.logicalHeight;
    }
    return fit;
}

// The picture keeps its own pixels and the buffer gets the bars: as wide
// (or high) as the output's shape asks, in the picture's pixels, and the
// source rectangle cuts it to that shape exactly, so that the viewport
// scales both ways alike.
SurfaceFit filledFit(const OutputGeometry& output, const PictureSize& chosen) {
    SurfaceFit fit;
    fit.viewport = true;
    fit.destinationWidth = output.logicalWidth;
    fit.destinationHeight = output.logicalHeight;
    const double factor = std::min(static_cast<double>(output.logicalWidth) / chosen.width,
                                   static_cast<double>(output.logicalHeight) / chosen.height);
    fit.sourceWidth = std::max<double>(chosen.width, output.logicalWidth / factor);
    fit.sourceHeight = std::max<double>(chosen.height, output.logicalHeight / factor);
    const int barWidth = static_cast<int>(std::ceil((fit.sourceWidth - chosen.width) / 2));
    const int barHeight = static_cast<int>(std::ceil((fit.sourceHeight - chosen.height) / 2));
    fit.width = chosen.width + 2 * barWidth;
    fit.height = chosen.height + 2 * barHeight;
    fit.sourceX = barWidth - (fit.sourceWidth - chosen.width) / 2;
    fit.sourceY = barHeight - (fit.sourceHeight - chosen.height) / 2;
    fit.picture = Rect{barWidth, barHeight, chosen.width, chosen.height};
    return fit;
}

}  // namespace

SurfaceFit fitSurface(const OutputGeometry& output, const std::optional<PictureSize>& chosen) {
    SurfaceFit fit = nativeFit(output);
    if (fit.width < 1 || fit.height < 1)
        return SurfaceFit{};
    if (!chosen) {
        fit.picture = Rect{0, 0, fit.width, fit.height};
        return fit;
    }
    if (output.viewporter && output.logicalWidth > 0 && output.logicalHeight > 0 && chosen->width > 0 &&
        chosen->height > 0)
        return filledFit(output, *chosen);
    fit.picture = Rect{(fit.width - chosen->width) / 2, (fit.height - chosen->height) / 2, chosen->width,
                       chosen->height};
    return fit;
}

}  // namespace platform::wayland
