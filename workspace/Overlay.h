#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace vardeen {

// Colour of every overlay (calibration rectangle, outline, cluster polygon), in the
// display image's red-green-blue order.
inline const cv::Scalar line_color(121, 254, 12);
// Thickness of every overlay line in pixels.
constexpr int line_width = 3;

// A fresh copy of `image` with the open polyline through `points` drawn on it in
// line_color and line_width; the image itself is never drawn on. A four-channel image
// gets the line fully opaque.
cv::Mat drawnCopy(const cv::Mat& image, const std::vector<cv::Point>& points);

} // namespace vardeen
