#pragma once

#include <opencv2/core.hpp>

// Skin lesions (moles, marks, rashes) are found by their colour against the skin around
// them: they lie on ordinary photos of skin, where that contrast holds, and no network has
// been trained on them.
namespace vardeen::measure {

// The 0/255 mask of the skin lesions in an 8-bit blue-green-red photo, at its size.
cv::Mat findSkinLesions(const cv::Mat& bgr);

// Per-channel gains (blue, green, red) that undo a yellowish or bluish cast of the light,
// or (1, 1, 1) where the photo shows none. Skin of every tone has a hue angle near 52
// degrees in Lab under neutral light; where the photo's dominant central colour lies
// well outside the hues skin takes, blue and red are turned against each other until
// it lies at 52 degrees again.
cv::Scalar castGains(const cv::Mat& bgr);

} // namespace vardeen::measure
