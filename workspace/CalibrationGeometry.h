#pragma once

#include <array>
#include <optional>

namespace vardeen {

// A whole pixel in display coordinates: x to the right, y downwards.
struct PixelPoint {
    int x = 0;
    int y = 0;
    bool operator==(const PixelPoint& other) const { return x == other.x && y == other.y; }
    bool operator!=(const PixelPoint& other) const { return !(*this == other); }
};

using RectCorners = std::array<PixelPoint, 4>;

// The calibration rectangle drawn from two presses on the ruler: `length` wide along
// the ruler and 1.5 x `length` high, standing on the line between the presses towards
// the top of the image.
struct CalibrationRect {
    double length = 0.0;
    // Degrees, from the arc tangent of the ruler's slope.
    double angle = 0.0;
    // The two presses, then the two corners above them.
    RectCorners corners;
    // Midpoint of the first press and the third corner; the slider turns about it.
    double cx = 0.0;
    double cy = 0.0;
};

// The calibration from two presses. Presses on one spot measure nothing, so they give
// no rectangle. With equal x the slope divides by zero and the arc tangent of the
// resulting infinity gives +90 or -90 degrees.
std::optional<CalibrationRect> rectFromPresses(PixelPoint first, PixelPoint second);

// The rectangle of the same size turned about (cx, cy) to `degrees`; at 0 the corners
// run top-left, top-right, bottom-right, bottom-left.
RectCorners turnedRect(double cx, double cy, double length, int degrees);

} // namespace vardeen
