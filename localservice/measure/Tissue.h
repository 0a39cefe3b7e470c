#pragma once

#include <opencv2/core.hpp>

namespace vardeen::measure {

// 255 where a pixel has the cream-to-yellow colour of slough, 0 elsewhere.
cv::Mat sloughMask(const cv::Mat& bgr);

} // namespace vardeen::measure
