#ifndef FULMENO_PLATFORM_WAYLAND_SURFACEFIT_H
#define FULMENO_PLATFORM_WAYLAND_SURFACEFIT_H

#include <optional>

#include "platform/OutputScreen.h"
#include "platform/Presenter.h"

namespace platform::wayland {

// What the compositor told about an output and the surface on it.
struct OutputGeometry {
    // The surface's size as configured, in logical pixels; 0 when left to us.
    int logicalWidth = 0;
    int logicalHeight = 0;
    // The output's current mode, as shown (a rotated output's sides swapped).
    int modeWidth = 0;
    int modeHeight = 0;
    int scale = 1;
    // wp_fractional_scale_v1's preferred scale in 120ths; 0 when not offered.
    int preferredScale120 = 0;
    bool viewporter = false;
};

// How a surface's buffer maps to the screen: without a viewport the surface
// is the buffer divided by the buffer scale; with one, the source rectangle
// of the buffer is stretched over the destination (logical pixels).
struct SurfaceFit {
    int width = 0;  // the buffer's, 0 when nothing can be shown yet
    int height = 0;
    int bufferScale = 1;
    bool viewport = false;
    double sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;
    int destinationWidth = 0;
    int destinationHeight = 0;
    // Where the drawing area lies in the buffer (outside it when larger).
    Rect picture{0, 0, 0, 0};
};

// A buffer of the output's own pixels, with the drawing area covering it;
// or, for a picture of a chosen size, that picture scaled to fit the output
// (up or down) with its aspect kept, where a viewporter allows, else centred.
SurfaceFit fitSurface(const OutputGeometry& output, const std::optional<PictureSize>& chosen);

}  // namespace platform::wayland

#endif
