#include "localservice/MeasureImage.h"

#include <opencv2/imgproc.hpp>

namespace vardeen::measure {

cv::Mat asBgr8(const cv::Mat& image) {
    if (image.empty())
        return {};
    cv::Mat eight;
    if (image.depth() == CV_8U) {
        eight = image;
    } else {
        // Deeper samples are scaled into 0..255 by their nominal range.
        double scale = 1.0;
        if (image.depth() == CV_16U)
            scale = 1.0 / 257.0;
        else if (image.depth() == CV_32F || image.depth() == CV_64F)
            scale = 255.0;
        image.convertTo(eight, CV_8U, scale);
    }
    cv::Mat bgr;
    switch (eight.channels()) {
    case 1:
        cv::cvtColor(eight, bgr, cv::COLOR_GRAY2BGR);
        break;
    case 3:
        bgr = eight;
        break;
    case 4:
        cv::cvtColor(eight, bgr, cv::COLOR_BGRA2BGR);
        break;
    default: {
        std::vector<cv::Mat> planes;
        cv::split(eight, planes);
        planes.resize(3, planes.front());
        cv::merge(planes, bgr);
    }
    }
    return bgr;
}

cv::Mat sloughMask(const cv::Mat& bgr) {
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::Mat mask;
    // Hue 14..38 of 180 is cream to yellow; granulation (hue near 0) and skin (hue about
    // 5..15, less saturated) stay out, and so do pale whites without saturation.
    cv::inRange(hsv, cv::Scalar(14, 70, 90), cv::Scalar(38, 255, 255), mask);
    return mask;
}

cv::Mat fillHoles(const cv::Mat& mask) {
    cv::Mat padded;
    cv::copyMakeBorder(mask, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat outside = padded.clone();
    cv::floodFill(outside, cv::Point(0, 0), cv::Scalar(255));
    cv::Mat holes;
    cv::bitwise_not(outside, holes);
    cv::Mat filled = padded | holes;
    return filled(cv::Rect(1, 1, mask.cols, mask.rows)).clone();
}

} // namespace vardeen::measure
