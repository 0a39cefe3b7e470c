#include "localservice/measure/Tissue.h"

#include <opencv2/imgproc.hpp>

namespace vardeen::measure {

cv::Mat sloughMask(const cv::Mat& bgr) {
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::Mat mask;
    // Hue 14..38 of 180 is cream to yellow; granulation (hue near 0) and skin (hue about
    // 5..15, less saturated) stay out, and so do pale whites without saturation.
    cv::inRange(hsv, cv::Scalar(14, 70, 90), cv::Scalar(38, 255, 255), mask);
    return mask;
}

} // namespace vardeen::measure
