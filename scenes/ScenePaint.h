#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

// Painting steps shared by the plain scenes and the clinical-photo conditions.
namespace vardeen::scenes {

// Lab planes (L 0..100) to a float blue-green-red image in 0..255.
inline cv::Mat labPlanesToBgr(const cv::Mat& l, const cv::Mat& a, const cv::Mat& b) {
    cv::Mat lab;
    cv::merge(std::vector<cv::Mat>{l, a, b}, lab);
    cv::Mat bgr;
    cv::cvtColor(lab, bgr, cv::COLOR_Lab2BGR);
    return bgr * 255.0f;
}

// image = image * (1 - alpha) + layer * alpha, alpha one float channel in 0..1.
inline void blend(cv::Mat& image, const cv::Mat& layer, const cv::Mat& alpha) {
    cv::Mat a3;
    cv::merge(std::vector<cv::Mat>{alpha, alpha, alpha}, a3);
    cv::Mat keep = cv::Scalar::all(1.0) - a3;
    image = image.mul(keep) + layer.mul(a3);
}

} // namespace vardeen::scenes
