#include "workspace/CalibrationGeometry.h"

#include <cmath>

namespace vardeen {

namespace {

constexpr double kPi = 3.14159265358979323846;
// One multiplication by a constant, never a product divided afterwards: the two round
// differently in the last bit, and truncating a corner turns that bit into a whole pixel.
constexpr double kRadiansPerDegree = kPi / 180.0;
constexpr double kDegreesPerRadian = 180.0 / kPi;

double toRadians(double degrees) {
    return degrees * kRadiansPerDegree;
}

double toDegrees(double radians) {
    return radians * kDegreesPerRadian;
}

// Corners may lie outside the image, even at negative coordinates; truncation towards
// zero is what the drawn pixels follow.
int truncated(double value) {
    return static_cast<int>(std::trunc(value));
}

} // namespace

std::optional<CalibrationRect> rectFromPresses(PixelPoint first, PixelPoint second) {
    if (first == second) {
        return std::nullopt;
    }
    const double x1 = first.x;
    const double y1 = first.y;
    const double x2 = second.x;
    const double y2 = second.y;

    CalibrationRect rect;
    rect.length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    rect.angle = toDegrees(std::atan((y2 - y1) / (x2 - x1)));

    const double v = toRadians(rect.angle + 90.0);
    const double L = rect.length;
    const PixelPoint third{truncated(x2 - std::cos(v) * 1.5 * L),
                           truncated(y2 - std::sin(v) * 1.5 * L)};
    const PixelPoint fourth{truncated(x1 - std::cos(v) * 1.5 * L),
                            truncated(y1 - std::sin(v) * 1.5 * L)};
    rect.corners = {first, second, third, fourth};
    rect.cx = (x1 + third.x) / 2.0;
    rect.cy = (y1 + third.y) / 2.0;
    return rect;
}

RectCorners turnedRect(double cx, double cy, double length, int degrees) {
    const double h = length / 2.0;
    const double w = 1.5 * length / 2.0;
    const double t = toRadians(degrees);
    const double c = std::cos(t);
    const double s = std::sin(t);
    return {PixelPoint{truncated(cx - h * c + w * s), truncated(cy - h * s - w * c)},
            PixelPoint{truncated(cx + h * c + w * s), truncated(cy + h * s - w * c)},
            PixelPoint{truncated(cx + h * c - w * s), truncated(cy + h * s + w * c)},
            PixelPoint{truncated(cx - h * c - w * s), truncated(cy - h * s + w * c)}};
}

} // namespace vardeen
