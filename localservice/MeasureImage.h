#pragma once

#include <opencv2/core.hpp>

namespace vardeen::measure {

// The image as 8-bit blue-green-red whatever the caller handed in (grey, alpha, deeper
// samples), so one pipeline serves every decodable photo.
cv::Mat asBgr8(const cv::Mat& image);

// 255 where a pixel has the cream-to-yellow colour of slough, 0 elsewhere.
cv::Mat sloughMask(const cv::Mat& bgr);

// Fills every hole of a 0/255 mask, so tissue enclosed by a region counts as inside it.
cv::Mat fillHoles(const cv::Mat& mask);

} // namespace vardeen::measure
