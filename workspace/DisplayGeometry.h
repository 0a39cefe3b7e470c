#pragma once

#include "service/Outcome.h"

namespace vardeen {

// The display image's longer side in pixels; presses on the image label are taken as
// pixels of an image of this size.
constexpr int kDisplayLongSide = 1002;

// Size of the display image derived from a photograph, and the factor that turns
// display coordinates back into full-resolution pixels.
struct DisplayGeometry {
    int cols = 0;
    int rows = 0;
    // Rows of the photograph over rows of the display image, in both orientations.
    double resizeFactor = 0.0;
};

// The longer side becomes kDisplayLongSide and the shorter side is truncated; a
// photograph whose shorter display side would come to 0 pixels is refused with a
// clause that says why ("it is ... pixels, ...").
Outcome<DisplayGeometry> displayGeometry(int cols, int rows);

} // namespace vardeen
