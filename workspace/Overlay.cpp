/*
 * Clones the image and strokes the line on the clone, if there is one.
 */
#include "workspace/Overlay.h"

#include <opencv2/imgproc.hpp>

namespace vardeen {

cv::Mat drawnCopy(const cv::Mat& image, const std::vector<cv::Point>& points) {
    cv::Mat copy = image.clone();
    if (points.size() < 2 || copy.empty()) {
        return copy;
    }
    cv::Scalar colour = line_color;
    // line_color leaves this at 0, fully transparent.
    colour[3] = 255;
    cv::polylines(copy, points, false, colour, line_width);
    return copy;
}

} // namespace vardeen
